/*
 * Tests that write_node_state turns a NodeState into one JSON object with a fixed key order, null
 * for each unset optional, escaped strings and no unsavedJobs key. They also test that
 * emit_node_state sends that same text as a "node_state" event built from a NodeStateCell
 * snapshot. State is set directly or through apply_output_line inside cell.with, and results are
 * compared as exact strings or parsed with nlohmann::json. A fake app handle records the emitted
 * events, or fails them so the stderr line can be checked. The last test runs a changing thread
 * and an emitting thread together to show that each payload is one whole state.
 */
#include "node/node_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "node/output_line.h"
#include "node/state_printer.h"
#include "support/fake_app_handle.h"

namespace tavo::node {
namespace {

using jobs::JobRecord;

// Wraps write_node_state's out-parameter form so each test can compare or parse a single returned
// string.
std::string json_of(const NodeState& s) {
  std::string out;
  write_node_state(s, out);
  return out;
}

// A default NodeState fixes the baseline: phase stopped, every optional null, the counter zero and
// both lists empty arrays, in the key order the next test pins.
TEST(WriteNodeState, FreshState) {
  EXPECT_EQ(json_of(NodeState{}),
            R"({"phase":"stopped","nodeId":null,"model":null,"wallet":null,"onlineSinceMs":null,)"
            R"("sessionRequests":0,"download":null,"lastError":null,"logTail":[],"jobs":[]})");
}

TEST(WriteNodeState, EveryFieldInOrderWithEscapes) {
  NodeState s;
  s.phase = NodePhase::loading_model;
  s.nodeId = "n\"1";
  s.model = "m\\1";
  s.wallet = "w\xE2\x80\xA8";  // U+2028 stays raw: the shell encodes payloads for script
  // 2^64 - 1, the largest uint64_t, must print as all twenty digits, with no loss of precision.
  s.onlineSinceMs = 18446744073709551615u;
  s.sessionRequests = 7;
  s.download = DownloadProgress{"model.gguf", 100};
  s.lastError = NodeError{"bond_too_low", "tab\there"};
  s.logTail = {"first \x01\x1f", "second\n"};
  JobRecord older{"j1", std::nullopt, false, 10, 20, false, std::nullopt, std::nullopt, "boom"};
  JobRecord newer{"j2", "m", true, 30, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // The jobs array follows this list's order, j2 before j1, so the writer does not reorder by
  // start time.
  s.jobs = {newer, older};
  EXPECT_EQ(json_of(s),
            R"({"phase":"loading_model","nodeId":"n\"1","model":"m\\1","wallet":"w)" "\xE2\x80\xA8"
            R"(","onlineSinceMs":18446744073709551615,"sessionRequests":7,"download":{"file":"model.gguf","pct":100},)"
            R"("lastError":{"code":"bond_too_low","message":"tab\there"},"logTail":["first \u0001\u001f","second\n"],)"
            R"("jobs":[{"id":"j2","model":"m","stream":true,"startedMs":30,"endedMs":null,"ok":null,"inTok":null,)"
            R"("outTok":null,"error":null},{"id":"j1","model":null,"stream":false,"startedMs":10,"endedMs":20,)"
            R"("ok":false,"inTok":null,"outTok":null,"error":"boom"}]})");
}

// Each named phase writes its own name, and values outside the named ones (9 and 255 here) are
// written as "error".
TEST(WriteNodeState, PhaseNames) {
  const std::vector<std::pair<NodePhase, std::string>> cases = {
      {NodePhase::stopped, "stopped"},       {NodePhase::starting, "starting"},
      {NodePhase::downloading, "downloading"}, {NodePhase::loading_model, "loading_model"},
      {NodePhase::connecting, "connecting"}, {NodePhase::online, "online"},
      {NodePhase::reconnecting, "reconnecting"}, {NodePhase::stopping, "stopping"},
      {NodePhase::error, "error"},           {static_cast<NodePhase>(9), "error"},
      {static_cast<NodePhase>(255), "error"},
  };
  for (const auto& [phase, name] : cases) {
    NodeState s;
    s.phase = phase;
    // The phase's number goes into the failure message so that a failing case can be identified.
    EXPECT_EQ(nlohmann::json::parse(json_of(s))["phase"], name) << static_cast<int>(phase);
  }
}

// Fills the log tail with 300 lines and the job list with 200 records, the caps the output_line
// tests show. Writing must neither trim nor reorder them, and unsavedJobs must leave the text
// unchanged.
TEST(WriteNodeState, FullStateKeepsOrderAndLeavesOutUnsavedJobs) {
  NodeState s;
  // Lines with no known prefix only enter the log tail, so this adds 300 plain entries.
  for (int i = 0; i < 300; ++i) apply_output_line(s, "line " + std::to_string(i), 1);
  for (int i = 0; i < 200; ++i) s.jobs.push_back(JobRecord{"j" + std::to_string(i), {}, false, 1, {}, {}, {}, {}, {}});
  // A percent of 0 must still be written as the number 0, not left out.
  s.download = DownloadProgress{"f", 0};
  NodeState with_unsaved = s;
  // Two records are copied into unsavedJobs, and the serialized text must stay byte-identical to
  // the state without them.
  with_unsaved.unsavedJobs = {s.jobs.front(), s.jobs.back()};
  const std::string text = json_of(s);
  EXPECT_EQ(json_of(with_unsaved), text);

  const auto v = nlohmann::json::parse(text);
  ASSERT_EQ(v["logTail"].size(), 300u);
  EXPECT_EQ(v["logTail"][0], "line 0");
  EXPECT_EQ(v["logTail"][299], "line 299");
  ASSERT_EQ(v["jobs"].size(), 200u);
  EXPECT_EQ(v["jobs"][0]["id"], "j0");
  EXPECT_EQ(v["download"]["pct"], 0);
  EXPECT_FALSE(v.contains("unsavedJobs"));
}

// Each emit must carry the full state at that moment, not a change set. The llama line moves the
// phase to loading_model, and the registration line moves it to online with id abc, while the tail
// still holds both lines.
TEST(EmitNodeState, SendsCompleteSnapshots) {
  NodeStateCell cell;
  test::FakeAppHandle app;
  cell.with([](NodeState& s) { apply_output_line(s, "[llama] starting x", 1); });
  emit_node_state(cell, app);
  cell.with([](NodeState& s) { apply_output_line(s, "[ws] registered as abc for m", 2); });
  emit_node_state(cell, app);

  const auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "node_state");
  auto first = nlohmann::json::parse(events[0].payload);
  auto second = nlohmann::json::parse(events[1].payload);
  EXPECT_EQ(first["phase"], "loading_model");
  EXPECT_EQ(first["logTail"].size(), 1u);
  EXPECT_EQ(second["phase"], "online");
  EXPECT_EQ(second["nodeId"], "abc");
  EXPECT_EQ(second["logTail"].size(), 2u);
  // The payload is exactly what write_node_state gives for a snapshot taken afterwards, since
  // nothing changed in between.
  EXPECT_EQ(events[1].payload, json_of(snapshot_node_state(cell)));
}

// When the app handle fails, emit_node_state prints "[app] emit failed: " plus the handle's
// message to stderr. The cell's state, including lastError, stays as it was.
TEST(EmitNodeState, FailurePrintsOneLineAndLeavesTheState) {
  NodeStateCell cell;
  cell.with([](NodeState& s) { apply_output_line(s, "[job] j1 (json)", 1); });
  const NodeState before = snapshot_node_state(cell);
  test::FakeAppHandle app;
  app.fail_emits("no web view");
  ::testing::internal::CaptureStderr();
  emit_node_state(cell, app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[app] emit failed: no web view\n");
  EXPECT_EQ(snapshot_node_state(cell), before);
  EXPECT_TRUE(app.events().empty());
}

// Each payload is one whole state: every line below adds one tail line, one job and one request.
TEST(EmitNodeState, SnapshotsAreConsistentUnderConcurrentChanges) {
  NodeStateCell cell;
  test::FakeAppHandle app;
  // The changer sets this after its last change so the emitter loop ends. It is atomic because
  // both threads touch it outside the cell.
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; i < 150; ++i)
      cell.with([&](NodeState& s) { apply_output_line(s, "[job] j" + std::to_string(i) + " (stream)", i); });
    done = true;
  });
  std::thread emitter([&] {
    while (!done) emit_node_state(cell, app);
  });
  changer.join();
  emitter.join();
  // One more emit after both threads end ensures a payload with all 150 jobs, even if the
  // emitter's last pass ran before the final change.
  emit_node_state(cell, app);
  for (const auto& payload : app.payloads("node_state")) {
    const auto v = nlohmann::json::parse(payload);
    EXPECT_EQ(v["logTail"].size(), v["jobs"].size());
    EXPECT_EQ(v["sessionRequests"], v["jobs"].size());
  }
  EXPECT_EQ(nlohmann::json::parse(app.payloads("node_state").back())["jobs"].size(), 150u);
}

}  // namespace
}  // namespace tavo::node
