// The settings file, the job log and the keypair file when something other than a regular file
// stands at their paths: each read ends at once with the read failure, never feeding on a
// device, never waiting on a FIFO.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "base/os_error.h"
#include "config/config.h"
#include "gateway/keypair.h"
#include "jobs/job_log.h"
#include "support/scratch_dir.h"

namespace tavo {
namespace {

using test::ScopedEnv;
using test::ScratchDir;

TEST(SpecialFiles, EveryReaderRefusesWhatIsNoRegularFile) {
  struct Kind {
    const char* name;
    std::function<void(const std::string&)> make;
    int error;
  };
  const Kind kinds[] = {
      {"folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, EISDIR},
      {"FIFO without a writer", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, EINVAL},
      {"link to an endless device", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       EINVAL},
  };
  struct Reader {
    const char* name;
    const char* rel;
    // What the reader answers, as text.
    std::function<std::string(const std::string& path)> read;
    std::function<std::string(const std::string& path, int error)> want;
  };
  const Reader readers[] = {
      {"settings", ".tavo-node/app.json",
       [](const std::string&) {
         auto cfg = config::load_config();
         return cfg.ok() ? std::string("loaded") : cfg.error();
       },
       [](const std::string& path, int e) { return "cannot read " + path + ": " + base::os_error_text(e); }},
      {"keypair", "id.json",
       [](const std::string& path) {
         auto kp = gateway::load_keypair(path);
         return kp.ok() ? std::string("loaded") : kp.error();
       },
       [](const std::string& path, int e) {
         return "cannot read keypair at " + path + ": " + base::os_error_text(e);
       }},
      // The job log's start-up reads fail silently: no trim, no history, the path left as it was.
      {"job log", ".tavo-node/jobs.jsonl",
       [](const std::string& path) {
         struct stat before {}, after {};
         ::lstat(path.c_str(), &before);
         jobs::trim_job_log();
         const auto history = jobs::load_job_history();
         ::lstat(path.c_str(), &after);
         return std::to_string(history.size()) + " records" +
                (before.st_ino == after.st_ino ? "" : ", replaced");
       },
       [](const std::string&, int) { return std::string("0 records"); }},
  };
  for (const auto& reader : readers) {
    for (const auto& kind : kinds) {
      ScratchDir home;
      ScopedEnv env("HOME", home.path());
      ASSERT_EQ(::mkdir((home / ".tavo-node").c_str(), 0755), 0);
      const std::string path = home / reader.rel;
      kind.make(path);
      EXPECT_EQ(reader.read(path), reader.want(path, kind.error)) << reader.name << ", " << kind.name;
    }
  }
}

TEST(SpecialFiles, ALinkToARegularFileIsRead) {
  ScratchDir home;
  ScopedEnv env("HOME", home.path());
  const std::string target = home.write("elsewhere.json", R"({"parallel":7})");
  ASSERT_EQ(::mkdir((home / ".tavo-node").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(target.c_str(), (home / ".tavo-node/app.json").c_str()), 0);
  auto cfg = config::load_config();
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_EQ(cfg->parallel, 7u);
}

}  // namespace
}  // namespace tavo
