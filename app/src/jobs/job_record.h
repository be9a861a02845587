#pragma once
// One inference job as the job log and the node state hold it, with its JSON writer and reader.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::jobs {

// Records kept in memory; also the lines kept by the start-up trim.
inline constexpr std::size_t RECENT_JOBS_LIMIT = 200;
// A job log with more lines than this is trimmed at start-up.
inline constexpr std::size_t JOBS_FILE_TRIM_THRESHOLD = 1000;

// Fields in the order of their JSON keys.
struct JobRecord {
  std::string id;
  std::optional<std::string> model;
  bool stream = false;
  std::uint64_t startedMs = 0;
  std::optional<std::uint64_t> endedMs;  // set together with `ok` when the job finishes
  std::optional<bool> ok;                // null while running
  std::optional<std::uint64_t> inTok;
  std::optional<std::uint64_t> outTok;
  std::optional<std::string> error;

  bool running() const { return !ok.has_value(); }
  bool operator==(const JobRecord&) const = default;
};

// Appends the record's compact JSON object (no line feed), every key present, null for absent values.
void write_job_record(const JobRecord& record, std::string& out);

// The job log's lines: split at each line feed, a carriage return directly before it removed with
// it; a last line without a line feed counts, a final line feed opens no empty line.
std::vector<std::string_view> split_job_log_lines(std::string_view text);

// One line as a record, or nothing when it is not exactly one well-formed record object.
std::optional<JobRecord> read_job_line(std::string_view line);

// The records of the lines that read, in file order; bad lines are skipped silently.
std::vector<JobRecord> read_job_history(std::string_view text);

}  // namespace tavo::jobs
