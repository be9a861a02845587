#pragma once
// The shell's side of the page's IPC, free of any toolkit: routing of calls (built-in event commands
// under the window's grant, everything else to the command surface), exactly-once answers on the
// main thread, event listeners and coalesced event delivery.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatch.h"
#include "base/result.h"
#include "runtime/app_handle.h"

namespace tavo::shell {

// Built-in commands are named "group|command"; the application's own commands never contain '|'.
inline bool is_builtin_command(std::string_view command) { return command.find('|') != std::string_view::npos; }

// The built-in commands one window may call, expanded from the permission sets of its grant.
class Grant {
 public:
  Grant(std::string window, const std::vector<std::string>& permission_sets);
  bool allows(std::string_view command) const;
  const std::string& window() const { return window_; }

 private:
  std::string window_;
  std::vector<std::string> commands_;
};

std::string permission_denied(std::string_view command, std::string_view window);

// Listeners of the window's page: event name -> (listener id, page callback id).
class EventListeners {
 public:
  std::uint64_t listen(std::string event, std::uint64_t callback);
  void unlisten(std::string_view event, std::uint64_t listener);
  std::vector<std::uint64_t> callbacks(std::string_view event) const;

 private:
  std::uint64_t next_ = 1;
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>, std::less<>> by_event_;
};

using Dispatch = std::function<void(std::string_view, const nlohmann::json&, AppHandle&, commands::Reply)>;
// The page's answer: compact JSON text of the value, or the error message.
using Responder = std::function<void(Result<std::string>)>;

// What the router and the event queue need of the window: its main thread and its page.
class PageHost {
 public:
  virtual ~PageHost() = default;
  // Any thread: `f` runs on the main thread, in the order of the posts.
  virtual void post_to_main(std::function<void()> f) = 0;
  // Main thread: runs `script` in the page; `done`, when given, is called on the main thread
  // once the page has run it (or once there is no page to run it).
  virtual void run_script(std::string script, std::function<void()> done) = 0;
};

class IpcRouter {
 public:
  // `app` is what the commands see; `page` carries their answers and the events.
  IpcRouter(AppHandle& app, Grant grant, Dispatch dispatch, PageHost& page);

  // Main thread. `respond` is called exactly once, always on the main thread.
  void handle(std::string_view command, const nlohmann::json& args, Responder respond);
  // Main thread: hands the payload to every page listener of `event`; `done`, when given, is
  // called once every listener's script has run (at once when there is no listener).
  void deliver(std::string_view event, std::string_view payload_json, std::function<void()> done = {});

 private:
  Result<std::string> builtin(std::string_view command, const nlohmann::json& args);

  AppHandle& app_;
  Grant grant_;
  Dispatch dispatch_;
  PageHost& page_;
  std::thread::id main_thread_;
  EventListeners listeners_;
};

// AppHandle::post_to_main for any thread: the functions run on the main thread in the order they
// were posted, and the main thread is woken only when none is already waiting for it, so a burst of
// posts costs one wake-up, not one each.
class MainQueue {
 public:
  // `wake` asks the main thread to call run() once; it is called from the posting thread.
  explicit MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  void post(std::function<void()> f);
  // Main thread: runs what was posted before the call; later posts wake the main thread again.
  void run();

 private:
  std::function<void()> wake_;
  std::mutex mu_;
  std::vector<std::function<void()>> posted_;
};

// AppHandle::emit for any thread: each event is posted to the main thread, except that node states,
// being full snapshots, are coalesced: while one waits for the main thread, or while the page has
// not yet run the one before, a newer one replaces it. A burst of output thus costs the page one
// state per script it can run, not one per line, and the last state follows the last line at once.
class EventQueue {
 public:
  // Events go through the page's main thread to the router's listeners.
  EventQueue(PageHost& page, IpcRouter& router) : page_(page), router_(router) {}
  void emit(std::string_view event, std::string payload);

 private:
  void deliver_state();
  void state_done();

  PageHost& page_;
  IpcRouter& router_;
  std::mutex mu_;
  bool state_pending_ = false;    // a delivery is posted to the main thread
  bool state_in_flight_ = false;  // the page has not yet run the last delivery
  bool has_state_ = false;
  std::string latest_state_;
};

}  // namespace tavo::shell
