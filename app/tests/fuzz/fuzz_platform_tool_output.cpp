// Any bytes as a system tool's output: the readers never crash, the lossy decoder gives valid
// UTF-8 and leaves valid text alone, trimming is stable.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/decimal.h"
#include "base/text.h"
#include "platform/agent_check.h"
#include "platform/memory.h"
#include "process/tool_run.h"

namespace {

bool valid_utf8(std::string_view s) { return tavo::base::decode_utf8_lossy(s) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavo::platform;
  using namespace tavo::base;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = decode_utf8_lossy(bytes);
  if (!valid_utf8(text)) std::abort();

  const std::string_view trimmed = trim_white_space(text);
  if (trim_white_space(trimmed) != trimmed || text.find(trimmed) == std::string::npos) std::abort();

  tavo::process::ToolRun answer;
  answer.exit_code = 0;
  answer.output = bytes;
  const std::uint32_t gb = ram_gb_from(answer);
  if (auto n = read_decimal(trimmed); n && gb != static_cast<std::uint32_t>(*n >> 30)) std::abort();
  (void)unit_has_main_process(answer);
  return 0;
}
