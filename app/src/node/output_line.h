#pragma once
// The node program's output-line protocol: its lines on either stream are all it tells us, and
// each one moves the NodeState. The caller holds the state lock; nothing here waits or fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "node/node_state.h"

namespace tavo::node {

// Appends the line (without its trailing CR/LF, cut to LOG_LINE_LIMIT bytes) to the log tail and
// applies what its prefix says.
// `line` is text already decoded with U+FFFD in place of bad bytes.
void apply_output_line(NodeState& state, std::string_view line, std::uint64_t nowMs);

// Completes the newest running record with this id, or creates a finished one when none runs,
// and queues a copy in `unsavedJobs`.
void finish_job(NodeState& state, std::string_view id, std::uint64_t nowMs, bool ok,
                std::optional<std::uint64_t> inTok, std::optional<std::uint64_t> outTok,
                std::optional<std::string> error);

}  // namespace tavo::node
