// Any text as a job log: every record read writes back as a line that reads as the same record.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jobs/job_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto records = tavo::jobs::read_job_history(text);
  if (records.size() > tavo::jobs::split_job_log_lines(text).size()) std::abort();
  for (const auto& record : records) {
    std::string line;
    tavo::jobs::write_job_record(record, line);
    const auto again = tavo::jobs::read_job_line(line);
    if (!again || !(*again == record)) std::abort();
  }
  return 0;
}
