#pragma once
// One-shot runs of the node program (`wallet`, `models`) and the reading of its model list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "process/process.h"
#include "runtime/runtime.h"

namespace tavo::detect {

inline constexpr std::string_view kNodeProgram = "tavo-node";

// The node program beside the application's own executable, with piped standard streams.
Result<process::Command> sidecar_command();

// Runs the node program once with `args` and answers its standard output (each line decoded
// with U+FFFD for invalid bytes, followed by a line feed), or the one message of the failure.
runtime::Task<Result<std::string>> run_sidecar(std::vector<std::string> args);
// The same run with a given command in place of sidecar_command's.
runtime::Task<Result<std::string>> run_sidecar_with(Result<process::Command> command,
                                                    std::vector<std::string> args);

struct ServableModel {
  std::string wire_id;
  std::uint32_t min_ram_gb = 0;
  std::uint32_t ctx = 0;
  bool fits = false;
  bool operator==(const ServableModel&) const = default;
};

inline constexpr std::string_view kNeedsText = "  (needs ~";
inline constexpr std::string_view kRamCtxText = "GB RAM, ctx ";

// One line of the `models` output: "<id>  (needs ~<GiB>GB RAM, ctx <tokens>)", else nothing.
std::optional<ServableModel> parse_model_line(std::string_view line, std::uint32_t ram_gb);
// Every model line of a whole `models` output, in order (lines split at line feeds, a carriage
// return before the line feed dropped with it).
std::vector<ServableModel> parse_model_lines(std::string_view output, std::uint32_t ram_gb);

}  // namespace tavo::detect
