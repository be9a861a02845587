// Any bytes as a gateway answer body: the envelope reading must end in a value or "unreadable",
// never a crash, a hang or unbounded recursion.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gateway/gateway.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto env = tavo::gateway::parse_envelope(std::string_view(reinterpret_cast<const char*>(data), size));
  if (env && env->success) (void)env->data.dump();
  return 0;
}
