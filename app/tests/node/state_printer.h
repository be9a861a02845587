#pragma once
// Readable failures: a NodeState prints as its JSON form plus the unsaved records.
#include <cctype>
#include <ostream>
#include <string>

#include "node/node_state.h"

namespace tavo::node {

inline void PrintTo(const NodeState& s, std::ostream* os) {
  std::string json;
  write_node_state(s, json);
  *os << json << " unsavedJobs=[";
  for (const auto& j : s.unsavedJobs) {
    std::string r;
    jobs::write_job_record(j, r);
    *os << r << ' ';
  }
  *os << ']';
}

// A case description as a test name.
inline std::string test_name(std::string_view description) {
  std::string name;
  for (char c : description) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name;
}

}  // namespace tavo::node

namespace tavo::jobs {
inline void PrintTo(const JobRecord& r, std::ostream* os) {
  std::string json;
  write_job_record(r, json);
  *os << json;
}
}  // namespace tavo::jobs
