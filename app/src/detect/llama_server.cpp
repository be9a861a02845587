/*
 * Looks for an executable llama-server. It first tries each folder of PATH in order, then each
 * folder of the given fallback list, and returns the first regular file with an execute bit. A
 * candidate is the folder joined with the name by a single slash. An empty folder yields the bare
 * relative name.
 */
#include "detect/llama_server.h"

#include <sys/stat.h>

#include <cstdlib>

#include "base/text.h"
#include "process/tool_run.h"

namespace tavo::detect {

namespace {

std::string candidate(std::string_view folder) {
  std::string c(folder);
  if (!c.empty() && c.back() != '/') c.push_back('/');
  c.append(kLlamaServerName);
  return c;
}

// A regular file (after following links) with at least one execute bit; whose it is, is not asked.
bool usable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

std::optional<std::string> find_llama_server_in(std::optional<std::string_view> path,
                                                std::span<const std::string_view> after) {
  std::optional<std::string> found;
  // The callback's result becomes true once a match is found, and that result is what it reports
  // to each_path_folder.
  process::each_path_folder(path.value_or(std::string_view{}), [&](std::string_view folder) {
    if (auto c = candidate(folder); usable(c)) found = std::move(c);
    return found.has_value();
  });
  if (found) return found;
  for (auto folder : after)
    if (auto c = candidate(folder); usable(c)) return c;
  return std::nullopt;
}

std::optional<std::string> find_llama_server() {
  std::optional<std::string_view> path;
  // A PATH that is not valid UTF-8 is treated as unset, so only the Homebrew folders are searched.
  if (const char* p = std::getenv("PATH"); p && base::is_valid_utf8(p)) path = p;
  return find_llama_server_in(path, kHomebrewFolders);
}

}  // namespace tavo::detect
