#pragma once
// All that core code sees of the desktop shell. The shell implements it; tests use a recording fake.
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavo {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Queues the event with its JSON payload for every web view; never waits for the page.
  virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;
  // Runs `f` on the main thread (queued; returns at once).
  virtual void post_to_main(std::function<void()> f) = 0;
  virtual void show_main_window() = 0;
  virtual void hide_main_window() = 0;
  virtual void focus_main_window() = 0;
  virtual bool main_window_visible() = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace tavo
