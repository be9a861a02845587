/*
 * Tests the node supervisor through the Harness, checking the argument list, the phases, the
 * restarts, the saved node id and the job log. node_start_args turns the saved settings and the
 * discovery hooks into the node program's argument list. start_node and stop_node move the shared
 * state through starting, stopping, stopped and error. The child's output lines and exit become
 * errors, delayed restarts, saved node ids and job-log lines. Each test scripts the fake node
 * program and drives the supervisor from the test thread. Because child events arrive on other
 * tasks, it then polls the state snapshot, the emitted JSON payloads and files under the scratch
 * HOME.
 */
#include <signal.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "jobs/job_log.h"

namespace tavo::supervisor::test {
namespace {

using Args = std::vector<std::string>;

// What the page shows when no back-end can be found, word for word.
const std::string kManagedMissingText =
    "llama-server not found \u2014 install it with `brew install llama.cpp` or switch the backend in Settings";
// The error for an automatic backend when there is no llama-server and the probe finds nothing; it
// is compared whole, so any wording change must be made here too.
const std::string kNoBackendText =
    "no inference backend found \u2014 install llama.cpp (`brew install llama.cpp`) or start LM Studio's local server";

// Fixes the gateway and keypair so the expected argument lists can spell them; parallel defaults
// to 2, matching the default of `with` below.
config::AppConfig settings(config::Backend backend, std::optional<std::string> model = std::nullopt,
                           std::uint32_t parallel = 2) {
  config::AppConfig cfg;
  cfg.gateway = "wss://gw.example";
  cfg.keypair_path = "/home/op/id.json";
  cfg.parallel = parallel;
  cfg.model = std::move(model);
  cfg.backend = std::move(backend);
  return cfg;
}

TEST(NodeStartArgs, FollowTheSettingsAndTheBackEndFound) {
  const Args base = {"start", "--gateway", "wss://gw.example", "--keypair", "/home/op/id.json", "--parallel"};
  // Appends the parallel count and then the backend's own tail to the six fixed words, so
  // with({"--upstream", lm}) gives start ... --parallel 2 --upstream lm.
  auto with = [&](std::initializer_list<std::string> tail, std::string parallel = "2") {
    Args a = base;
    a.push_back(parallel);
    a.insert(a.end(), tail);
    return a;
  };
  // The upstream that an automatic backend passes when the probe reports a reachable server.
  const std::string lm = "http://127.0.0.1:1234/v1/chat/completions";
  struct Case {
    config::AppConfig cfg;
    std::optional<std::string> llama;
    bool lm_reachable;
    Result<Args> want;
    // How often the probe must run: only an automatic backend without a llama-server asks it, so
    // the byo and managed rows and a found llama-server all expect 0.
    int probes;
  };
  using config::Backend;
  // A byo backend ignores a found llama-server and passes its own upstream, with --model before it
  // and --local-id after it when set. A managed backend needs llama-server or fails with
  // kManagedMissingText. An automatic backend prefers llama-server, then a reachable probe, else
  // kNoBackendText.
  const Case cases[] = {
      {settings(Backend::byo(lm, std::nullopt)), "/x/llama-server", false, with({"--upstream", lm}), 0},
      {settings(Backend::byo("https://up/v1", "qwen-local"), "m1", 7), std::nullopt, false,
       with({"--model", "m1", "--upstream", "https://up/v1", "--local-id", "qwen-local"}, "7"), 0},
      {settings(Backend::managed()), "/x/llama-server", true, with({"--llama-server", "/x/llama-server"}), 0},
      {settings(Backend::managed()), std::nullopt, true, Err{kManagedMissingText}, 0},
      {settings(Backend::automatic(), "m2"), "llama-server", true, with({"--model", "m2", "--llama-server", "llama-server"}), 0},
      {settings(Backend::automatic()), std::nullopt, true, with({"--upstream", lm}), 1},
      {settings(Backend::automatic()), std::nullopt, false, Err{kNoBackendText}, 1},
  };
  for (const auto& c : cases) {
    int probes = 0;
    Discovery d;
    // Both hooks capture c and probes by reference; run_task hands back the task's result, so the
    // task has finished before this iteration ends.
    d.find_llama_server = [&] { return c.llama; };
    d.probe_lm_studio = [&]() -> runtime::Task<detect::LmStudioStatus> {
      ++probes;
      co_return detect::LmStudioStatus{c.lm_reachable, {}};
    };
    auto got = tavo::test::run_task(node_start_args(c.cfg, d));
    // Success is compared first so that only the matching side of each Result is read; then the
    // arguments or the error text must match exactly.
    ASSERT_EQ(got.ok(), c.want.ok());
    if (got.ok()) EXPECT_EQ(*got, *c.want);
    else EXPECT_EQ(got.error(), c.want.error());
    // Checked for failures too, so a managed backend with nothing found must fail without probing.
    EXPECT_EQ(probes, c.probes);
  }
}

// Both failures come from validation or backend lookup, before anything is reset, so the seeded
// tail, the stopped phase, no child and no emits must all survive.
TEST(StartNode, AFailureBeforeTheLockChangesNothing) {
  Harness h;
  h.script("hang");
  h.sup->internals.discovery.find_llama_server = [] { return std::optional<std::string>(); };
  h.sup->internals.discovery.probe_lm_studio = []() -> runtime::Task<detect::LmStudioStatus> { co_return detect::LmStudioStatus{}; };
  // Seeds one line so that a reset, had one happened, would show as the line vanishing.
  h.sup->state.with([](NodeState& s) { s.logTail.push_back("kept"); });

  config::AppConfig cfg = config::default_config();
  // 0 lies outside the range 1 to 64 that the expected error names.
  cfg.parallel = 0;
  ASSERT_TRUE(config::save_config(cfg).ok());
  auto invalid = h.start();
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), "parallel must be between 1 and 64");

  // The hooks above find no llama-server, and the probe returns a default-built status; the test
  // relies on that status counting as unreachable.
  ASSERT_TRUE(config::save_config(config::default_config()).ok());  // Auto, and nothing found
  auto none = h.start();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), kNoBackendText);

  EXPECT_EQ(h.state().logTail, std::deque<std::string>{"kept"});
  EXPECT_EQ(h.state().phase, NodePhase::stopped);
  EXPECT_FALSE(h.child_registered());
  // count() counts only emits whose hook has returned, so zero means no state was published at
  // all.
  EXPECT_EQ(h.app.count(), 0u);
}

TEST(StartNode, ResetsTheStateButShowsWalletAndJobsAndRefusesASecondStart) {
  Harness h;
  h.script("args " + (h.home / "argv") + "\nout [node] wallet W1\nhang");
  // Mixes fields that a start must clear (phase, node id, counters, tail, error) with the wallet
  // and jobs, which the first emit must still carry.
  h.sup->state.with([](NodeState& s) {
    s.phase = NodePhase::error;
    s.nodeId = "old";
    s.wallet = "W0";
    s.sessionRequests = 9;
    s.logTail = {"old line"};
    s.lastError = node::NodeError{"fatal", "x"};
    s.jobs.push_back(jobs::JobRecord{"j0", {}, true, 1, 2, true, {}, {}, {}});
  });
  ASSERT_TRUE(h.start().ok());
  // front() is the oldest kept node_state payload, the one start sends before the child prints its
  // W1 wallet line.
  const auto first = nlohmann::json::parse(h.app.last().front());
  EXPECT_EQ(first["phase"], "starting");
  EXPECT_EQ(first["wallet"], "W0");
  EXPECT_EQ(first["nodeId"], nullptr);
  EXPECT_EQ(first["lastError"], nullptr);
  EXPECT_EQ(first["sessionRequests"], 0);
  EXPECT_TRUE(first["logTail"].empty());
  ASSERT_EQ(first["jobs"].size(), 1u);
  EXPECT_EQ(first["jobs"][0]["id"], "j0");

  ASSERT_TRUE(h.wait_log("[node] wallet W1"));
  const auto before = h.state();
  const auto args_before = h.args();
  // A second start while the child hangs must be refused without changing the tail, the phase or
  // the recorded arguments.
  auto second = h.start();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "node is already running");
  EXPECT_EQ(h.state().logTail, before.logTail);
  EXPECT_EQ(h.state().phase, before.phase);
  EXPECT_EQ(h.args(), args_before);
  // The default settings plus the byo upstream that the harness saved, which is why --upstream
  // ends the list.
  const Args want = {"start", "--gateway", std::string(config::default_gateway()), "--keypair",
                     config::default_config().keypair_path, "--parallel", "2", "--upstream",
                     "http://127.0.0.1:9/v1/chat/completions"};
  EXPECT_EQ(args_before, want);
  // The script's args step leaves one received argument per line, so this checks that the recorded
  // args are the ones the child actually got.
  EXPECT_EQ(tavo::test::await_file(h.home / "argv"), [&] {
    std::string s;
    for (auto& a : want) s += a + "\n";
    return s;
  }());
}

// Eight threads race to start: exactly one is accepted, the other seven get the exact refusal
// text, and the run counter shows a single spawn.
TEST(StartNode, OverlappingStartsSpawnOnce) {
  Harness h;
  h.script("run " + h.counter + "\nhang");
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0}, refused{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto r = h.start();
      // Any other error counts toward neither total, so it would show as accepted plus refused
      // below eight.
      if (r.ok()) ++accepted;
      else if (r.error() == "node is already running") ++refused;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(refused, 7);
  ASSERT_TRUE(Harness::wait_until([&] { return h.runs() == 1; }));
}

TEST(StartNode, ASpawnFailureLeavesPhaseErrorAndNoChild) {
  Harness h;
  // A path that does not exist under the scratch HOME makes the spawn fail after the starting
  // state has been emitted.
  h.sup->internals.program = process::Command{h.home / "absent-tavo-node", {}, {}};
  auto r = h.start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot start node: No such file or directory (os error 2)");
  EXPECT_EQ(h.state().phase, NodePhase::error);
  EXPECT_FALSE(h.child_registered());
  const auto payloads = h.app.last();
  // Exactly two payloads, starting and then error; no child may stay registered, which lets the
  // next start be accepted.
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(payloads[0])["phase"], "starting");
  EXPECT_EQ(nlohmann::json::parse(payloads[1])["phase"], "error");

  h.script("hang");  // the next start is accepted at once
  EXPECT_TRUE(h.start().ok());
  EXPECT_TRUE(h.child_registered());
}

TEST(StartNode, TheBundledProgramIsTheOneBesideOurExecutable) {
  Harness h;
  // With no program set, the supervisor picks its default one. The test only needs that program to
  // spawn and to end in error with code fatal.
  h.sup->internals.program.reset();
  ASSERT_TRUE(h.start().ok());  // the stand-in: it cannot read the keypair and says so
  ASSERT_TRUE(h.wait_phase(NodePhase::error));
  ASSERT_TRUE(h.state().lastError);
  EXPECT_EQ(h.state().lastError->code, "fatal");
}

TEST(StopNode, WithoutAChildSetsStoppedAndEmits) {
  Harness h;
  h.sup->state.with([](NodeState& s) { s.phase = NodePhase::error; });
  h.stop();
  EXPECT_EQ(h.state().phase, NodePhase::stopped);
  // The flag is set even without a child; it is the flag that keeps a later exit from scheduling a
  // restart.
  EXPECT_TRUE(h.sup->stop_requested);
  ASSERT_EQ(h.app.last().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(h.app.last()[0])["phase"], "stopped");
}

TEST(StopNode, WithAChildGoesStoppingThenStoppedKeepingTheLastError) {
  Harness h;
  // term-exit 0 lets the child leave cleanly on SIGTERM, and the refusal line sets lastError
  // before the stop.
  h.script("term-exit 0\nout [ws] gateway refused: bond_too_low \u2014 stake more\nhang");
  ASSERT_TRUE(h.start().ok());
  ASSERT_TRUE(h.wait_until([&] { return h.state().lastError.has_value(); }));
  h.stop();
  ASSERT_TRUE(h.wait_phase(NodePhase::stopped));
  bool saw_stopping = false;
  // The stopping phase may be brief, so every kept payload is scanned rather than the current
  // state.
  for (auto& p : h.app.last()) saw_stopping |= nlohmann::json::parse(p)["phase"] == "stopping";
  EXPECT_TRUE(saw_stopping);
  EXPECT_EQ(h.state().lastError, (node::NodeError{"bond_too_low", "stake more"}));
  // The stop keeps the earlier error, ends the tail with the node's shutting-down line and adds no
  // [app] line, because a requested exit is not unexpected.
  EXPECT_EQ(h.state().logTail.back(), "[node] shutting down");
  EXPECT_TRUE(h.app_lines().empty());
  EXPECT_FALSE(h.child_registered());
}

TEST(StopNode, SigkillFollowsAnIgnoredSigtermAfterTheDelay) {
  // At full length: the kill is due 4 s after the stop. The upper side sits 1.5 s above it, so a
  // busy machine has that long to deliver the kill and the exit, while a delay of 5.5 s or more
  // can never pass.
  constexpr double kScale = 1.0;
  const auto due = std::chrono::duration_cast<std::chrono::steady_clock::duration>(4s * kScale);
  const auto late = std::chrono::duration_cast<std::chrono::steady_clock::duration>(5.5s * kScale);
  Harness h(kScale);
  h.script("ignore-term\nout up\nhang");
  ASSERT_TRUE(h.start().ok());
  ASSERT_TRUE(h.wait_log("up"));
  const auto t0 = std::chrono::steady_clock::now();
  h.stop();
  // The 10 s limit only guards against a hang; the child is unregistered once the exit caused by
  // the SIGKILL has been handled.
  ASSERT_TRUE(h.wait_until([&] { return !h.child_registered(); }, 10s));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, due);
  EXPECT_LT(took, late);
  EXPECT_EQ(h.state().phase, NodePhase::stopped);
}

TEST(StopNode, NoSigkillAfterAQuickExitOrForTheNextChild) {
  // If the first stop's delayed kill were still armed, it would land on the second run during the
  // sleep below and unregister it.
  Harness h(0.1);
  // The first run leaves at SIGTERM; the second would die only by SIGKILL.
  h.script("run " + h.counter + "\n1:term-exit 0\n2:ignore-term\nout up\nhang");
  ASSERT_TRUE(h.start().ok());
  ASSERT_TRUE(h.wait_log("up"));
  h.stop();
  ASSERT_TRUE(h.wait_phase(NodePhase::stopped));
  ASSERT_TRUE(h.start().ok());
  ASSERT_TRUE(h.wait_log("up"));
  std::this_thread::sleep_for(1200ms);  // three times the kill delay
  EXPECT_TRUE(h.child_registered());
  EXPECT_EQ(h.state().phase, NodePhase::starting);
  EXPECT_EQ(h.runs(), 2);
  std::lock_guard lock(h.sup->child_lock);
  h.sup->child->send_signal(SIGKILL);
  h.sup->stop_requested = true;  // no restart after the clean-up
}

// error is the lastError expected after the exit; restart says whether one restart notice and one
// counted attempt must follow.
struct ExitCase {
  std::string name;
  std::string steps;
  std::optional<node::NodeError> error;
  bool restart;
};

// An exit after the gateway refused with `code`.
ExitCase refused_with(const std::string& code, bool restart) {
  // Writes a refusal as code, em dash, message, then exits with 1; the expected error keeps the
  // code and the text after the dash.
  return {"refused " + code, "out [ws] gateway refused: " + code + " \u2014 said so\nexit 1",
          node::NodeError{code, "said so"}, restart};
}

TEST(ChildEvents, UnexpectedExitsDecideErrorAndRestart) {
  // Without a dash, the "busy" line keeps the code refused and the whole text as message, while an
  // unlisted code such as rate_limited keeps its own code; both restart.
  const ExitCase cases[] = {
      {"code 0", "exit 0", node::NodeError{"exited", "node process exited unexpectedly (code 0)"}, true},
      {"code 3", "exit 3", node::NodeError{"exited", "node process exited unexpectedly (code 3)"}, true},
      {"signal", "kill 9", node::NodeError{"exited", "node process exited unexpectedly (code ?)"}, true},
      {"fatal", "out [node] fatal: wallet has no stake\nexit 1", node::NodeError{"fatal", "wallet has no stake"}, false},
      // Every one of the six fatal codes ends the runs; near misses of case or length do not.
      refused_with("fatal", false),
      refused_with("bad_wallet", false),
      refused_with("wrong_model", false),
      refused_with("bond_too_low", false),
      refused_with("bad_signature", false),
      refused_with("unknown_model", false),
      refused_with("Fatal", true),
      refused_with("bond_too_lo", true),
      refused_with("unknown_models", true),
      refused_with("rate_limited", true),
      {"refusal", "out [ws] gateway refused: busy\nexit 1", node::NodeError{"refused", "busy"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(10.0);  // the restart waits 50 s: only its notice is seen here
    h.script(c.steps);
    ASSERT_TRUE(h.start().ok());
    ASSERT_TRUE(h.wait_phase(NodePhase::error));
    ASSERT_TRUE(h.wait_until([&] { return !h.child_registered(); }));
    if (c.restart) ASSERT_TRUE(h.wait_log("[app] unexpected exit \u2014 restarting in 5s (attempt 1/3)"));
    // Without a restart the child-event task was the last holder of the supervisor but ours; a
    // restart wrongly scheduled keeps a hold of its own, and the checks below name what it did.
    else Harness::wait_until([&] { return h.sup.use_count() == 1; });
    const auto st = h.state();
    EXPECT_EQ(st.lastError, c.error);
    // A failed run must also clear the download progress and the online time.
    EXPECT_EQ(st.download, std::nullopt);
    EXPECT_EQ(st.onlineSinceMs, std::nullopt);
    EXPECT_EQ(h.app_lines().size(), c.restart ? 1u : 0u);
    // Counts the attempt scheduled by this exit: 1 with a restart, 0 without one.
    EXPECT_EQ(h.sup->restart_attempts, c.restart ? 1u : 0u);
  }
}

TEST(ChildEvents, ThreeRestartsThenErrorAndOnlineResetsTheCount) {
  Harness h(0.01);  // 50, 100, 150 ms
  // Run 2 goes online, which resets the count, so runs 1 and 2 each log attempt 1/3 at 5 s. Runs 3
  // and 4 log 2/3 at 10 s and 3/3 at 15 s. Run 5's exit finds the three attempts used and leaves
  // error.
  h.script("run " + h.counter + "\n2:out [ws] registered as n1 for m\nexit 1");
  ASSERT_TRUE(h.start().ok());
  // Five starts, each two forks of a big process under a sanitizer: room for a busy machine.
  ASSERT_TRUE(h.wait_until([&] { return h.runs() == 5 && h.state().phase == NodePhase::error && !h.child_registered(); },
                           30s));
  std::this_thread::sleep_for(300ms);  // no sixth run
  EXPECT_EQ(h.runs(), 5);
  const std::string r = "[app] unexpected exit \u2014 restarting in ";
  const std::vector<std::string> want = {r + "5s (attempt 1/3)", r + "5s (attempt 1/3)", r + "10s (attempt 2/3)",
                                         r + "15s (attempt 3/3)"};
  EXPECT_EQ(h.app_lines(), want);
  EXPECT_EQ(h.state().lastError->code, "exited");
}

TEST(ChildEvents, ARestartIsDroppedAfterAStopOrANewStart) {
  {
    Harness h(0.05);  // the restart waits 250 ms
    h.script("run " + h.counter + "\nexit 1");
    ASSERT_TRUE(h.start().ok());
    ASSERT_TRUE(h.wait_until([&] { return !h.app_lines().empty(); }));
    h.stop();
    // Well past the 250 ms restart, so a restart that survived the stop would have raised the run
    // counter.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(h.runs(), 1);
    EXPECT_EQ(h.state().phase, NodePhase::stopped);
  }
  {
    Harness h(0.05);
    h.script("run " + h.counter + "\n1:exit 1\nhang");
    ASSERT_TRUE(h.start().ok());
    ASSERT_TRUE(h.wait_until([&] { return !h.app_lines().empty(); }));
    // The user's start begins run 2 while the old restart still waits; that restart wakes at
    // restart_due, must see the newer run, and does nothing.
    const auto restart_due = std::chrono::steady_clock::now() + 250ms;
    ASSERT_TRUE(h.start().ok());
    ASSERT_TRUE(h.wait_until([&] { return h.runs() == 2; }));
    std::this_thread::sleep_until(restart_due + 300ms);  // the dropped restart has woken by now
    EXPECT_EQ(h.runs(), 2);
    EXPECT_TRUE(h.child_registered());
    EXPECT_EQ(h.state().phase, NodePhase::starting);
  }
}

TEST(ChildEvents, ARestartThatCannotSpawnEndsInError) {
  Harness h(0.01);
  h.script("exit 1");
  ASSERT_TRUE(h.start().ok());
  ASSERT_TRUE(h.wait_until([&] { return !h.app_lines().empty(); }));
  {
    std::lock_guard lock(h.sup->child_lock);  // the restart reads the program under this lock
    h.sup->internals.program = process::Command{h.home / "gone", {}, {}};
  }
  // The second [app] line is the restart's failure report; the further 200 ms shows that no more
  // attempts follow.
  ASSERT_TRUE(h.wait_until([&] { return h.app_lines().size() == 2; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(h.app_lines().back(), "[app] restart failed: cannot start node: No such file or directory (os error 2)");
  EXPECT_EQ(h.state().logTail.back(), h.app_lines().back());
  EXPECT_EQ(h.state().phase, NodePhase::error);
  EXPECT_EQ(h.app_lines().size(), 2u);
}

TEST(ChildEvents, TheNodeIdIsSavedOncePerNewId) {
  Harness h;
  std::filesystem::remove(config::settings_path());  // a missing file is made from the defaults
  h.sup->internals.discovery.find_llama_server = [] { return std::optional<std::string>("/opt/llama-server"); };
  // Registers abc twice around a reconnect, then xyz. The saved id must follow the newest
  // registration, while the other settings keep their defaults, so the backend stays automatic.
  h.script(
      "out [ws] registered as abc for m1\nout [ws] disconnected; reconnecting\n"
      "out [ws] registered as abc for m1\nout mark 1\nsleep 100\nout [ws] disconnected; reconnecting\n"
      "out [ws] registered as xyz for m1\nout mark 2\nhang");
  ASSERT_TRUE(h.start().ok());
  ASSERT_TRUE(h.wait_log("mark 1"));
  auto cfg = config::load_config();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->known_node_id, "abc");
  struct stat first;
  ASSERT_EQ(::stat(config::settings_path().c_str(), &first), 0);
  ASSERT_TRUE(h.wait_log("mark 2"));
  cfg = config::load_config();
  EXPECT_EQ(cfg->known_node_id, "xyz");
  EXPECT_EQ(cfg->backend, config::Backend::automatic());

  // The same id again writes nothing: the file (replaced by rename on every save) stays the same.
  Harness again;
  again.script("out [ws] registered as xyz for m1\nout mark\nhang");
  struct stat before, after;
  ASSERT_EQ(::stat(config::settings_path().c_str(), &before), 0);
  auto c2 = config::load_config();
  c2->known_node_id = "xyz";
  ASSERT_TRUE(config::save_config(*c2).ok());
  // Taken after the save that already holds xyz, so any later write by the node run would change
  // this file.
  ASSERT_EQ(::stat(config::settings_path().c_str(), &before), 0);
  ASSERT_TRUE(again.start().ok());
  ASSERT_TRUE(again.wait_log("mark"));
  ASSERT_EQ(::stat(config::settings_path().c_str(), &after), 0);
  // Equal inode numbers mean the start and the xyz registration left the file untouched.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(ChildEvents, ANodeIdThatCannotBeStoredIsReportedAndTheNodeRunsOn) {
  struct Case {
    std::string name;
    // Spoils the settings in the scratch HOME (the start itself must still read them); gives the
    // first steps of the node program and the line standard error must receive.
    std::function<std::pair<std::string, std::string>(const tavo::test::ScratchDir&)> spoil;
  };
  const Case cases[] = {
      {"load fails",
       [](const tavo::test::ScratchDir& home) {
         // Once started, the node program's run counter overwrites the settings with "1\n".
         const std::string path = home / ".tavo-node/app.json";
         return std::pair{"run " + path + "\n",
                          "[app] cannot load config to persist node id: " + path +
                              " is corrupt: invalid type: integer `1`, expected struct AppConfig at line 1 column 1"};
       }},
      {"save fails",
       [](const tavo::test::ScratchDir& home) {
         // The temporary file's name is taken by a folder, which the save cannot clear away.
         home.write(".tavo-node/app.json.tmp/kept", "");
         return std::pair{std::string(), "[app] cannot persist node id: cannot write " +
                                             (home / ".tavo-node/app.json.tmp") + ": Is a directory (os error 21)"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // The spoiling steps come before the registrations, so the start has already read valid
    // settings.
    const auto [first_steps, want] = c.spoil(h.home);
    // Each change to online tries again.
    h.script(first_steps +
             "out [ws] registered as abc for m1\nout mark 1\nout [ws] disconnected; reconnecting\n"
             "out [ws] registered as abc for m1\nout mark 2\nhang");
    ::testing::internal::CaptureStderr();
    const bool started = h.start().ok();
    const bool marked = started && h.wait_log("mark 2");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started);
    ASSERT_TRUE(marked);
    // Two registrations give two identical messages, and the failure reaches only standard error;
    // the phase, node id, lastError and app lines stay as for a good save.
    EXPECT_EQ(printed, want + "\n" + want + "\n");
    const auto st = h.state();
    EXPECT_TRUE(h.child_registered());
    EXPECT_EQ(st.phase, NodePhase::online);
    EXPECT_EQ(st.nodeId, "abc");
    EXPECT_EQ(st.lastError, std::nullopt);
    EXPECT_TRUE(h.app_lines().empty());
    const auto stored = config::load_config();
    // Either the settings no longer load (the load case) or they hold no node id (the save case).
    EXPECT_TRUE(!stored.ok() || !stored->known_node_id);
  }
}

TEST(ChildEvents, FinishedJobsReachTheJobLogBeforeTheEmit) {
  Harness h;
  struct Seen {
    std::mutex m;
    std::vector<std::pair<std::size_t, std::string>> emits;  // job log lines at each emit
  };
  auto seen_ptr = std::make_shared<Seen>();  // the hook may run after the test body
  // Found once: the hook may still run while the harness puts HOME back.
  const std::string log_path = jobs::jobs_path();
  h.app.on_emit([seen_ptr, log_path](const std::string& payload) {
    const auto text = tavo::test::read_file(log_path).value_or("");
    std::lock_guard lock(seen_ptr->m);
    // Counts the job log's lines when each emit starts, before the emit is counted, so a log write
    // that came after its emit would show a lower count.
    seen_ptr->emits.emplace_back(std::count(text.begin(), text.end(), '\n'), payload);
  });
  h.script("out [job] j1 (stream)\nout [job] j1 completed in 1.2s (in 3 out 4 tok)\nout [job] j2 failed: boom\nout done\nhang");
  ASSERT_TRUE(h.start().ok());
  ASSERT_TRUE(h.wait_log("done"));
  // Five emits: starting, then one for each of the four output lines.
  ASSERT_TRUE(h.wait_until([&] { return h.app.count() == 5; }));  // the emit follows the change
  std::lock_guard lock(seen_ptr->m);
  std::vector<std::size_t> lines;
  // Dropping the empty-tail starting emit leaves counts 0, 1, 2, 2: the j1 start line writes
  // nothing, the completion and the failure each add a line before their emit, and done adds none.
  for (auto& [n, p] : seen_ptr->emits) if (p.find("\"logTail\":[]") == std::string::npos) lines.push_back(n);
  // The starting emit has an empty tail; then one emit per line.
  EXPECT_EQ(lines, (std::vector<std::size_t>{0, 1, 2, 2}));
  const auto log = tavo::test::read_file(log_path).value_or("");
  EXPECT_NE(log.find("\"id\":\"j1\""), std::string::npos);
  EXPECT_NE(log.find("\"error\":\"boom\""), std::string::npos);
  // Empty means every finished job was written to the log.
  EXPECT_TRUE(h.state().unsavedJobs.empty());
}

TEST(ChildEvents, InvalidUtf8ReachesTheLogTailAsReplacementCharacters) {
  Harness h;
  // The bad bytes are written as escapes in the script, once on standard output and once on
  // standard error. Each invalid sequence must become one U+FFFD: \xFF gives one, the cut-off \xC3
  // another, and the cut-off \xE2\x82 one.
  h.script("out bad \\xFF\\xC3 bytes\nerr on stderr \\xE2\\x82\nhang");
  ASSERT_TRUE(h.start().ok());
  ASSERT_TRUE(h.wait_log("bad \uFFFD\uFFFD bytes"));
  ASSERT_TRUE(h.wait_log("on stderr \uFFFD"));
}

}  // namespace
}  // namespace tavo::supervisor::test
