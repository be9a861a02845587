#pragma once
// The recording AppHandle of every test: keeps the emitted events (all, or the newest few), every
// function posted to the main thread (run them with run_posted), every window call and every exit
// request. Safe to use from several threads.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/app_handle.h"

namespace tavo::test {

class FakeAppHandle : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  Result<void> emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(m_);
    if (emit_failure_) return err(*emit_failure_);
    ++emitted_;
    events_.push_back({std::string(event), std::move(payload_json)});
    if (keep_ && events_.size() > *keep_) events_.erase(events_.begin());
    return {};
  }
  void post_to_main(std::function<void()> f) override {
    std::lock_guard lock(m_);
    posted_.push_back(std::move(f));
  }
  void show_main_window() override { window_call("show", true); }
  void hide_main_window() override { window_call("hide", false); }
  void focus_main_window() override { window_call("focus", std::nullopt); }
  bool main_window_visible() override {
    std::lock_guard lock(m_);
    return visible_;
  }
  void exit(int code) override {
    std::lock_guard lock(m_);
    exit_codes_.push_back(code);
  }

  // Every later emit fails with this message (nullopt: emits succeed again).
  void fail_emits(std::optional<std::string> message) {
    std::lock_guard lock(m_);
    emit_failure_ = std::move(message);
  }
  // Keeps only the newest `n` events from now on (a flood of full node states would fill memory).
  void keep_last(std::size_t n) {
    std::lock_guard lock(m_);
    keep_ = n;
  }
  void set_window_visible(bool visible) {
    std::lock_guard lock(m_);
    visible_ = visible;
  }
  // Runs the posted functions in order, including any they post; returns how many ran.
  std::size_t run_posted() {
    std::size_t ran = 0;
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard lock(m_);
        if (posted_.empty()) return ran;
        f = std::move(posted_.front());
        posted_.erase(posted_.begin());
      }
      f();
      ++ran;
    }
  }

  std::vector<Event> events() const {
    std::lock_guard lock(m_);
    return events_;
  }
  std::vector<std::string> payloads(std::string_view event) const {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (const auto& e : events_)
      if (e.name == event) out.push_back(e.payload);
    return out;
  }
  // Every successful emit so far, kept or not.
  std::size_t emitted() const {
    std::lock_guard lock(m_);
    return emitted_;
  }
  std::size_t posted_count() const {
    std::lock_guard lock(m_);
    return posted_.size();
  }
  std::vector<std::string> window_calls() const {
    std::lock_guard lock(m_);
    return window_calls_;
  }
  std::vector<int> exit_codes() const {
    std::lock_guard lock(m_);
    return exit_codes_;
  }

 private:
  void window_call(const char* name, std::optional<bool> visible) {
    std::lock_guard lock(m_);
    window_calls_.emplace_back(name);
    if (visible) visible_ = *visible;
  }

  mutable std::mutex m_;
  std::optional<std::string> emit_failure_;
  std::optional<std::size_t> keep_;
  std::size_t emitted_ = 0;
  std::vector<Event> events_;
  std::vector<std::function<void()>> posted_;
  std::vector<std::string> window_calls_;
  std::vector<int> exit_codes_;
  bool visible_ = false;
};

}  // namespace tavo::test
