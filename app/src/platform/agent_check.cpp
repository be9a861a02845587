/*
 * Asks systemd whether a user unit has a live main process, by running systemctl show for its
 * MainPID property and scanning the output.
 */
#include "platform/agent_check.h"

#include <string>

#include "base/decimal.h"
#include "base/text.h"
#include "platform/memory.h"

namespace tavo::platform {

bool unit_has_main_process(const process::ToolRun& answer) {
  if (!answer.success()) return false;
  const std::string text = base::decode_utf8_lossy(answer.output);
  static constexpr std::string_view kKey = "MainPID=";
  std::string_view rest = text;
  // Goes line by line; the last line may end without a newline.
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.substr(0, kKey.size()) != kKey) continue;
    const auto pid = base::read_decimal(base::trim_white_space(line.substr(kKey.size())));
    // The first MainPID line decides: "MainPID=0" is false, "MainPID= 812" is true after trimming,
    // and an unreadable number is false.
    return pid && *pid != 0;
  }
  return false;
}

bool agent_running(std::string_view label) {
  // The unit name is the label with ".service" appended.
  return unit_has_main_process(
      process::run_tool("systemctl", {"--user", "show", "--property=MainPID", std::string(label) + ".service"}));
}

}  // namespace tavo::platform
