/*
 * Tests the environment report. It covers parsing the node program's model listing, writing the
 * report as compact JSON in a fixed key order, reading the wallet status of various keypair files,
 * and the order of get_environment's steps. The ordering tests inject the node program command and
 * the LM Studio address through get_environment_with. Side effects then show that settings load
 * before the node program runs, and that the node program runs before LM Studio is probed, so an
 * early failure skips every later step.
 */
#include "commands/environment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/os_error.h"
#include "base/text.h"
#include "config/config.h"
#include "gateway/keypair.h"
#include "http/loopback.h"
#include "platform/memory.h"
#include "process/tool_run.h"
#include "support/call_recorder.h"
#include "support/run_task.h"
#include "support/scratch_dir.h"

namespace tavo::commands {
namespace {

using detect::ServableModel;
using test::Answer;
using test::failure;

// A line counts only if it is a name, two spaces, then the parenthesised needs-and-ctx part.
// Blank, header and other lines are skipped, a CRLF ending is accepted, and a fractional figure
// such as 8.5 drops the line.
TEST(EnvironmentTest, ServableModelsKeepTheModelLinesInOrder) {
  const std::string output =
      "Models this machine can serve:\n"
      "small-q4  (needs ~8GB RAM, ctx 8192)\n"
      "\n"
      "not a model line\n"
      "big-q4  (needs ~ 17 GB RAM, ctx 32768)\r\n"
      "odd  (needs ~8.5GB RAM, ctx 1)\n"
      "tiny  (needs ~+0GB RAM, ctx 2048)";
  // fits is whether the needed GiB is at most the given memory: with 16, small-q4 needing 8 fits
  // and big-q4 needing 17 does not.
  auto at16 = servable_models(output, 16);
  ASSERT_TRUE(at16.ok());
  EXPECT_EQ(*at16, (std::vector<ServableModel>{{"small-q4", 8, 8192, true},
                                               {"big-q4", 17, 32768, false},
                                               {"tiny", 0, 2048, true}}));
  // With memory 0, only the model needing 0 GiB still fits.
  auto at0 = servable_models(output, 0);
  ASSERT_TRUE(at0.ok());
  EXPECT_EQ((*at0)[0].fits, false) << "no memory figure: only models needing 0 GiB fit";
  EXPECT_EQ((*at0)[2].fits, true);

  // Output with no qualifying line is an error, not an empty list; this includes a line with only
  // one space before the parenthesis.
  for (const char* none : {"", "\n\n", "Models this machine can serve:\n", "m (needs ~8GB RAM, ctx 1)\n"}) {
    auto r = servable_models(none, 16);
    ASSERT_FALSE(r.ok()) << none;
    EXPECT_EQ(r.error(), "sidecar returned no servable models");
  }
}

// Fields are written in a fixed order with no spaces. Strings are JSON-escaped and an absent
// optional becomes null; appVersion appears even though this report never sets it.
TEST(EnvironmentTest, ReportIsWrittenCompactInKeyOrder) {
  EnvironmentReport r;
  r.ram_gb = 16;
  r.models = {{"a\"b", 8, 8192, true}, {"c", 32, 4096, false}};
  r.llama_server_path = "/usr/bin/llama-server";
  r.lm_studio = {true, {"m1", "m2"}};
  r.launch_agent_active = true;
  r.wallet = {"~/id.json", true, std::nullopt, "bad key"};
  EXPECT_EQ(write_environment_report(r),
            R"({"appVersion":"0.2.0","ramGb":16,"models":[{"wireId":"a\"b","minRamGb":8,"ctx":8192,"fits":true},)"
            R"({"wireId":"c","minRamGb":32,"ctx":4096,"fits":false}],"llamaServerPath":"/usr/bin/llama-server",)"
            R"("lmStudio":{"reachable":true,"models":["m1","m2"]},"launchAgentActive":true,)"
            R"("wallet":{"path":"~/id.json","exists":true,"pubkey":null,"error":"bad key"}})");
  // A default report shows each field's empty form: zero, empty arrays and strings, false, and
  // null.
  EnvironmentReport empty;
  EXPECT_EQ(write_environment_report(empty),
            R"({"appVersion":"0.2.0","ramGb":0,"models":[],"llamaServerPath":null,)"
            R"("lmStudio":{"reachable":false,"models":[]},"launchAgentActive":false,)"
            R"("wallet":{"path":"","exists":false,"pubkey":null,"error":null}})");
}

// A keypair file made by the stand-in node program, and its address.
std::string make_keypair(const std::string& path) {
  const auto run = process::run_tool(std::string(TAVO_TEST_BIN_DIR) + "/tavo-node", {"wallet", "--keypair", path});
  EXPECT_TRUE(run.success());
  return std::string(base::trim_white_space(run.output));
}

// exists follows the link's target, so a link to a good file reads like the file and a dangling
// link counts as absent. A file or directory that exists but does not load keeps the loader's
// error, and an empty path is absent with no error.
TEST(EnvironmentTest, WalletStates) {
  test::ScratchDir dir;
  const std::string good = dir / "id.json";
  const std::string address = make_keypair(good);
  ASSERT_FALSE(address.empty());
  const std::string bad = dir.write("bad.json", "[1,2,3]");
  ASSERT_EQ(::symlink(good.c_str(), (dir / "link.json").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling.json").c_str()), 0);
  // The expected errors come from load_keypair itself, so this test does not pin their wording.
  auto load_error = [](const std::string& p) { return gateway::load_keypair(p).error(); };

  struct Case {
    std::string path;
    WalletStatus status;
  };
  const Case cases[] = {
      {good, {good, true, address, std::nullopt}},
      {dir / "link.json", {dir / "link.json", true, address, std::nullopt}},
      {bad, {bad, true, std::nullopt, load_error(bad)}},
      {dir.path(), {dir.path(), true, std::nullopt, load_error(dir.path())}},
      {dir / "missing.json", {dir / "missing.json", false, std::nullopt, std::nullopt}},
      {dir / "dangling.json", {dir / "dangling.json", false, std::nullopt, std::nullopt}},
      {"", {"", false, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(wallet_status(c.path), c.status) << c.path;
}

// Runs the whole command with fake systemctl and llama-server on PATH and a keypair at the default
// location under HOME. The answer is parsed with ordered_json so the report's key order can be
// checked.
TEST(EnvironmentTest, GetEnvironmentThroughTheDispatcher) {
  test::ScratchDir home, tools;
  test::ScopedEnv env("HOME", home.path());
  const std::string unit_query = tools / "unit-query";
  tools.script("systemctl", "echo \"$*\" > '" + unit_query + "'; echo MainPID=55");
  tools.script("llama-server", "exit 0");
  test::ScopedEnv path("PATH", test::path_with(tools.path()));
  const std::string address = make_keypair(home / ".config/solana/id.json");
  test::FakeAppHandle app;

  // A single successful answer holds the report text.
  const auto answers = test::call_task("get_environment", app);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].ok) << answers[0].text;
  const auto report = nlohmann::ordered_json::parse(answers[0].text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : report.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"appVersion", "ramGb", "models", "llamaServerPath", "lmStudio",
                                            "launchAgentActive", "wallet"}));
  const std::uint32_t ram = platform::installed_ram_gb();
  EXPECT_EQ(report["appVersion"], "0.2.0");
  EXPECT_EQ(report["ramGb"], ram);
  ASSERT_EQ(report["models"].size(), 4u) << "the stand-in's four model lines";
  EXPECT_EQ(report["models"][0]["wireId"], "llama-3.2-3b-instruct-q4");
  // fits is checked against the machine's installed RAM as the platform reports it.
  for (const auto& m : report["models"]) EXPECT_EQ(m["fits"], ram >= m["minRamGb"].get<std::uint32_t>());
  EXPECT_EQ(report["llamaServerPath"], tools / "llama-server");
  // A systemctl answer with a MainPID is read as the launch agent being active; the recorded query
  // shows which user unit is asked about.
  EXPECT_EQ(report["launchAgentActive"], true);
  EXPECT_EQ(test::read_file(unit_query), "--user show --property=MainPID example.tavo.node.service\n");
  EXPECT_EQ(report["wallet"].dump(),
            nlohmann::ordered_json({{"path", home / ".config/solana/id.json"}, {"exists", true},
                                    {"pubkey", address}, {"error", nullptr}}).dump());

  // Corrupt settings turn the whole answer into the load error, with the file, the decoder's
  // message, and its line and column.
  home.write(".tavo-node/app.json", "{\"parallel\": 2.0}");
  EXPECT_EQ(test::call_task("get_environment", app),
            std::vector<Answer>{failure(home / ".tavo-node/app.json" +
                                        " is corrupt: invalid type: floating point `2.0`, expected u32 at line 1 column 16")});
  // No event was emitted during either call.
  EXPECT_TRUE(app.events().empty()) << "nothing emitted";
}

// The settings come first: damaged, they are the answer, and the node program has not been run,
// whether it would have listed models, failed or been missing.
TEST(EnvironmentTest, DamagedSettingsEndTheReportBeforeTheNodeProgramRuns) {
  test::ScratchDir home, tools;
  test::ScopedEnv env("HOME", home.path());
  tools.script("systemctl", "exit 1");  // the report's other probes stay quick and local
  test::ScopedEnv path("PATH", test::path_with(tools.path()));
  const std::string settings = home / ".tavo-node/app.json";
  const std::string ran = home / "sidecar.pid";
  // Each fake node program first writes its pid to ran, so that file's existence shows whether it
  // was started.
  auto sidecar = [&](std::string steps) {
    process::Command c;
    c.program = std::string(TAVO_TEST_BIN_DIR) + "/fake_node";
    c.extra_env.push_back("FAKE_NODE_STEPS=pid " + ran + "\n" + steps);
    return Result<process::Command>(std::move(c));
  };
  struct Sidecar {
    const char* name;
    Result<process::Command> command;
  };
  // A node program that lists a model, one that exits with 3, and one that cannot be found, given
  // as an error in place of a command.
  const Sidecar sidecars[] = {
      {"lists a model", sidecar("out small-q4  (needs ~8GB RAM, ctx 8192)\nexit 0")},
      {"fails", sidecar("exit 3")},
      {"is missing", Err{"no tavo-node beside the application"}},
  };
  struct Damage {
    const char* name;
    std::function<void()> make;
  };
  // Two kinds of damage: a wrong type in the file, and a directory where the file belongs, so it
  // cannot be read as a file.
  const Damage damages[] = {
      {"corrupt", [&] { home.write(".tavo-node/app.json", "{\"parallel\": 2.0}"); }},
      {"unreadable", [&] { std::filesystem::create_directories(settings); }},
  };
  test::FakeAppHandle app;
  for (const auto& d : damages) {
    std::filesystem::remove_all(settings);
    d.make();
    // The expected answer is whatever load_config reports for the same damage.
    const auto fault = config::load_config();
    ASSERT_FALSE(fault.ok()) << d.name;
    for (const auto& s : sidecars) {
      SCOPED_TRACE(std::string(d.name) + " settings, a node program that " + s.name);
      // ran is removed before each case, so a leftover from an earlier case cannot pass for a run.
      std::filesystem::remove(ran);
      auto report = test::run_task(get_environment_with(app, s.command));
      EXPECT_EQ(report.ok() ? "a report" : report.error(), fault.error());
      EXPECT_FALSE(std::filesystem::exists(ran)) << "the node program ran";
    }
  }
  // The same node programs do run once the settings load.
  std::filesystem::remove_all(settings);
  // With no settings file the defaults load and the node program runs; fits depends on this
  // machine, so it is compared against the report's own ram_gb.
  auto listed = test::run_task(get_environment_with(app, sidecars[0].command));
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->models, (std::vector<ServableModel>{{"small-q4", 8, 8192, listed->ram_gb >= 8}}));
  EXPECT_TRUE(std::filesystem::exists(ran));
  auto failed = test::run_task(get_environment_with(app, sidecars[1].command));
  // A failing node program's exit code appears in the error once settings load.
  EXPECT_EQ(failed.ok() ? "a report" : failed.error(), "tavo-node models exited with code 3");
}

// The models step comes before the LM Studio probe: whichever way it ends the command, LM Studio
// has not been asked.
TEST(EnvironmentTest, FailedModelsCheckEndsTheReportBeforeLmStudioIsProbed) {
  test::ScratchDir home, tools;
  test::ScopedEnv env("HOME", home.path());
  tools.script("systemctl", "exit 1");
  test::ScopedEnv path("PATH", test::path_with(tools.path()));
  std::vector<std::unique_ptr<test::ScopedEnv>> no_proxy;  // the probe goes straight to the listener
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    no_proxy.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));

  auto fake_node = [](std::string steps) {
    process::Command c;
    c.program = std::string(TAVO_TEST_BIN_DIR) + "/fake_node";
    c.extra_env.push_back("FAKE_NODE_STEPS=" + steps);
    return Result<process::Command>(std::move(c));
  };
  process::Command absent;
  absent.program = tools / "no-such-program";
  struct Case {
    const char* name;
    Result<process::Command> sidecar;
    std::string message;
  };
  // Covers every way the models step can end without a report: a missing program, a failed spawn,
  // a non-zero exit even after printing a model, death by signal (shown as code ?), and output
  // with no qualifying line.
  const Case cases[] = {
      {"is missing", Err{"no tavo-node beside the application"},
       "sidecar missing: no tavo-node beside the application"},
      {"cannot be started", Result<process::Command>(absent),
       "cannot run tavo-node models: " + base::os_error_text(ENOENT)},
      {"exits with failure", fake_node("exit 3"), "tavo-node models exited with code 3"},
      {"lists a model, then fails", fake_node("out small-q4  (needs ~8GB RAM, ctx 8192)\nexit 1"),
       "tavo-node models exited with code 1"},
      {"is killed by a signal", fake_node("kill 9"), "tavo-node models exited with code ?"},
      {"prints nothing", fake_node("exit 0"), "sidecar returned no servable models"},
      {"prints no model line", fake_node("out Models this machine can serve:\nout m (needs ~8GB RAM, ctx 1)\nexit 0"),
       "sidecar returned no servable models"},
  };
  // A listener in LM Studio's place: it records the first line of every request and lists one
  // model, so a probe that reaches it shows in the report too.
  const std::string listing = R"({"data":[{"id":"lm-model"}]})";
  test::FakeAppHandle app;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("a node program that ") + c.name);
    // A fresh listener per case, so heads holds only this case's requests.
    test::LoopbackProxy lm(listing);
    auto report = test::run_task(get_environment_with(app, c.sidecar, lm.url()));
    EXPECT_EQ(report.ok() ? "a report" : report.error(), c.message);
    // Empty heads means the probe never reached the listener.
    EXPECT_EQ(lm.heads(), std::vector<std::string>{}) << "LM Studio was probed";
  }

  // Once the models check passes, the same listener is asked, once.
  test::LoopbackProxy lm(listing);
  auto listed = test::run_task(get_environment_with(app, fake_node("out small-q4  (needs ~8GB RAM, ctx 8192)\nexit 0"),
                                                    lm.url()));
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->lm_studio, (detect::LmStudioStatus{true, {"lm-model"}}));
  // Exactly one request was made: the model listing.
  EXPECT_EQ(lm.heads(), std::vector<std::string>{"GET /v1/models HTTP/1.1"});
}

}  // namespace
}  // namespace tavo::commands
