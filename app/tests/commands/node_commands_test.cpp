/*
 * Tests get_state, start_node, stop_node and set_config through invoke_dispatch against a
 * NodeSupervisor whose program is the fake_node binary told to hang, so a started node keeps
 * running until it is stopped. The NodeCommands fixture builds a fresh supervisor for each test.
 * call collects each reply with a CallRecorder; phase reads the phase field of get_state's JSON
 * answer, and await_phase polls it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "config/config.h"
#include "node/node_state.h"
#include "node/supervisor/supervisor.h"
#include "support/call_recorder.h"
#include "support/immortal.h"
#include "support/scratch_dir.h"

namespace tavo::commands {
namespace {

using test::Answer;
using test::failure;
using test::success;
using nlohmann::json;

// A command that succeeds with nothing to return answers the JSON text null.
const std::vector<Answer> kNullAnswer{success("null")};

struct NodeCommands : ::testing::Test {
  test::ScratchDir home;
  test::ScopedEnv env{"HOME", home.path()};
  // Node tasks may outlive the test body, so the handle lives on.
  test::FakeAppHandle& app = test::immortal<test::FakeAppHandle>();
  std::shared_ptr<supervisor::NodeSupervisor> sup;

  void SetUp() override {
    node::NodeState initial;
    initial.wallet = "W4llet";
    sup = std::make_shared<supervisor::NodeSupervisor>(initial);
    // Discovery always reports a server path, so starting does not depend on what the machine has
    // installed.
    sup->internals.discovery.find_llama_server = [] { return std::optional<std::string>("/opt/llama-server"); };
    sup->internals.program =
        process::Command{std::string(TAVO_TEST_BIN_DIR) + "/fake_node", {}, {"FAKE_NODE_STEPS=hang"}};
  }

  std::vector<Answer> call(std::string_view command, const json& args = json::object()) {
    test::CallRecorder rec;
    commands::invoke_dispatch(command, args, {app, sup}, rec.reply());
    return rec.await();
  }
  std::string phase() {
    const auto a = call("get_state");
    // Any reply other than a single success yields "?", which matches no wanted phase.
    return a.size() == 1 && a[0].ok ? json::parse(a[0].text)["phase"].get<std::string>() : "?";
  }
  bool await_phase(const std::string& want) {
    // Up to 6000 polls 10 ms apart, about a minute, then one last check gives the result.
    for (int i = 0; i < 6000 && phase() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return phase() == want;
  }
};

TEST_F(NodeCommands, GetStateAnswersTheStateAsTheEventCarriesIt) {
  std::string expected;
  node::write_node_state(node::snapshot_node_state(sup->state), expected);
  test::CallRecorder rec;
  invoke_dispatch("get_state", json::object(), {app, sup}, rec.reply());
  // The answers are read without awaiting, so get_state must reply inside invoke_dispatch, with
  // the same text write_node_state produces for a snapshot.
  ASSERT_EQ(rec.answers(), std::vector<Answer>{success(expected)}) << "answered before dispatch returned";
  EXPECT_EQ(json::parse(expected)["phase"], "stopped");
  EXPECT_EQ(json::parse(expected)["wallet"], "W4llet");
}

TEST_F(NodeCommands, StartStopThroughTheDispatcher) {
  EXPECT_EQ(call("stop_node"), kNullAnswer) << "no node program: still null";
  EXPECT_EQ(call("start_node"), kNullAnswer);
  EXPECT_NE(phase(), "stopped");
  // A second start while the node runs is refused, and the running node is left as it was.
  EXPECT_EQ(call("start_node"), std::vector<Answer>{failure("node is already running")});

  // A save while the node runs writes the file and leaves the node alone.
  EXPECT_EQ(call("set_config", json{{"cfg", {{"parallel", 9}}}}), kNullAnswer);
  EXPECT_EQ(config::load_config()->parallel, 9u);
  EXPECT_NE(phase(), "stopped");

  EXPECT_EQ(call("stop_node"), kNullAnswer);
  EXPECT_TRUE(await_phase("stopped"));
  EXPECT_FALSE(app.events().empty()) << "the node state was announced";
}

TEST_F(NodeCommands, StartFailuresAreAnsweredUnchanged) {
  // parallel 0 fails validation, so start_node answers the validator's message and the phase stays
  // stopped.
  home.write(".tavo-node/app.json", "{\"parallel\": 0}");
  EXPECT_EQ(call("start_node"), std::vector<Answer>{failure("parallel must be between 1 and 64")});
  EXPECT_EQ(phase(), "stopped");
}

}  // namespace
}  // namespace tavo::commands
