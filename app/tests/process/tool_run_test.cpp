/*
 * Tests the tool-running helpers against small shell scripts in a scratch directory put on PATH
 * through path_with. run_tool is checked for captured output, exit code and start error, one table
 * row at a time, with each failure tagged by program name. start_detached is checked for the
 * session it starts and the standard streams it hands the child.
 */
#include "process/tool_run.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace tavo::process {
namespace {

using test::ScratchDir;
using test::ScopedEnv;

TEST(ToolRunTest, CollectsOutputAndExitStatus) {
  ScratchDir dir;
  // The script prints without a trailing newline and also writes to stderr, so the expected output
  // shows that only stdout is kept and nothing is trimmed or appended.
  dir.script("ok", "printf 'first\\nsecond'; echo ignored >&2; exit 0");
  dir.script("fails", "echo partial; exit 3");
  // The script kills itself with SIGKILL, so -1 is what run_tool reports as the exit code of a
  // child that did not exit normally.
  dir.script("killed", "echo before; kill -9 $$");
  dir.script("args", "for a in \"$@\"; do echo \"[$a]\"; done");
  // Mode 0644 gives it a shebang but no execute bit, so the table expects EACCES from it.
  dir.write("plain", "#!/bin/sh\necho never\n", 0644);
  ScopedEnv path("PATH", test::path_with(dir.path()));

  struct Case {
    const char* program;
    std::vector<std::string> args;
    int start_error, exit_code;
    const char* output;
  };
  // Rows with a nonzero start_error expect exit_code -1 and empty output. The "args" row checks
  // that each argument arrives as one word, unexpanded, including an empty one and one that looks
  // like an option.
  const Case cases[] = {
      {"ok", {}, 0, 0, "first\nsecond"},
      {"fails", {}, 0, 3, "partial\n"},
      {"killed", {}, 0, -1, "before\n"},
      {"args", {"two words", "", "$HOME", "-n"}, 0, 0, "[two words]\n[]\n[$HOME]\n[-n]\n"},
      {"no-such-tool", {}, ENOENT, -1, ""},
      {"plain", {}, EACCES, -1, ""},
  };
  for (const auto& c : cases) {
    const ToolRun r = run_tool(c.program, c.args);
    EXPECT_EQ(r.start_error, c.start_error) << c.program;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.program;
    EXPECT_EQ(r.output, c.output) << c.program;
    EXPECT_EQ(r.success(), c.start_error == 0 && c.exit_code == 0) << c.program;
  }
  // A path with a slash is taken as it is, not searched.
  EXPECT_EQ(run_tool(dir / "ok", {}).output, "first\nsecond");
  // "./ok" is looked up relative to the working directory, which the test never changes to the
  // scratch directory, so it is not found.
  EXPECT_EQ(run_tool("./ok", {}).start_error, ENOENT);
}

TEST(ToolRunTest, DetachedStartGetsItsOwnSessionAndNullStreams) {
  ScratchDir dir;
  const std::string record = dir / "record";
  // The probe writes its session id, pid, the targets of fds 0 to 2 and its first argument to a
  // temporary file, then renames it. This way the record path only ever holds a complete record.
  dir.script("probe",
             "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
             "{ ps -o sid= -p $$ | tr -d ' '; echo $$; echo \"$fds\"; echo \"$1\"; } > '" + record + ".tmp'; mv '" + record + ".tmp' '" +
                 record + "'");
  ScopedEnv path("PATH", test::path_with(dir.path()));

  ASSERT_EQ(start_detached("probe", {"https://example.org/a b"}), 0);
  const auto text = test::await_file(record);
  ASSERT_TRUE(text);
  std::istringstream lines(*text);
  std::string sid, pid, in, out, err, arg;
  std::getline(lines, sid);
  std::getline(lines, pid);
  std::getline(lines, in);
  std::getline(lines, out);
  std::getline(lines, err);
  std::getline(lines, arg);
  // A session id equal to the pid means the child leads its own session.
  EXPECT_EQ(sid, pid) << "the child leads a session of its own";
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(out, "/dev/null");
  EXPECT_EQ(err, "/dev/null");
  EXPECT_EQ(arg, "https://example.org/a b");

  // A missing program is reported by the call itself as ENOENT, the same code run_tool puts in
  // start_error.
  EXPECT_EQ(start_detached("no-such-tool", {}), ENOENT);
}

}  // namespace
}  // namespace tavo::process
