#pragma once
// What the facility's suites share: the scriptable fake node as a command, and the events of a
// spawned child gathered until its end.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process/process.h"

namespace tavo::process::test_support {

using Kind = ChildEvent::Kind;

inline Command fake(std::string steps) {
  Command cmd{std::string(TAVO_TEST_BIN_DIR) + "/fake_node", {}, {"FAKE_NODE_STEPS=" + std::move(steps)}};
  return cmd;
}

inline Command grouped_fake(std::string steps) {
  Command cmd = fake(std::move(steps));
  cmd.own_group = true;
  return cmd;
}

struct Collected {
  std::vector<std::pair<Kind, std::string>> lines;
  std::vector<std::string> errors;
  std::optional<ChildEvent> termination;
  bool after_termination = false;  // anything arrived after it
};

inline runtime::Task<Collected> collect(std::shared_ptr<EventQueue> q) {
  Collected c;
  while (auto ev = co_await q->next()) {
    if (c.termination) c.after_termination = true;
    if (ev->kind == Kind::Terminated) c.termination = std::move(*ev);
    else if (ev->kind == Kind::Error) c.errors.push_back(ev->data);
    else c.lines.emplace_back(ev->kind, std::move(ev->data));
  }
  co_return c;
}

}  // namespace tavo::process::test_support
