#pragma once
// The launch-at-login facility: one file per user whose existence is the state. Which file (an
// XDG autostart entry here, a LaunchAgent property list on macOS) is decided in login_item.cpp.
// Failures are errno values.
#include <string>
#include <string_view>

namespace tavo::platform {

inline constexpr std::string_view kProductName = "TAVO Node";
inline constexpr std::string_view kAutostartArg = "--autostart";

// HOME when set and not empty, else the home folder of the user's account record.
std::string account_home();
// The application's own executable, absolute with symbolic links resolved; read once, as the
// process starts. Empty when the system cannot tell.
const std::string& executable_path();

struct LoginItem {
  std::string folder;
  std::string path;
  std::string contents;  // what enable writes
};

// This platform's login item for `home`, starting `executable` with "--autostart".
LoginItem login_item(std::string_view home, std::string_view executable);

// 0 and `enabled` set, or errno. A missing file (or folder) is "not enabled", not an error.
int login_item_enabled(const LoginItem& item, bool& enabled);
// Creates the folder with its parents, then writes the file over any earlier one (0666 less umask).
int enable_login_item(const LoginItem& item);
// Removes the file; a missing file is no error.
int disable_login_item(const LoginItem& item);

}  // namespace tavo::platform
