#pragma once
// Drives the command surface in tests: a call's Reply that records every answer it gets (so a
// second answer is caught), and waits for the answer of a task command.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "node/supervisor/supervisor.h"
#include "support/fake_app_handle.h"

namespace tavo::test {

// An answer as the page sees it: the JSON text of a success or the error message.
struct Answer {
  bool ok = false;
  std::string text;
  bool operator==(const Answer&) const = default;
};
inline Answer success(std::string json) { return {true, std::move(json)}; }
inline Answer failure(std::string message) { return {false, std::move(message)}; }

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << (a.ok ? "ok " : "error ") << a.text;
}

class CallRecorder {
 public:
  commands::Reply reply() {
    return [this](Result<commands::JsonText> r) {
      std::lock_guard lock(m_);
      answers_.push_back(r.ok() ? success(std::move(r->text)) : failure(r.take_error()));
      cv_.notify_all();
    };
  }
  // The answers so far (an inline command must have exactly one when dispatch returns).
  std::vector<Answer> answers() const {
    std::lock_guard lock(m_);
    return answers_;
  }
  // Waits up to 60 s for the first answer, then a moment more to catch a second one.
  std::vector<Answer> await() {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !answers_.empty(); });
    cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return answers_.size() > 1; });
    return answers_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
};

// One inline call: dispatches and gives back every answer recorded by the time it returned.
inline std::vector<Answer> call_inline(std::string_view command, const nlohmann::json& args = nlohmann::json::object()) {
  FakeAppHandle app;
  CallRecorder rec;
  commands::invoke_dispatch(command, args, {app, std::make_shared<supervisor::NodeSupervisor>()}, rec.reply());
  return rec.answers();
}

// One task call, awaited.
inline std::vector<Answer> call_task(std::string_view command, AppHandle& app) {
  CallRecorder rec;
  commands::invoke_dispatch(command, nlohmann::json::object(), {app, std::make_shared<supervisor::NodeSupervisor>()},
                            rec.reply());
  return rec.await();
}

}  // namespace tavo::test
