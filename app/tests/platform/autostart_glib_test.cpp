// The autostart entry as a GLib-based session reads it: the entry must load as an application
// and launching it must run our executable with exactly its path and "--autostart".
#include <sys/wait.h>

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include "platform/autostart_entry.h"
#include "support/scratch_dir.h"

namespace tavo::platform {
namespace {

// Launches the entry and waits for the program to end; false when it did not load or launch.
bool launch(const std::string& entry_path, std::string& failure) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_path.c_str());
  if (!info) {
    failure = "the entry does not load";
    return false;
  }
  GPid pid = 0;
  GError* error = nullptr;
  auto got_pid = +[](GDesktopAppInfo*, GPid p, gpointer out) { *static_cast<GPid*>(out) = p; };
  const gboolean started = g_desktop_app_info_launch_uris_as_manager(
      info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, got_pid, &pid, &error);
  g_object_unref(info);
  if (!started) {
    failure = error ? error->message : "no launch";
    g_clear_error(&error);
    return false;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return true;
}

TEST(AutostartEntryGlib, LoadsAndRunsTheExecutableWhateverItsPath) {
  for (const char* folder : {"plain", "TAVO Node", "100%", "%u%%", "a\"b", "$HOME `x`", "a\\b", "a\nb", "caf\xC3\xA9"}) {
    test::ScratchDir dir;
    const std::string record = dir / "argv";
    // Records the path it was run as and its arguments, one per line in brackets.
    const std::string executable = dir.script(std::string(folder) + "/app",
                                              "printf '[%s]\\n' \"$0\" \"$@\" > '" + record + "'");
    const std::string entry = dir.write("TAVO Node.desktop", autostart_entry("TAVO Node", executable, "--autostart"));
    std::string failure;
    ASSERT_TRUE(launch(entry, failure)) << folder << ": " << failure << "\n" << *test::read_file(entry);
    EXPECT_EQ(test::await_file(record), "[" + executable + "]\n[--autostart]\n") << folder;
  }
}

}  // namespace
}  // namespace tavo::platform
