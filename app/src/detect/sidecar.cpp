/*
 * Runs the bundled tavo-node program with the given arguments in its own process group and gathers
 * its standard output, adding a newline after each output event. It ignores standard error.
 * Success needs a termination event with exit code 0; otherwise the error names the joined
 * arguments and the code, or "?" when none arrived. Model lines are taken from that output and
 * turned into ServableModel values by two text markers.
 */
#include "detect/sidecar.h"

#include "base/decimal.h"
#include "base/text.h"

namespace tavo::detect {

namespace {

// The arguments are joined with single spaces and no quoting; the result is used only in error
// messages.
std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) s.push_back(' ');
    s.append(args[i]);
  }
  return s;
}

std::optional<std::uint32_t> read_u32(std::string_view s) {
  // The upper limit of UINT32_MAX keeps the cast below exact.
  const auto v = base::read_decimal(s, UINT32_MAX);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

}  // namespace

Result<process::Command> sidecar_command() { return process::bundled_command(kNodeProgram); }

runtime::Task<Result<std::string>> run_sidecar(std::vector<std::string> args) {
  auto command = sidecar_command();
  auto output = co_await run_sidecar_with(std::move(command), std::move(args));
  co_return output;
}

runtime::Task<Result<std::string>> run_sidecar_with(Result<process::Command> command,
                                                    std::vector<std::string> args) {
  if (!command) co_return Err{"sidecar missing: " + command.error()};
  const std::string named = joined(args);
  command->args = std::move(args);
  // A run that never ends, and whatever it starts, goes with us.
  command->own_group = true;
  auto spawned = process::spawn(*command);
  if (!spawned) co_return Err{"cannot run tavo-node " + named + ": " + spawned.error()};

  std::string output;
  std::optional<int> code;
  while (auto ev = co_await spawned->events->next()) {
    switch (ev->kind) {
      case process::ChildEvent::Kind::Stdout:
        // Lossy decoding keeps output that is not valid UTF-8 from failing the run.
        output.append(base::decode_utf8_lossy(ev->data));
        output.push_back('\n');
        break;
      case process::ChildEvent::Kind::Terminated:
        code = ev->code;
        break;
      case process::ChildEvent::Kind::Stderr:
      case process::ChildEvent::Kind::Error:
        break;
    }
  }
  spawned->child.reset();  // closes the program's standard input
  if (code && *code == 0) co_return output;
  co_return Err{"tavo-node " + named + " exited with code " + (code ? std::to_string(*code) : std::string("?"))};
}

// Traced example: with ram_gb 16, the line "NAME" + kNeedsText + " 8 " + kRamCtxText + " 4096)"
// gives {NAME, 8, 4096, true}. The last field is true because 16 >= 8. The closing ')' is cut off
// before reading the context number.
std::optional<ServableModel> parse_model_line(std::string_view line, std::uint32_t ram_gb) {
  const auto needs = line.find(kNeedsText);
  if (needs == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(needs + kNeedsText.size());
  const auto ramctx = rest.find(kRamCtxText);
  if (ramctx == std::string_view::npos) return std::nullopt;
  const std::string_view after = rest.substr(ramctx + kRamCtxText.size());
  if (after.empty() || line.back() != ')') return std::nullopt;
  const auto min_ram = read_u32(base::trim_white_space(rest.substr(0, ramctx)));
  const auto ctx = read_u32(base::trim_white_space(after.substr(0, after.size() - 1)));
  if (!min_ram || !ctx) return std::nullopt;
  return ServableModel{std::string(base::trim_white_space(line.substr(0, needs))), *min_ram, *ctx, ram_gb >= *min_ram};
}

std::vector<ServableModel> parse_model_lines(std::string_view output, std::uint32_t ram_gb) {
  std::vector<ServableModel> models;
  while (!output.empty()) {
    const auto lf = output.find('\n');
    std::string_view line = output.substr(0, lf);
    output = lf == std::string_view::npos ? std::string_view{} : output.substr(lf + 1);
    // A trailing CR is stripped only from a line that ended in LF. Empty lines and lines that do
    // not match are dropped.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (auto m = parse_model_line(line, ram_gb)) models.push_back(std::move(*m));
  }
  return models;
}

}  // namespace tavo::detect
