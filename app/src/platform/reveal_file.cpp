/*
 * Shows a file in the user's file manager. It calls the FileManager1 ShowItems method through
 * gdbus and falls back to opening the containing folder with xdg-open. reveal_file prepares both
 * tools on the calling thread and runs this on a detached thread.
 */
#include "platform/reveal_file.h"

#include <system_error>
#include <thread>

#include "process/tool_run.h"

namespace tavo::platform {

std::string file_uri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // Only unreserved characters and "/" pass through; a space becomes %20, and each byte of a
    // multibyte character is encoded on its own, such as 0xC3 as %C3.
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      uri.push_back(ch);
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xF]);
    }
  }
  return uri;
}

namespace {

Revealed reveal_with(const process::PreparedTool& gdbus, const process::PreparedTool& opener, const std::string& path) {
  // The URI holds no quote or backslash after encoding, so it sits safely in the GVariant
  // text literal that gdbus parses.
  const process::ToolRun call = process::run_tool(
      gdbus, {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                "['" + file_uri(path) + "']", "''"});
  if (call.success()) return Revealed::FileManager;
  const auto slash = path.rfind('/');
  // "report.txt" gives ".", "/x" gives "/", and "/home/u/a.txt" gives "/home/u".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // Folder means only that xdg-open was started; whether it opened anything is not waited for.
  return process::start_detached(opener, {folder}) == 0 ? Revealed::Folder : Revealed::Nothing;
}

}  // namespace

Revealed reveal_file_now(const std::string& path) {
  return reveal_with(process::prepare_tool("gdbus"), process::prepare_tool("xdg-open"), path);
}

void reveal_file(const std::string& path) {
  // The lookup and environment capture happen here, before any thread exists.
  process::PreparedTool gdbus = process::prepare_tool("gdbus"), opener = process::prepare_tool("xdg-open");
  try {
    // The tools and the path are captured by value, so the thread owns its own copies.
    std::thread([gdbus, opener, path] {
      reveal_with(gdbus, opener, path);
    }).detach();
  } catch (const std::system_error&) {
    // If no thread can be created, the reveal runs here instead, blocking the caller.
    reveal_with(gdbus, opener, path);
  }
}

}  // namespace tavo::platform
