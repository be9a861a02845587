/*
 * Tests the login-item pieces. These are the autostart entry text with its Exec quoting, the
 * launch agent property list with XML escaping, and the LoginItem this build uses, whose folder,
 * path and contents come from a home folder and an executable path. enable_login_item,
 * disable_login_item and login_item_enabled run against a scratch home. They return 0 or an errno
 * value, create missing folders, rewrite the file whole and treat the file's existence as enabled.
 * The last test checks that account_home reads HOME or falls back to the account record, and that
 * executable_path is absolute.
 */
#include "platform/login_item.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/autostart_entry.h"
#include "platform/launch_agent.h"
#include "support/scratch_dir.h"

namespace tavo::platform {
namespace {

using test::ScratchDir;

// A path goes in double quotes with a backslash before each ", $, ` and backslash, and that
// escaping is escaped again for the string value. A path containing % instead runs through /bin/sh
// -c with the path as $0, each % doubled, because the launcher reads % as a field code.
TEST(LoginItemTest, AutostartEntryQuotesAnyExecutablePath) {
  struct Case {
    const char* executable;
    const char* exec_line;
  };
  const Case cases[] = {
      {"/usr/bin/tavo-node-app", R"(Exec="/usr/bin/tavo-node-app" --autostart)"},
      {"/opt/TAVO Node/bin/app", R"(Exec="/opt/TAVO Node/bin/app" --autostart)"},
      {"/home/a\"b/app", R"(Exec="/home/a\\"b/app" --autostart)"},
      {"/home/$USER/`x`/app", R"(Exec="/home/\\$USER/\\`x\\`/app" --autostart)"},
      {"/home/100%/app", R"(Exec=/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" "/home/100%%/app" --autostart)"},
      // A backslash is escaped for the quoting and again for the string value: four in the file.
      {"/home/a\\b/app", R"(Exec="/home/a\\\\b/app" --autostart)"},
      {"/home/a\nb/app", R"(Exec="/home/a\nb/app" --autostart)"},
  };
  for (const auto& c : cases) {
    const std::string text = autostart_entry("TAVO Node", c.executable, "--autostart");
    // Matched as a whole line between newlines, so a mere prefix of the expected Exec value does
    // not pass.
    EXPECT_NE(text.find(std::string("\n") + c.exec_line + "\n"), std::string::npos) << text;
  }
  // The full entry for a plain path fixes every key and its order.
  EXPECT_EQ(autostart_entry("TAVO Node", "/a/app", "--autostart"),
            "[Desktop Entry]\nType=Application\nName=TAVO Node\nExec=\"/a/app\" --autostart\n"
            "Terminal=false\n");
}

// &, < and > in a path become entities, and each argument is its own unquoted string element of
// the array.
TEST(LoginItemTest, LaunchAgentPropertyList) {
  EXPECT_EQ(launch_agent_plist("TAVO Node", {"/Apps/R&D <x>/TAVO Node", "--autostart"}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>Label</key>\n"
            "\t<string>TAVO Node</string>\n"
            "\t<key>ProgramArguments</key>\n"
            "\t<array>\n"
            "\t\t<string>/Apps/R&amp;D &lt;x&gt;/TAVO Node</string>\n"
            "\t\t<string>--autostart</string>\n"
            "\t</array>\n"
            "\t<key>RunAtLoad</key>\n"
            "\t<true/>\n"
            "</dict>\n"
            "</plist>\n");
  EXPECT_EQ(launch_agent_folder("/Users/ann"), "/Users/ann/Library/LaunchAgents");
}

// On this platform the item is "<name>.desktop" inside .config/autostart of the given home, with
// the autostart entry as contents.
TEST(LoginItemTest, ThisPlatformsItemIsTheAutostartEntry) {
  const LoginItem item = login_item("/home/ann", "/opt/tavo/app");
  EXPECT_EQ(item.folder, "/home/ann/.config/autostart");
  EXPECT_EQ(item.path, "/home/ann/.config/autostart/TAVO Node.desktop");
  EXPECT_EQ(item.contents, autostart_entry("TAVO Node", "/opt/tavo/app", "--autostart"));
}

// Enabled means the file exists. The checks start with neither folder nor file, then enable
// creates the folders and writes the entry.
TEST(LoginItemTest, EnableDisableAndStateFollowTheFile) {
  ScratchDir home;
  const LoginItem item = login_item(home.path(), "/opt/tavo/app");
  bool enabled = true;

  ASSERT_EQ(login_item_enabled(item, enabled), 0);
  EXPECT_FALSE(enabled) << "no folder, no file";
  EXPECT_EQ(disable_login_item(item), 0) << "removing a missing file is no error";

  ASSERT_EQ(enable_login_item(item), 0) << "creates the missing folders";
  ASSERT_EQ(login_item_enabled(item, enabled), 0);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(test::read_file(item.path), item.contents);
  struct stat st {};
  ASSERT_EQ(::stat(item.path.c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and restored at once. The file
  // must carry 0666 minus that mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // A longer file of someone else's under the same name counts as enabled, is rewritten whole
  // by enable, and removed by disable.
  home.write(".config/autostart/TAVO Node.desktop", std::string(4096, 'x'));
  ASSERT_EQ(enable_login_item(item), 0);
  EXPECT_EQ(test::read_file(item.path), item.contents);
  ASSERT_EQ(disable_login_item(item), 0);
  ASSERT_EQ(login_item_enabled(item, enabled), 0);
  EXPECT_FALSE(enabled);
}

// A plain file where the .config folder belongs makes enable return ENOTDIR. The enabled check
// still returns 0 and reports false.
TEST(LoginItemTest, FailuresAreTheFileSystemErrors) {
  ScratchDir home;
  home.write(".config", "a file where the folder belongs");
  const LoginItem item = login_item(home.path(), "/opt/tavo/app");
  bool enabled = true;
  EXPECT_EQ(enable_login_item(item), ENOTDIR);
  ASSERT_EQ(login_item_enabled(item, enabled), 0);
  EXPECT_FALSE(enabled);

  ScratchDir home2;
  ASSERT_EQ(enable_login_item(login_item(home2.path(), "/a")), 0);
  // A folder in the place of the file cannot be removed as a file.
  const LoginItem folder_item = login_item(home2.path(), "/a");
  ::unlink(folder_item.path.c_str());
  ::mkdir(folder_item.path.c_str(), 0755);
  // A folder at the item's path makes disable return EISDIR, and enable too, because no file can
  // be written there.
  EXPECT_EQ(disable_login_item(folder_item), EISDIR);
  EXPECT_EQ(enable_login_item(folder_item), EISDIR);
}

// A set HOME is returned as is, and with HOME unset the home folder comes from the account record.
TEST(LoginItemTest, HomeAndExecutable) {
  {
    test::ScopedEnv home("HOME", "/srv/somebody");
    EXPECT_EQ(account_home(), "/srv/somebody");
  }
  {
    test::ScopedEnv home("HOME", std::nullopt);
    EXPECT_FALSE(account_home().empty()) << "the account record's home folder";
  }
  // In this run executable_path gives the test binary's own absolute path, hence the
  // platform_tests name in it.
  const std::string& exe = executable_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  EXPECT_NE(exe.find("platform_tests"), std::string::npos);
}

}  // namespace
}  // namespace tavo::platform
