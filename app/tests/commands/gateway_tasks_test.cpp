/*
 * Runs the wallet and earnings tasks through test::call_task with HOME set to a scratch folder. It
 * checks that each task's answer passes on the body's value, or the keypair loader's error,
 * unchanged.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "gateway/keypair.h"
#include "process/tool_run.h"
#include "support/call_recorder.h"
#include "support/scratch_dir.h"

namespace tavo::commands {
namespace {

using test::Answer;

TEST(GatewayTasksTest, AnswerTheBodysValueOrMessageUnchanged) {
  test::ScratchDir home;
  test::ScopedEnv env("HOME", home.path());
  test::FakeAppHandle app;

  // The stand-in node program creates the keypair and prints its address.
  const auto wallet = test::call_task("ensure_wallet", app);
  ASSERT_EQ(wallet.size(), 1u);
  ASSERT_TRUE(wallet[0].ok) << wallet[0].text;
  const auto keypair = gateway::load_keypair(config::default_config().keypair_path);
  ASSERT_TRUE(keypair.ok()) << keypair.error();
  // ensure_wallet answers one success whose text must equal the address read back from the default
  // keypair path.
  EXPECT_EQ(wallet[0].text, "\"" + keypair->address() + "\"") << "a JSON string";

  auto cfg = config::default_config();
  cfg.keypair_path = home / "no-such-keypair.json";
  // With the saved config pointing at a missing keypair file, both earnings tasks must fail with
  // exactly the message that load_keypair gives for that path.
  ASSERT_TRUE(config::save_config(cfg).ok());
  const std::string keypair_message = gateway::load_keypair(cfg.keypair_path).error();
  for (const char* command : {"fetch_earnings", "claim_earnings"}) {
    EXPECT_EQ(test::call_task(command, app), std::vector<Answer>{test::failure(keypair_message)}) << command;
  }
}

}  // namespace
}  // namespace tavo::commands
