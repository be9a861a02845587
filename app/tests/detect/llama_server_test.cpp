/*
 * Checks how the llama-server executable is found. The PATH entries are tried in order, then the
 * extra folders passed after them, and the first regular file with any execute bit wins. Each test
 * builds files, folders and symlinks in a scratch directory and compares the returned path, or
 * none, against a table. Empty PATH entries, and an unset PATH, stand for the working folder and
 * yield the bare relative name.
 */
#include "detect/llama_server.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace tavo::detect {
namespace {

TEST(FindLlamaServer, SearchesPathEntriesInOrderThenTheFixedFolders) {
  test::ScratchDir d;
  d.write("exec/llama-server", "", 0755);
  d.write("plain/llama-server", "", 0644);
  d.write("other/llama-server", "", 0700);  // any execute bit counts, whoever owns it
  d.write("group/llama-server", "", 0610);
  std::filesystem::create_directories(d / "folder/llama-server");
  std::filesystem::create_directories(d / "linked");
  std::filesystem::create_symlink(d / "exec/llama-server", d / "linked/llama-server");
  std::filesystem::create_directories(d / "broken");
  std::filesystem::create_symlink(d / "nowhere", d / "broken/llama-server");

  const std::string exec = d / "exec", plain = d / "plain", folder = d / "folder", broken = d / "broken";
  const std::string linked = d / "linked", other = d / "other", group = d / "group";
  // The PATH value (nullopt for unset), the folders searched after it, and the expected path.
  struct Case {
    std::optional<std::string> path;
    std::vector<std::string> after;
    std::optional<std::string> want;
  };
  // Worked case for plain:folder:broken:other: plain's file has no execute bit, folder's is a
  // directory, and broken's link has no target, so other's 0700 file is returned.
  const Case cases[] = {
      {exec, {}, exec + "/llama-server"},
      {exec + "/", {}, exec + "/llama-server"},                       // no doubled "/"
      {plain + ":" + folder + ":" + broken + ":" + other, {}, other + "/llama-server"},
      {group, {}, group + "/llama-server"},
      {std::nullopt, {linked}, linked + "/llama-server"},            // the link's own path
      {exec, {linked}, exec + "/llama-server"},                      // PATH first
      {plain, {folder, linked}, linked + "/llama-server"},
      {plain + ":" + folder, {broken}, std::nullopt},
      {std::string(""), {}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> after(c.after.begin(), c.after.end());
    EXPECT_EQ(find_llama_server_in(c.path, after), c.want) << c.path.value_or("<unset>");
  }
}

TEST(FindLlamaServer, EmptyEntriesMeanTheWorkingFolderInTheirPlace) {
  test::ScratchDir d;
  d.write("work/llama-server", "", 0755);
  d.write("second/llama-server", "", 0755);
  const std::string first = d / "first", second = d / "second";
  std::filesystem::create_directories(first);
  const auto old = std::filesystem::current_path();
  // Only EXPECTs run until the old working folder is put back, so it is restored even when a check
  // fails.
  std::filesystem::current_path(d / "work");
  const std::string_view none[] = {""};
  // The empty entry between first and second is the working folder, which holds the file, so the
  // bare name wins over second.
  EXPECT_EQ(find_llama_server_in(first + "::" + second, {}), "llama-server");
  EXPECT_EQ(find_llama_server_in(":" + second, {}), "llama-server");
  EXPECT_EQ(find_llama_server_in(second + ":", {}), second + "/llama-server");
  EXPECT_EQ(find_llama_server_in(std::string_view(first), none), "llama-server");
  EXPECT_EQ(find_llama_server_in(std::nullopt, {}), "llama-server");  // unset: an empty value
  std::filesystem::current_path(old);
}

TEST(FindLlamaServer, ReadsPathFromTheEnvironment) {
  test::ScratchDir d;
  d.write("bin/llama-server", "", 0755);
  test::ScopedEnv path("PATH", d / "bin");
  EXPECT_EQ(find_llama_server(), d / "bin/llama-server");
}

}  // namespace
}  // namespace tavo::detect
