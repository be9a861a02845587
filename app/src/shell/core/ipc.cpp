/*
 * Routes the page's calls and delivers events back to it. handle answers "group|command" names at
 * once through builtin, which checks the grant and keeps the listener table; every other command
 * goes to the dispatch function with a reply that answers only once and moves the answer to the
 * main thread. deliver turns each listener of an event into a delivery script run through the
 * PageHost, with an optional completion after the last one. MainQueue collects posts under a mutex
 * and wakes the main thread once per batch; EventQueue posts events to the main thread, coalescing
 * node_state snapshots through three flags under its mutex.
 */
#include "shell/core/ipc.h"

#include "shell/core/js_literal.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace tavo::shell {
namespace {

// The default command sets of the shell's built-in groups, as a grant names them.
const std::map<std::string_view, std::vector<std::string_view>>& permission_sets() {
  // Both sets hold the same four commands; a grant naming both still lists each once because of
  // the duplicate check in Grant's constructor.
  static const std::map<std::string_view, std::vector<std::string_view>> sets = {
      {"event:default", {"event|listen", "event|unlisten", "event|emit", "event|emit_to"}},
      {"core:default", {"event|listen", "event|unlisten", "event|emit", "event|emit_to"}},
  };
  return sets;
}

Result<std::string> string_arg(std::string_view command, const nlohmann::json& args, const char* key) {
  // Missing keys and wrong or empty values give different errors; the empty-value text speaks of
  // event names, as the event name is read through this.
  if (!args.is_object() || !args.contains(key)) return err(commands::missing_argument(command, key));
  const auto& v = args.at(key);
  if (!v.is_string()) return err(commands::invalid_argument(command, key, "expected a string, found " + std::string(v.type_name())));
  if (v.get_ref<const std::string&>().empty()) return err(commands::invalid_argument(command, key, "an event name cannot be empty"));
  return v.get<std::string>();
}

Result<std::uint64_t> id_arg(std::string_view command, const nlohmann::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key)) return err(commands::missing_argument(command, key));
  const auto& v = args.at(key);
  // Accepts unsigned numbers, or signed ones of zero or more: 5 passes, -1 fails, and 2.5 fails
  // because it is not an integer.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) return err(commands::invalid_argument(command, key, "expected a non-negative integer, found " + std::string(v.type_name())));
  return v.get<std::uint64_t>();
}

// emit_to names its target by label, or by an object holding the label.
std::string target_label(const nlohmann::json& target) {
  if (target.is_string()) return target.get<std::string>();
  // Any other shape gives an empty label, which builtin reports as an invalid target.
  if (target.is_object() && target.contains("label") && target["label"].is_string()) return target["label"].get<std::string>();
  return {};
}

}  // namespace

Grant::Grant(std::string window, const std::vector<std::string>& sets) : window_(std::move(window)) {
  for (const auto& name : sets) {
    auto it = permission_sets().find(name);
    // Unknown set names are skipped, so they grant nothing.
    if (it == permission_sets().end()) continue;
    for (auto c : it->second)
      if (std::find(commands_.begin(), commands_.end(), c) == commands_.end()) commands_.emplace_back(c);
  }
}

bool Grant::allows(std::string_view command) const {
  return std::find(commands_.begin(), commands_.end(), command) != commands_.end();
}

std::string permission_denied(std::string_view command, std::string_view window) {
  return "command " + std::string(command) + " is not allowed for window " + std::string(window);
}

std::uint64_t EventListeners::listen(std::string event, std::uint64_t callback) {
  // Ids start at 1 and only grow, so an id is never reused even after its listener is removed.
  auto id = next_++;
  by_event_[std::move(event)].emplace_back(id, callback);
  return id;
}

void EventListeners::unlisten(std::string_view event, std::uint64_t listener) {
  auto it = by_event_.find(event);
  if (it == by_event_.end()) return;
  // An unknown event or id is a no-op; an emptied event is erased so the map keeps only events
  // with listeners.
  std::erase_if(it->second, [&](const auto& l) { return l.first == listener; });
  if (it->second.empty()) by_event_.erase(it);
}

std::vector<std::uint64_t> EventListeners::callbacks(std::string_view event) const {
  std::vector<std::uint64_t> out;
  if (auto it = by_event_.find(event); it != by_event_.end())
    for (const auto& l : it->second) out.push_back(l.second);
  return out;
}

IpcRouter::IpcRouter(AppHandle& app, Grant grant, Dispatch dispatch, PageHost& page)
    : app_(app), grant_(std::move(grant)), dispatch_(std::move(dispatch)), page_(page),
      main_thread_(std::this_thread::get_id()) {}

void IpcRouter::handle(std::string_view command, const nlohmann::json& args, Responder respond) {
  if (is_builtin_command(command)) {
    // Built-in commands answer synchronously, on the calling thread.
    respond(grant_.allows(command) ? builtin(command, args) : Result<std::string>(err(permission_denied(command, grant_.window()))));
    return;
  }
  // Shared by every copy of the reply: exchange lets only the first call answer, even when two
  // threads call at once.
  struct Once {
    Responder respond;
    std::atomic<bool> answered{false};
  };
  auto once = std::make_shared<Once>();
  once->respond = std::move(respond);
  PageHost* page = &page_;
  auto main_thread = main_thread_;
  commands::Reply reply = [once, page, main_thread](Result<commands::JsonText> r) {
    if (once->answered.exchange(true)) return;
    Result<std::string> answer = r.ok() ? Result<std::string>(std::move(r->text)) : Result<std::string>(err(r.take_error()));
    if (std::this_thread::get_id() == main_thread) {
      once->respond(std::move(answer));
    } else {
      // The answer sits in a shared_ptr so the posted lambda stays copyable, as std::function
      // needs, without copying the answer.
      auto shared = std::make_shared<Result<std::string>>(std::move(answer));
      page->post_to_main([once, shared] { once->respond(std::move(*shared)); });
    }
  };
  dispatch_(command, args, app_, std::move(reply));
}

Result<std::string> IpcRouter::builtin(std::string_view command, const nlohmann::json& args) {
  if (command == "event|listen") {
    auto event = string_arg(command, args, "event");
    if (!event) return err(event.take_error());
    auto handler = id_arg(command, args, "handler");
    if (!handler) return err(handler.take_error());
    // The new listener id as decimal text, which is itself valid JSON.
    return std::to_string(listeners_.listen(std::move(*event), *handler));
  }
  if (command == "event|unlisten") {
    auto event = string_arg(command, args, "event");
    if (!event) return err(event.take_error());
    auto id = id_arg(command, args, "eventId");
    if (!id) return err(id.take_error());
    listeners_.unlisten(*event, *id);
    return std::string("null");
  }
  if (command == "event|emit" || command == "event|emit_to") {
    // emit targets this window's own label; emit_to replaces it with the target.
    std::string label = grant_.window();
    if (command == "event|emit_to") {
      if (!args.is_object() || !args.contains("target")) return err(commands::missing_argument(command, "target"));
      label = target_label(args["target"]);
      if (label.empty()) return err(commands::invalid_argument(command, "target", "expected a window label"));
    }
    auto event = string_arg(command, args, "event");
    if (!event) return err(event.take_error());
    // The page's own emit goes to its listeners like any event; there is no other window.
    if (label == grant_.window()) {
      // A missing payload becomes JSON null; invalid UTF-8 is replaced instead of throwing.
      auto payload = args.contains("payload") ? args["payload"] : nlohmann::json();
      deliver(*event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return std::string("null");
  }
  return err(commands::command_not_found(command));
}

void IpcRouter::deliver(std::string_view event, std::string_view payload_json, std::function<void()> done) {
  // A copy, so listen or unlisten during delivery does not change this run.
  const auto callbacks = listeners_.callbacks(event);
  if (callbacks.empty()) {
    if (done) done();
    return;
  }
  std::function<void()> each;
  if (done) {
    // With three listeners the counter goes 3, 2, 1, 0 and `done` runs after the third script;
    // without `done`, `each` stays empty and the scripts run with no completion.
    auto left = std::make_shared<std::size_t>(callbacks.size());
    each = [left, done = std::move(done)] {
      if (--*left == 0) done();
    };
  }
  for (auto callback : callbacks) page_.run_script(delivery_script(callback, payload_json), each);
}

void MainQueue::post(std::function<void()> f) {
  bool wake;
  {
    std::lock_guard lock(mu_);
    // Only the post that finds the queue empty wakes: three posts before run() cost one wake-up,
    // made outside the lock.
    wake = posted_.empty();
    posted_.push_back(std::move(f));
  }
  if (wake) wake_();
}

void MainQueue::run() {
  // A local batch: a posted function may run a nested main loop, which runs the next batch.
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(mu_);
    // Swapped under the lock and run outside it, so a function may post again without deadlock;
    // such posts find the queue empty and wake again.
    batch.swap(posted_);
  }
  for (auto& f : batch) f();
}

void EventQueue::emit(std::string_view event, std::string payload) {
  if (event == "node_state") {
    {
      std::lock_guard lock(mu_);
      latest_state_ = std::move(payload);
      has_state_ = true;
      // While a delivery is posted or the page is still running the last one, only the stored
      // state is replaced; that delivery or state_done picks up the newest.
      if (state_pending_ || state_in_flight_) return;
      state_pending_ = true;
    }
    page_.post_to_main([this] { deliver_state(); });
    return;
  }
  auto shared = std::make_shared<std::string>(std::move(payload));
  page_.post_to_main([this, e = std::string(event), shared] { router_.deliver(e, *shared); });
}

void EventQueue::deliver_state() {
  std::string p;
  {
    std::lock_guard lock(mu_);
    // Cleared first so a state emitted from here on posts a fresh delivery; with nothing stored
    // there is nothing to send.
    state_pending_ = false;
    if (!has_state_) return;
    p = std::move(latest_state_);
    has_state_ = false;
    state_in_flight_ = true;
  }
  // Delivered outside the lock; state_done runs after every listener's script has run.
  router_.deliver("node_state", p, [this] { state_done(); });
}

void EventQueue::state_done() {
  bool again;
  {
    std::lock_guard lock(mu_);
    state_in_flight_ = false;
    // States B and C emitted while A is in flight leave only C, which is sent once A's scripts
    // have run.
    again = has_state_ && !state_pending_;
    if (again) state_pending_ = true;
  }
  if (again) page_.post_to_main([this] { deliver_state(); });
}

}  // namespace tavo::shell
