#include "platform/autostart_entry.h"

namespace tavo::platform {
namespace {

// One Exec argument in double quotes: inside them ", `, $ and \ take a backslash, and % is
// doubled so that it is no field code.
std::string quote_exec_arg(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The escapes of a string value, applied to the file before the Exec quoting is read.
std::string escape_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string autostart_folder(std::string_view home) {
  return std::string(home) + "/.config/autostart";
}

std::string autostart_entry(std::string_view name, std::string_view executable, std::string_view arg) {
  std::string text = "[Desktop Entry]\nType=Application\nName=";
  text += escape_value(name);
  text += "\nExec=";
  // Sessions look the program up before they turn "%%" back into "%", so a program path with
  // a "%" is never found there; /bin/sh runs it instead, handed over as an argument ($0), where
  // the "%%" is expanded. The script is fixed: the path is never read as shell text.
  std::string exec = executable.find('%') == std::string_view::npos
                         ? quote_exec_arg(executable)
                         : "/bin/sh -c " + quote_exec_arg("exec \"$0\" \"$@\"") + " " + quote_exec_arg(executable);
  text += escape_value(exec + " " + std::string(arg));
  text += "\nTerminal=false\n";
  return text;
}

}  // namespace tavo::platform
