// Any text as app.json: a record or one fault that ends with its position, never a crash or hang.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cfg = tavo::config::read_config_text(text);
  if (!cfg.ok() && cfg.error().find(" at line ") == std::string::npos) std::abort();
  if (cfg.ok()) {
    // What was read writes back to a text that reads as the same record.
    auto again = tavo::config::read_config_text(tavo::config::write_config_json(*cfg, tavo::json::Layout::Pretty));
    if (!again.ok() || !(*again == *cfg)) std::abort();
  }
  return 0;
}
