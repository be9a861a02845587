// The `models` output and the local server's model list are text from other programs.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "detect/lm_studio.h"
#include "detect/sidecar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& m : tavo::detect::parse_model_lines(text, 16)) {
    if (m.fits != (16 >= m.min_ram_gb)) std::abort();
    if (m.wire_id.find('\n') != std::string::npos) std::abort();
  }
  if (auto ids = tavo::detect::read_openai_models(text)) {
    for (const auto& id : *ids) (void)id.size();
  }
  return 0;
}
