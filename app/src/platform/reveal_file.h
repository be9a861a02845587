#pragma once
// Showing a file selected in the user's file manager.
#include <string>

namespace tavo::platform {

enum class Revealed { FileManager, Folder, Nothing };

// file:// URI of an absolute path, every byte but unreserved ones and "/" percent-encoded.
std::string file_uri(const std::string& absolute_path);

// Asks the session's file manager (org.freedesktop.FileManager1.ShowItems over D-Bus) to show the
// file selected; when no file manager answers, opens the file's folder instead. Blocks while the
// file manager answers.
Revealed reveal_file_now(const std::string& absolute_path);

// reveal_file_now on a thread of its own: the request never holds up the caller and cannot fail.
// The tools and the environment are looked up before the thread starts.
void reveal_file(const std::string& absolute_path);

}  // namespace tavo::platform
