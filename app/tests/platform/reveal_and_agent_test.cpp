/*
 * Tests the desktop helpers: `file_uri` percent-encoding, revealing a file, opening a URL, and the
 * agent check. Fake `gdbus`, `xdg-open` and `systemctl` scripts are put first on PATH. They record
 * their arguments to files that the tests then compare. Setting PATH to a folder that does not
 * exist simulates missing tools.
 */
#include <gtest/gtest.h>

#include "platform/agent_check.h"
#include "platform/open_url.h"
#include "platform/reveal_file.h"
#include "support/scratch_dir.h"

namespace tavo::platform {
namespace {

using test::ScratchDir;
using test::ScopedEnv;

TEST(RevealFileTest, FileUriEncodesEverythingButUnreservedBytes) {
  EXPECT_EQ(file_uri("/home/ann/.config/solana/id.json"), "file:///home/ann/.config/solana/id.json");
  // Only unreserved bytes and `/` stay. Space becomes %20, the apostrophe %27, the comma %2C, and
  // `[`, `\`, `%` become %5B, %5C, %25.
  EXPECT_EQ(file_uri("/a b/it's,[x]\\%"), "file:///a%20b/it%27s%2C%5Bx%5D%5C%25");
  // Each byte of the two-byte é is encoded on its own, while `~_-.` pass unchanged.
  EXPECT_EQ(file_uri("/caf\xC3\xA9~_-."), "file:///caf%C3%A9~_-.");
}

// Fake gdbus and xdg-open that record their arguments, one per line.
struct FakeDesktop {
  ScratchDir dir;
  std::string calls = dir / "calls";
  std::string opened = dir / "opened";
  ScopedEnv path{"PATH", test::path_with(dir.path())};

  explicit FakeDesktop(int gdbus_status) {
    // The gdbus exit status decides the path: 0 means the file manager answered, and nonzero makes
    // the code fall back to opening the folder.
    dir.script("gdbus", "for a in \"$@\"; do echo \"$a\"; done > '" + calls + "'; exit " +
                            std::to_string(gdbus_status));
    // Writing to a temporary file and then renaming it means `await_file` never sees a partial
    // line.
    dir.script("xdg-open", "echo \"$1\" > '" + opened + ".tmp'; mv '" + opened + ".tmp' '" + opened + "'");
  }
};

TEST(RevealFileTest, AsksTheFileManagerToShowTheFile) {
  FakeDesktop desk(0);
  EXPECT_EQ(reveal_file_now("/home/ann/my keys/id.json"), Revealed::FileManager);
  EXPECT_EQ(test::read_file(desk.calls),
            "call\n--session\n--dest\norg.freedesktop.FileManager1\n--object-path\n"
            "/org/freedesktop/FileManager1\n--method\norg.freedesktop.FileManager1.ShowItems\n"
            "['file:///home/ann/my%20keys/id.json']\n''\n");
  // The opened file must be absent, because a successful ShowItems call stops the fallback.
  EXPECT_FALSE(test::read_file(desk.opened)) << "no folder opened as well";
}

TEST(RevealFileTest, OpensTheFolderWhenNoFileManagerAnswers) {
  struct Case {
    const char* path;
    const char* folder;
  };
  // A file at the root has `/` as its folder.
  for (const Case c : {Case{"/home/ann/keys/id.json", "/home/ann/keys"}, Case{"/id.json", "/"}}) {
    FakeDesktop desk(1);
    EXPECT_EQ(reveal_file_now(c.path), Revealed::Folder);
    EXPECT_EQ(test::await_file(desk.opened), std::string(c.folder) + "\n");
  }
  ScopedEnv no_tools("PATH", "/nonexistent");
  EXPECT_EQ(reveal_file_now("/a/b"), Revealed::Nothing);
}

TEST(RevealFileTest, TheDetachedRequestStillRuns) {
  FakeDesktop desk(1);
  // `reveal_file` returns no result, so the test waits for the fake's file to appear.
  reveal_file("/srv/k/id.json");
  EXPECT_EQ(test::await_file(desk.opened), "/srv/k\n");
}

TEST(OpenUrlTest, HandsTheUrlUnchangedToXdgOpen) {
  FakeDesktop desk(0);
  ASSERT_EQ(open_url("https://example.org/?q=a b&c='d'"), 0);
  EXPECT_EQ(test::await_file(desk.opened), "https://example.org/?q=a b&c='d'\n");
  ScopedEnv no_tools("PATH", "/nonexistent");
  // When `xdg-open` cannot be found, `open_url` reports ENOENT.
  EXPECT_EQ(open_url("https://example.org/"), ENOENT);
}

TEST(AgentCheckTest, ActiveOnlyWithAMainProcess) {
  auto answer = [](std::string output, int exit_code = 0) {
    process::ToolRun r;
    r.exit_code = exit_code;
    r.output = std::move(output);
    return r;
  };
  process::ToolRun not_started;
  not_started.start_error = ENOENT;
  struct Case {
    const char* name;
    process::ToolRun run;
    bool active;
  };
  const Case cases[] = {
      {"running unit", answer("MainPID=4242\n"), true},
      {"without final line feed", answer("MainPID=7"), true},
      {"among other properties", answer("Id=x.service\nMainPID=99\nActiveState=active\n"), true},
      {"loaded, no process", answer("MainPID=0\n"), false},
      {"unknown unit", answer("MainPID=0\n"), false},
      {"empty value", answer("MainPID=\n"), false},
      {"garbage value", answer("MainPID=abc\n"), false},
      {"key inside another line", answer("XMainPID=12\n"), false},
      {"no output", answer(""), false},
      {"tool failed", answer("MainPID=4242\n", 1), false},
      {"tool killed", answer("MainPID=4242\n", -1), false},
      {"tool missing", not_started, false},
  };
  for (const auto& c : cases) EXPECT_EQ(unit_has_main_process(c.run), c.active) << c.name;
}

TEST(AgentCheckTest, AsksTheUserManagerAboutTheUnitNamedAfterTheLabel) {
  ScratchDir dir;
  const std::string calls = dir / "calls";
  dir.script("systemctl", "echo \"$*\" > '" + calls + "'; echo MainPID=321");
  ScopedEnv path("PATH", test::path_with(dir.path()));
  EXPECT_TRUE(agent_running("com.example.agent"));
  // The unit name is the label with `.service` appended, queried on the user manager.
  EXPECT_EQ(test::read_file(calls), "--user show --property=MainPID com.example.agent.service\n");
  ScopedEnv no_tools("PATH", "/nonexistent");
  EXPECT_FALSE(agent_running("com.example.agent"));
}

}  // namespace
}  // namespace tavo::platform
