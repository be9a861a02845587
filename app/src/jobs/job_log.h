#pragma once
// The job log file, ~/.tavo-node/jobs.jsonl: one finished job per line, oldest first.
#include <deque>
#include <string>
#include <vector>

#include "jobs/job_record.h"

namespace tavo::jobs {

// "{home}/.tavo-node/jobs.jsonl", formed as text from the home folder read anew.
std::string jobs_path();

// At start-up: a file of more than JOBS_FILE_TRIM_THRESHOLD lines is cut to its last
// RECENT_JOBS_LIMIT lines through a temporary file and a rename. Never fails; never prints.
void trim_job_log();

// At start-up, after the trim: at most RECENT_JOBS_LIMIT records, newest (nearest the end) first.
// An unreadable or missing file gives an empty history.
std::deque<JobRecord> load_job_history();

// Appends each finished record as one line, opening and closing the file per record. A record that
// cannot be written prints "[app] cannot persist job: {}" on standard error; the others still go.
void append_job_records(const std::vector<JobRecord>& records);

}  // namespace tavo::jobs
