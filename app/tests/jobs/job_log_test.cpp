/*
 * Checks the job log that lives under HOME: the path jobs_path() derives, how trim_job_log cuts a
 * long log down to its last 200 lines through a ".tmp" sibling, how load_job_history reads records
 * back newest first, and how append_job_records writes lines and reports failures on stderr. The
 * JobLog fixture gives each test a fresh temporary HOME and restores the old value afterwards, so
 * every call under test resolves into that throwaway folder. Expectations compare exact file bytes
 * built from line_of and numbered. Two tests lower RLIMIT_FSIZE with SIGXFSZ ignored, so a write
 * fails part-way instead of ending the process.
 */
#include "base/os_error.h"
#include "jobs/job_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config.h"

namespace tavo::jobs {
namespace {

namespace fs = std::filesystem;

// Builds a record with the given id that starts at startedMs and ends one millisecond later, with
// model "m", stream false, token counts 1 and 2 and no error; ok lets two otherwise equal records
// differ.
JobRecord job(std::string id, std::uint64_t startedMs, bool ok = true) {
  return JobRecord{std::move(id), "m", false, startedMs, startedMs + 1, ok, 1, 2, std::nullopt};
}

// The exact JSON line write_job_record produces, without a line feed, so expected file contents
// can be assembled by concatenation.
std::string line_of(const JobRecord& r) {
  std::string s;
  write_job_record(r, s);
  return s;
}

// A fresh HOME for each test.
class JobLog : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX of this writable array in place; the ASSERT stops SetUp if it
    // fails, so no test runs against a missing folder.
    char tmpl[] = "/tmp/tavo-jobs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    // The old HOME is kept only if one was set, so TearDown can tell restoring from unsetting.
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    ::setenv("HOME", home_.c_str(), 1);
    // These mirror the path PathFollowsHome expects jobs_path() to give under the new HOME.
    dir_ = home_ + "/.tavo-node";
    file_ = dir_ + "/jobs.jsonl";
  }
  void TearDown() override {
    // Puts HOME back as it was before the test, or unsets it, so later tests in the process do not
    // resolve into the folder deleted next; the error_code form of remove_all reports rather than
    // throws.
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1); else ::unsetenv("HOME");
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  void write_log(const std::string& text) {
    // The folder is created first and the file written in binary, so CRLF and non-UTF-8 bytes land
    // unchanged; the temporary stream closes at the end of the statement, before the code under
    // test opens the file.
    fs::create_directories(dir_);
    std::ofstream(file_, std::ios::binary) << text;
  }
  std::string read_log() const {
    // Binary mode, so line endings compare exactly as they are stored.
    std::ifstream in(file_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // `n` lines "l{i}" ending with `eol`.
  static std::string numbered(int n, const std::string& eol) {
    std::string s;
    // For example numbered(3, "\n") is "l0\nl1\nl2\n"; no such line is a record, so trim tests
    // never depend on record parsing.
    for (int i = 0; i < n; ++i) s += "l" + std::to_string(i) + eol;
    return s;
  }

  std::string home_, dir_, file_;
  std::optional<std::string> saved_home_;
};

// An empty HOME gives a path from the root, while a HOME that is not valid Unicode and an unset
// HOME both fall back to the current directory; TearDown restores HOME afterwards.
TEST_F(JobLog, PathFollowsHome) {
  EXPECT_EQ(jobs_path(), home_ + "/.tavo-node/jobs.jsonl");
  ::setenv("HOME", "", 1);
  EXPECT_EQ(jobs_path(), "/.tavo-node/jobs.jsonl");
  ::setenv("HOME", "/not\xFFunicode", 1);
  EXPECT_EQ(jobs_path(), "./.tavo-node/jobs.jsonl");
  ::unsetenv("HOME");
  EXPECT_EQ(jobs_path(), "./.tavo-node/jobs.jsonl");
}

TEST_F(JobLog, TrimByLineCount) {
  struct Case {
    const char* name;
    std::string before, after;
  };
  // A non-JSON line, an empty line and 198 numbered lines: exactly the last 200 lines of the
  // 1001-line case, kept even though none is a record, and rewritten with plain line feeds.
  const std::string bad_tail = "not json\r\n\r\n" + numbered(198, "\r\n");
  // The threshold sits at 1000 lines: up to that the file is left byte for byte (CRLF, missing
  // final line feed), above it only the last 200 lines remain; a file that is not UTF-8 is never
  // trimmed.
  const std::vector<Case> cases = {
      {"empty file", "", ""},
      {"exactly 1000 lines stay, CRLF included", numbered(1000, "\r\n"), numbered(1000, "\r\n")},
      {"1000 lines and no final line feed stay", numbered(999, "\n") + "last", numbered(999, "\n") + "last"},
      {"1001 lines keep the last 200 with plain line feeds", numbered(801, "\n") + bad_tail,
       "not json\n\n" + numbered(198, "\n")},
      {"a last line without line feed gets one", numbered(1000, "\n") + "last",
       [] {
         // numbered(1000) plus "last" is 1001 lines, so the kept 200 are l801 to l999 (199 lines)
         // followed by "last", which gains a line feed.
         std::string s;
         for (int i = 801; i < 1000; ++i) s += "l" + std::to_string(i) + "\n";
         return s + "last\n";
       }()},
      {"empty lines count", std::string(1001, '\n'), std::string(200, '\n')},
      {"non-UTF-8 is never trimmed", numbered(1001, "\n") + "\xFF", numbered(1001, "\n") + "\xFF"},
  };
  for (const auto& c : cases) {
    write_log(c.before);
    trim_job_log();
    EXPECT_EQ(read_log(), c.after) << c.name;
    // The trim goes through file_ + ".tmp", as the next tests show, and neither a trim nor a
    // skipped trim leaves that file behind.
    EXPECT_FALSE(fs::exists(file_ + ".tmp")) << c.name;
  }
}

// A trim that cannot finish its temporary file must leave the original 1001 lines as they were.
TEST_F(JobLog, FailedTrimLeavesTheLogWhole) {
  const std::string text = numbered(1001, "\n");
  write_log(text);
  fs::create_directory(file_ + ".tmp");  // cannot be opened for writing
  trim_job_log();
  EXPECT_EQ(read_log(), text);
  fs::remove(file_ + ".tmp");

  // A write that fails part-way (here at a file-size limit) is not renamed over the log.
  std::signal(SIGXFSZ, SIG_IGN);
  // The 200 kept lines, l801 to l1000, take 199 × 5 + 6 = 1001 bytes, so a 512-byte limit stops
  // the temporary file part-way; with SIGXFSZ ignored the write fails with an error instead of
  // ending the process.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  trim_job_log();
  // The limit is lifted right after the call, before any check, so the reads below and later tests
  // are not bound by it.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(read_log(), text);
  // The partial temporary file stays at exactly the limit and is not renamed; the log, whose lines
  // are not JSON, still loads no records.
  EXPECT_EQ(fs::file_size(file_ + ".tmp"), 512u);
  EXPECT_EQ(load_job_history().size(), 0u);
}

// A symlink placed at the temporary name must not be followed: its target keeps its text, the log
// is still trimmed to its last 200 lines, and the link itself is gone afterwards.
TEST_F(JobLog, TheTrimNeverWritesThroughALinkUnderItsTemporaryName) {
  const std::string victim = home_ + "/victim";
  std::ofstream(victim) << "someone else's";
  write_log(numbered(1001, "\n"));
  fs::create_symlink(victim, file_ + ".tmp");
  trim_job_log();
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
  // Cutting off the length of the first 801 lines leaves l801 to l1000, the 200 lines a trim
  // keeps.
  EXPECT_EQ(read_log(), numbered(1001, "\n").substr(numbered(801, "\n").size()));
  // symlink_status does not follow the link, so this checks that no entry of any kind remains at
  // the temporary name.
  EXPECT_FALSE(fs::exists(fs::symlink_status(file_ + ".tmp")));
}

// Neither trim nor load creates the folder when it is absent, and a folder where the file should
// be or an empty file both load as no history.
TEST_F(JobLog, NothingToReadGivesNothing) {
  trim_job_log();  // no folder
  EXPECT_TRUE(load_job_history().empty());
  EXPECT_FALSE(fs::exists(dir_));
  fs::create_directories(file_);  // a folder where the file should be
  trim_job_log();
  EXPECT_TRUE(load_job_history().empty());
  fs::remove(file_);
  write_log("");
  EXPECT_TRUE(load_job_history().empty());
}

TEST_F(JobLog, LoadsNewestFirstByPosition) {
  // Out of order start times; position alone decides.
  write_log(line_of(job("first", 300)) + "\r\n" + line_of(job("second", 100)) + "\n" + line_of(job("third", 200)));
  auto history = load_job_history();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].id, "third");
  EXPECT_EQ(history[1].id, "second");
  EXPECT_EQ(history[2].id, "first");
}

TEST_F(JobLog, LoadsAtMost200AndBadLinesReduceThem) {
  std::string text;
  for (int i = 0; i < 250; ++i) text += line_of(job("j" + std::to_string(i), i)) + "\n";
  write_log(text);
  auto history = load_job_history();
  // Only the last 200 lines are read: j249 down to j50.
  ASSERT_EQ(history.size(), RECENT_JOBS_LIMIT);
  EXPECT_EQ(history.front().id, "j249");
  EXPECT_EQ(history.back().id, "j50");

  // After a trim, bad lines among the kept 200 leave fewer records.
  text.clear();
  for (int i = 0; i < 1001; ++i) text += (i % 100 == 0 ? std::string("{bad}") : line_of(job("j", i))) + "\n";
  write_log(text);
  trim_job_log();
  EXPECT_EQ(load_job_history().size(), 198u);  // lines 900 and 1000 were bad
}

TEST_F(JobLog, AppendCreatesTheFolderAndReadsBack) {
  const std::vector<JobRecord> records = {job("a", 1), job("b", 2, false)};
  // The first call must create the missing folder and file; the second appends after it, one line
  // per record.
  append_job_records(records);
  append_job_records({job("c", 3)});
  EXPECT_EQ(read_log(), line_of(records[0]) + "\n" + line_of(records[1]) + "\n" + line_of(job("c", 3)) + "\n");
  auto history = load_job_history();
  ASSERT_EQ(history.size(), 3u);
  // Newest first: the last record appended comes back at index 0.
  EXPECT_EQ(history[0], job("c", 3));
  EXPECT_EQ(history[2], records[0]);
}

TEST_F(JobLog, AppendToANonUtf8LogStillAddsLines) {
  // The bytes already there are neither parsed into records nor rewritten; the append only adds
  // its line after them.
  write_log("\xFF\xFE\n");
  EXPECT_TRUE(load_job_history().empty());
  append_job_records({job("a", 1)});
  EXPECT_EQ(read_log(), "\xFF\xFE\n" + line_of(job("a", 1)) + "\n");
}

TEST_F(JobLog, AnAppendCutOffMidLineCostsOnlyItsOwnRecord) {
  // A kill during a write leaves the start of a record without its line feed.
  const std::string torn = line_of(job("torn", 1)).substr(0, 40);
  struct Case {
    const char* name;
    std::string before;
    std::size_t loaded;
  };
  // A line feed is added before appending when the file does not end in one, so the torn fragment
  // stays a separate unreadable line: "a" with b and c loads 3 records, the fragment alone with b
  // and c loads 2.
  const Case cases[] = {
      {"torn last line", line_of(job("a", 0)) + "\n" + torn, 3},
      {"only a torn line", torn, 2},
      {"whole last line", line_of(job("a", 0)) + "\n", 3},
      {"empty file", "", 2},
  };
  for (const auto& c : cases) {
    write_log(c.before);
    append_job_records({job("b", 2)});
    append_job_records({job("c", 3)});
    // The expected prefix is the old text with a line feed added only when it is non-empty and
    // lacks one; an empty file gets no leading empty line.
    const std::string kept = c.before.empty() || c.before.back() == '\n' ? c.before : c.before + "\n";
    EXPECT_EQ(read_log(), kept + line_of(job("b", 2)) + "\n" + line_of(job("c", 3)) + "\n") << c.name;
    auto history = load_job_history();
    ASSERT_EQ(history.size(), c.loaded) << c.name;
    EXPECT_EQ(history[0], job("c", 3)) << c.name;
    EXPECT_EQ(history[1], job("b", 2)) << c.name;
  }
}

// Each of the two records fails on its own and prints its own line, so the captured stderr holds
// the same line twice.
TEST_F(JobLog, AppendFailuresPrintOneLinePerRecord) {
  struct Case {
    const char* name;
    std::function<void(JobLog&)> arrange;
    std::function<std::string(JobLog&)> message;
  };
  const std::vector<Case> cases = {
      {"folder is a file", [](JobLog& t) { std::ofstream(t.dir_) << "x"; },
       [](JobLog& t) { return "cannot create " + t.dir_ + ": " + base::os_error_text(EEXIST); }},
      {"file is a folder", [](JobLog& t) { fs::create_directories(t.file_); },
       [](JobLog& t) { return "cannot open " + t.file_ + ": " + base::os_error_text(EISDIR); }},
      // Neither swallows records nor holds the appending task.
      {"a device in the file's place",
       [](JobLog& t) {
         // /dev/full and an unread FIFO are both expected to fail at open with EINVAL, so the
         // device gets no write and the FIFO does not block the call waiting for a reader.
         fs::create_directories(t.dir_);
         fs::create_symlink("/dev/full", t.file_);
       },
       [](JobLog& t) { return "cannot open " + t.file_ + ": " + base::os_error_text(EINVAL); }},
      {"a FIFO in the file's place",
       [](JobLog& t) {
         fs::create_directories(t.dir_);
         ASSERT_EQ(::mkfifo(t.file_.c_str(), 0644), 0);
       },
       [](JobLog& t) { return "cannot open " + t.file_ + ": " + base::os_error_text(EINVAL); }},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Clears the previous case's arrangement; the error_code ignores a folder that is not there.
    fs::remove_all(dir_, ec);
    c.arrange(*this);
    ::testing::internal::CaptureStderr();
    append_job_records({job("a", 1), job("b", 2)});
    const std::string line = "[app] cannot persist job: " + c.message(*this) + "\n";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + line) << c.name;
  }
}

TEST_F(JobLog, OneFailedRecordDoesNotStopTheOthers) {
  // A file-size limit that the first record (and the captured message) fits under, the second not.
  const JobRecord small = job("a", 1);
  JobRecord large = job("b", 2);
  large.error = std::string(8192, 'x');
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  ::testing::internal::CaptureStderr();
  append_job_records({small, large});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(err, "[app] cannot persist job: cannot write " + file_ + ": " + base::os_error_text(EFBIG) + "\n");
  // What part of the failed line reached the file is no record.
  EXPECT_TRUE(read_log().starts_with(line_of(small) + "\n"));
  auto history = load_job_history();
  // The partial line does not parse, so only the small record loads.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0], small);
}

}  // namespace
}  // namespace tavo::jobs
