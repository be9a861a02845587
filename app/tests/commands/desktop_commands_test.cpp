/*
 * Runs the desktop commands open_external, reveal_keypair, get_autostart and set_autostart through
 * the dispatcher against a scratch home folder. A tools folder holds fake xdg-open and gdbus
 * scripts that the commands find through PATH. Each fake writes the argument it received into a
 * record file, using a temp file and a rename, so a reader sees either no file or the whole line.
 * Fixture members are built in declaration order, so both folders exist before HOME and PATH are
 * pointed at them.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/os_error.h"
#include "config/config.h"
#include "support/call_recorder.h"
#include "support/scratch_dir.h"

namespace tavo::commands {
namespace {

using test::Answer;
using test::call_inline;
using test::failure;
using test::success;
using nlohmann::json;

// A command that succeeds with no value answers with the JSON text null.
const std::vector<Answer> kNullAnswer{success("null")};

// A home folder and fake desktop tools that record what they were asked.
struct Desktop : ::testing::Test {
  test::ScratchDir home;
  test::ScratchDir tools;
  // Declared after home, so home.path() already exists when HOME is pointed at it.
  test::ScopedEnv env{"HOME", home.path()};
  // The commands find the fake scripts by name through this PATH.
  test::ScopedEnv path{"PATH", test::path_with(tools.path())};
  std::string opened = tools / "opened";
  std::string shown = tools / "shown";

  void SetUp() override {
    // Writing to .tmp and then renaming means the record only ever appears complete, so a test
    // waiting for it never reads half a line.
    tools.script("xdg-open", "echo \"$1\" > '" + opened + ".tmp'; mv '" + opened + ".tmp' '" + opened + "'");
    // Keeps only gdbus's ninth argument; the reveal test expects the file URI list there.
    tools.script("gdbus", "echo \"$9\" > '" + shown + ".tmp'; mv '" + shown + ".tmp' '" + shown + "'");
  }
  // Saves the default settings with only the keypair path changed, so reveal_keypair resolves this
  // path; a failed save fails the test.
  void keypair_path(const std::string& p) {
    auto cfg = config::default_config();
    cfg.keypair_path = p;
    ASSERT_TRUE(config::save_config(cfg).ok());
  }
};

TEST_F(Desktop, OpenExternalAcceptsOnlyHttpsLinks) {
  for (const char* url : {"HTTPS://example.org/", "http://example.org/", "", "https:/", "https:",
                          " https://example.org/", "Https://example.org/", "file:///etc/passwd"}) {
    EXPECT_EQ(call_inline("open_external", json{{"url", url}}),
              std::vector<Answer>{failure("only https links can be opened")}) << url;
  }
  // A control character would reach the opener cut short or split: "https://\0x" opened "https://".
  for (std::string url : {std::string("https://\0x", 10), std::string("https://a/\nb"), std::string("https://a/\rb"),
                          std::string("https://a/\tb"), std::string("https://a/\x7F"), std::string("https://a/\xC2\x85")}) {
    // Control characters anywhere in the link are refused, including DEL and the two-byte U+0085;
    // the failure message shows the link escaped by json dump.
    EXPECT_EQ(call_inline("open_external", json{{"url", url}}),
              std::vector<Answer>{failure("only https links can be opened")}) << json(url).dump();
  }
  // No record file means no refused link ever reached xdg-open.
  EXPECT_FALSE(test::read_file(opened)) << "nothing was started";

  // Accepted links reach the opener unchanged as a single argument. This covers the bare scheme,
  // spaces, quotes and ampersands that a shell would split, and multi-byte text.
  for (const char* url : {"https://", "https://example.org/docs?a=1&b='2' 3", "https://example.org/caf\xC3\xA9"}) {
    // The previous record is removed first, so await_file waits for this call's write instead of
    // finding the last one.
    std::filesystem::remove(opened);
    EXPECT_EQ(call_inline("open_external", json{{"url", url}}), kNullAnswer) << url;
    EXPECT_EQ(test::await_file(opened), std::string(url) + "\n");
  }

  // With PATH pointing at an empty folder the opener cannot be found, and ENOENT from the spawn
  // comes back as the command's error text.
  test::ScopedEnv no_tools("PATH", tools / "empty");
  EXPECT_EQ(call_inline("open_external", json{{"url", "https://example.org/"}}),
            std::vector<Answer>{failure(base::os_error_text(ENOENT))});
}

// The keypair is shown only when its file exists. The configured path is taken as written, with no
// tilde expansion, then resolved through symlinks and dot segments. The result goes to the file
// manager as a percent-encoded file URI.
TEST_F(Desktop, RevealKeypairShowsTheCanonicalFileOnly) {
  const std::vector<Answer> missing{failure("keypair file does not exist yet")};
  EXPECT_EQ(call_inline("reveal_keypair"), missing) << "default path, no file";

  keypair_path("~/keys/id.json");
  home.write("keys/id.json", "[1,2,3]");
  EXPECT_EQ(call_inline("reveal_keypair"), missing) << "a tilde is taken literally";

  home.write("real folder/id.json", "[1,2,3]");
  ASSERT_EQ(::symlink((home / "real folder").c_str(), (home / "link").c_str()), 0);
  // link/./id.json resolves to "real folder", and the URI must carry that folder's space as %20.
  keypair_path(home / "link/./id.json");
  EXPECT_EQ(call_inline("reveal_keypair"), kNullAnswer);
  EXPECT_EQ(test::await_file(shown), "['file://" + home.path() + "/real%20folder/id.json']\n");

  // A settings file with a wrong type fails the command; the error names the file and gives the
  // decoder's message with line and column.
  home.write(".tavo-node/app.json", "{\"keypairPath\": 7}");
  EXPECT_EQ(call_inline("reveal_keypair"),
            std::vector<Answer>{failure(home / ".tavo-node/app.json" +
                                        " is corrupt: invalid type: integer `7`, expected a string at line 1 column 17")});
}

// The entry on disk is the state. get_autostart reports true for any file at that path, even one
// that set_autostart did not write, and disabling removes the entry whatever it holds.
TEST_F(Desktop, AutostartFollowsTheEntryOnDisk) {
  const std::string entry = home / ".config/autostart/TAVO Node.desktop";
  const std::vector<Answer> on{success("true")}, off{success("false")};
  EXPECT_EQ(call_inline("get_autostart"), off);
  EXPECT_EQ(call_inline("set_autostart", json{{"enabled", false}}), off) << "nothing to remove";
  // Enabling creates the missing folders; enabling a second time rewrites the entry instead of
  // failing.
  EXPECT_EQ(call_inline("set_autostart", json{{"enabled", true}}), on) << "folders created";
  EXPECT_EQ(call_inline("set_autostart", json{{"enabled", true}}), on) << "rewritten";
  const auto text = test::read_file(entry);
  ASSERT_TRUE(text);
  // The Exec line holds the quoted absolute path of the running test binary, followed by
  // --autostart.
  EXPECT_NE(text->find("\nExec=\"/"), std::string::npos) << *text;
  EXPECT_NE(text->find("commands_tests\" --autostart\n"), std::string::npos) << *text;
  EXPECT_EQ(call_inline("get_autostart"), on);
  EXPECT_EQ(call_inline("set_autostart", json{{"enabled", false}}), off);
  EXPECT_FALSE(test::read_file(entry));

  home.write(".config/autostart/TAVO Node.desktop", "[Desktop Entry]\nput there by someone else\n");
  EXPECT_EQ(call_inline("get_autostart"), on);
  EXPECT_EQ(call_inline("set_autostart", json{{"enabled", false}}), off);

  // A file where .config should be makes folder creation fail with ENOTDIR; the failed enable
  // leaves no entry behind, so get_autostart stays false.
  test::ScratchDir blocked;
  test::ScopedEnv env2("HOME", blocked.path());
  blocked.write(".config", "a file where the folder belongs");
  EXPECT_EQ(call_inline("set_autostart", json{{"enabled", true}}),
            std::vector<Answer>{failure(base::os_error_text(ENOTDIR))});
  EXPECT_EQ(call_inline("get_autostart"), off);
}

}  // namespace
}  // namespace tavo::commands
