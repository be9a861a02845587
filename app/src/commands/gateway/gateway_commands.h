#pragma once
// The bodies of the five grid commands. Each loads the settings anew, makes at most one gateway
// request or one node program run, and answers a JSON value or the one message of its failure.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "process/process.h"
#include "runtime/runtime.h"

namespace tavo::gateway_commands {

runtime::Task<Result<nlohmann::json>> ensure_wallet();
runtime::Task<Result<nlohmann::json>> fetch_earnings();
runtime::Task<Result<nlohmann::json>> claim_earnings();
runtime::Task<Result<nlohmann::json>> fetch_leaderboard();
runtime::Task<Result<nlohmann::json>> fetch_pricing();

// ensure_wallet with a given node-program command in place of the bundled one.
runtime::Task<Result<nlohmann::json>> ensure_wallet_with(Result<process::Command> command);
// The wallet address out of the `wallet` output: its last non-blank line, trimmed, which must be
// Base58 of exactly 32 bytes.
Result<nlohmann::json> read_wallet_output(std::string_view output);

// The community entries of a catalog body, in order.
Result<nlohmann::json> filter_catalog(int status, std::string_view body);

namespace testing {
// Replaces the wall clock of the proofs (nullptr: the real clock again).
void set_clock(std::function<std::chrono::system_clock::time_point()> clock);
}  // namespace testing

}  // namespace tavo::gateway_commands
