#include "jobs/job_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/files.h"
#include "base/os_error.h"

namespace tavo::jobs {
namespace {

// Writes all of `data`; errno is left set on failure.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Writes `text` into a new file at `path`. A stale file there is removed first, and a link
// planted in its place is never followed; false on any failure.
bool write_new_file(const std::string& path, std::string_view text) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool written = write_all(fd, text);
  if (::close(fd) != 0) written = false;
  return written;
}

// One record onto the end of the file; the message of the step that failed.
Result<void> append_one(const std::string& path, const std::string& folder, const JobRecord& record) {
  if (const int e = base::create_dir_all(folder); e != 0)
    return err("cannot create " + folder + ": " + base::os_error_text(e));
  auto cannot_open = [&](int e) { return err("cannot open " + path + ": " + base::os_error_text(e)); };
  // Records go only into a regular file: a FIFO would hold the child's events for good and a
  // device would swallow them. Looked at before the open too, so a device there is not opened.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (const int e = base::regular_file_error(st.st_mode)) return cannot_open(e);
  }
  // Opened for reading too, to look at the last byte.
  constexpr int kFlags = O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(path.c_str(), O_RDWR | kFlags, 0666);
  const bool readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags, 0666);
  if (fd < 0) return cannot_open(errno);
  if (const int e = ::fstat(fd, &st) != 0 ? errno : base::regular_file_error(st.st_mode)) {
    ::close(fd);
    return cannot_open(e);
  }
  // A record torn by an earlier crash must not swallow this one: it starts on a fresh line.
  std::string line;
  line.reserve(256);
  char last = '\n';
  if (readable && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line.push_back('\n');
  write_job_record(record, line);
  line.push_back('\n');
  if (!write_all(fd, line)) {
    int e = errno;
    ::close(fd);
    return err("cannot write " + path + ": " + base::os_error_text(e));
  }
  ::close(fd);
  return {};
}

}  // namespace

std::string jobs_path() { return base::home_dir() + "/.tavo-node/jobs.jsonl"; }

void trim_job_log() {
  const std::string path = jobs_path();
  auto text = base::read_utf8_file(path);
  if (!text) return;
  std::vector<std::string_view> lines = split_job_log_lines(*text);
  if (lines.size() <= JOBS_FILE_TRIM_THRESHOLD) return;
  std::string kept;
  kept.reserve(text->size());
  for (std::size_t i = lines.size() - RECENT_JOBS_LIMIT; i < lines.size(); ++i) {
    kept.append(lines[i]);
    kept.push_back('\n');
  }
  // "jobs.jsonl" with its extension replaced.
  const std::string tmp = path + ".tmp";
  if (!write_new_file(tmp, kept)) return;  // the partial copy stays; the log stays whole
  (void)::rename(tmp.c_str(), path.c_str());
}

std::deque<JobRecord> load_job_history() {
  auto text = base::read_utf8_file(jobs_path());
  if (!text) return {};
  std::vector<JobRecord> records = read_job_history(*text);
  std::deque<JobRecord> newest_first;
  for (auto it = records.rbegin(); it != records.rend() && newest_first.size() < RECENT_JOBS_LIMIT; ++it)
    newest_first.push_back(std::move(*it));
  return newest_first;
}

void append_job_records(const std::vector<JobRecord>& records) {
  if (records.empty()) return;
  const std::string path = jobs_path();
  const std::string folder = folder_of(path);
  for (const JobRecord& record : records) {
    auto done = append_one(path, folder, record);
    if (!done) {
      // One write, so the message stays one line among other threads' output.
      std::string line = "[app] cannot persist job: " + done.error() + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
  }
}

}  // namespace tavo::jobs
