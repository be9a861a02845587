#pragma once
// The XDG autostart entry: a desktop entry that the session starts at login.
#include <string>
#include <string_view>

namespace tavo::platform {

// "{home}/.config/autostart"
std::string autostart_folder(std::string_view home);
// The entry for `name`, whose Exec runs `executable` with `arg`, quoted and escaped so that any
// path reads back unchanged.
std::string autostart_entry(std::string_view name, std::string_view executable, std::string_view arg);

}  // namespace tavo::platform
