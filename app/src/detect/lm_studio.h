#pragma once
// Asking LM Studio's local server on the loopback address for its model list.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.h"

namespace tavo::detect {

inline constexpr std::string_view kLmStudioBase = "http://127.0.0.1:1234";
inline constexpr std::string_view kModelsPath = "/v1/models";
inline constexpr std::chrono::milliseconds kLmStudioTimeout{1500};

struct LmStudioStatus {
  bool reachable = false;
  std::vector<std::string> models;
  bool operator==(const LmStudioStatus&) const = default;
};

// Never fails; waits at most the time limit, without blocking a worker.
runtime::Task<LmStudioStatus> probe_lm_studio();
// The same probe against another base URL.
runtime::Task<LmStudioStatus> probe_lm_studio_at(std::string base);

// The ids of an OpenAI-style model list body ({"data":[{"id":...},...]}), or nothing when the
// body does not read that way.
std::optional<std::vector<std::string>> read_openai_models(std::string_view body);

}  // namespace tavo::detect
