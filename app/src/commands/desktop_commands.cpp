#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/os_error.h"
#include "commands/args.h"
#include "commands/inline_commands.h"
#include "config/config.h"
#include "platform/login_item.h"
#include "platform/open_url.h"
#include "platform/reveal_file.h"

namespace tavo::commands {

namespace {

// C0 controls, DEL and the C1 controls in UTF-8. A NUL would cut the URL short on its way into
// the opener's argument list, and a line break would make it two.
bool has_control_character(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < url.size() && static_cast<unsigned char>(url[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(url[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

}  // namespace

Result<JsonText> open_external(const nlohmann::json& args) {
  auto url = string_argument("open_external", args, "url");
  if (!url.ok()) return Err{url.take_error()};
  if (url->compare(0, 8, "https://") != 0 || has_control_character(*url)) return err("only https links can be opened");
  if (int e = platform::open_url(*url)) return err(base::os_error_text(e));
  return kNull;
}

Result<JsonText> reveal_keypair() {
  auto cfg = config::load_config();
  if (!cfg.ok()) return Err{cfg.take_error()};
  // Taken literally: no tilde expansion; a relative path is relative to the working folder.
  const std::string& path = cfg->keypair_path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err("keypair file does not exist yet");
  std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(path.c_str(), nullptr), &std::free);
  if (!canonical) return err(base::os_error_text(errno));
  platform::reveal_file(canonical.get());
  return kNull;
}

namespace {

platform::LoginItem current_login_item() {
  return platform::login_item(platform::account_home(), platform::executable_path());
}

}  // namespace

Result<JsonText> get_autostart() {
  bool enabled = false;
  if (int e = platform::login_item_enabled(current_login_item(), enabled)) {
    return err(base::os_error_text(e));
  }
  return JsonText{enabled ? "true" : "false"};
}

Result<JsonText> set_autostart(const nlohmann::json& args) {
  auto enabled = bool_argument("set_autostart", args, "enabled");
  if (!enabled.ok()) return Err{enabled.take_error()};
  const platform::LoginItem item = current_login_item();
  if (int e = *enabled ? platform::enable_login_item(item) : platform::disable_login_item(item)) {
    return err(base::os_error_text(e));
  }
  // The answer is the state found on disk, not the one asked for.
  return get_autostart();
}

}  // namespace tavo::commands
