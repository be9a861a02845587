/*
 * Tests get_config and set_config through call_inline with HOME set to a scratch folder, so the
 * settings file lives under home/.tavo-node/app.json. The SettingsHome fixture's store saves a
 * record with save_config, and stored loads it back. The tests cover the compact JSON answer,
 * validation that leaves the file untouched, whole-record replacement, and which knownNodeId wins
 * when the page and the file disagree.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "support/call_recorder.h"
#include "support/scratch_dir.h"

namespace tavo::commands {
namespace {

using test::Answer;
using test::call_inline;
using test::failure;
using test::success;
using nlohmann::json;

struct SettingsHome : ::testing::Test {
  test::ScratchDir home;
  test::ScopedEnv env{"HOME", home.path()};
  std::string settings = home / ".tavo-node/app.json";

  void store(const config::AppConfig& cfg) { ASSERT_TRUE(config::save_config(cfg).ok()); }
  config::AppConfig stored() {
    auto cfg = config::load_config();
    EXPECT_TRUE(cfg.ok()) << cfg.error();
    // After a load failure, which EXPECT_TRUE has already recorded, a default record is returned
    // so the comparisons that follow can still run.
    return cfg.ok() ? *cfg : config::AppConfig{};
  }
};

TEST_F(SettingsHome, GetConfigAnswersTheCompactRecord) {
  const std::string defaults = config::write_config_json(config::default_config(), tavo::json::Layout::Compact);
  EXPECT_EQ(call_inline("get_config"), std::vector<Answer>{success(defaults)});
  EXPECT_EQ(defaults.find(' '), std::string::npos);
  // rfind with start position 0 is a prefix test: it returns 0 only when defaults begins with this
  // text.
  EXPECT_EQ(defaults.rfind("{\"onboarded\":false,\"walletBackedUp\":false,\"model\":null,\"backend\":{\"kind\":\"auto\"},", 0), 0u);
  EXPECT_FALSE(test::read_file(settings)) << "the defaults are not written back";

  // An empty file is corrupt, not missing, so get_config answers the parse fault with the path and
  // position instead of falling back to defaults.
  home.write(".tavo-node/app.json", "");
  EXPECT_EQ(call_inline("get_config"),
            std::vector<Answer>{failure(settings + " is corrupt: EOF while parsing a value at line 1 column 0")});
}

TEST_F(SettingsHome, SetConfigValidatesThenSavesWithoutTouchingTheFileOnFailure) {
  // An empty object fills every key with its default, so the stored record equals default_config.
  EXPECT_EQ(call_inline("set_config", json{{"cfg", json::object()}}), std::vector<Answer>{success("null")});
  EXPECT_EQ(stored(), config::default_config());

  auto cfg = config::default_config();
  cfg.model = "m1";
  store(cfg);
  // The file's bytes are taken before the failing saves, and each rejected case must leave them
  // identical.
  const auto before = test::read_file(settings);
  struct Case {
    json cfg;
    const char* message;
  };
  const Case cases[] = {
      {{{"parallel", 0}}, "parallel must be between 1 and 64"},
      {{{"gateway", "https://gw.example"}}, "gateway must be a ws:// or wss:// origin"},
      {{{"keypairPath", "   "}}, "keypair path must not be empty"},
      {{{"backend", {{"kind", "byo"}, {"url", "127.0.0.1:1234"}}}}, "BYO upstream must be an http(s) URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call_inline("set_config", json{{"cfg", c.cfg}}), std::vector<Answer>{failure(c.message)});
    EXPECT_EQ(test::read_file(settings), before) << c.message;
  }

  // Keys missing from the page fall back to defaults, and an unknown key such as extra is dropped
  // rather than refused.
  EXPECT_EQ(call_inline("set_config", json{{"cfg", {{"parallel", 64}, {"onboarded", true}, {"extra", 1}}}}),
            std::vector<Answer>{success("null")});
  auto expected = config::default_config();
  expected.parallel = 64;
  expected.onboarded = true;
  EXPECT_EQ(stored(), expected) << "the whole record replaces the file; missing keys are defaults";
}

TEST_F(SettingsHome, SetConfigKeepsTheNodeIdTheFileHoldsAtSaveTime) {
  struct Case {
    const char* name;
    std::optional<std::string> file_text;   // nullopt: no settings file
    json page_id;
    std::optional<std::string> saved_id;
  };
  const auto with_id = [](const char* id) {
    auto cfg = config::default_config();
    cfg.known_node_id = id;
    return config::write_config_json(cfg, tavo::json::Layout::Pretty);
  };
  // The id in the file at save time wins whenever the file holds one. The page's id is saved only
  // when the file has none, is absent, or cannot be parsed. For example, with n_new in the file
  // and n_old on the page, n_new is saved.
  const Case cases[] = {
      {"node runtime stored a newer id", with_id("n_new"), "n_old", "n_new"},
      {"page had none yet", with_id("n_new"), nullptr, "n_new"},
      {"file has none", std::string("{}"), "n_page", "n_page"},
      {"no file", std::nullopt, "n_page", "n_page"},
      {"no file, no id", std::nullopt, nullptr, std::nullopt},
      {"file cannot be read", std::string("{\"knownNodeId\": \"n_file\""), "n_page", "n_page"},
  };
  for (const auto& c : cases) {
    // Each case starts from no settings file, so the previous case's save cannot leak into the
    // next one.
    std::filesystem::remove(settings);
    if (c.file_text) home.write(".tavo-node/app.json", *c.file_text);
    // The page is the compact default record as JSON, with knownNodeId set from page_id (null for
    // nullptr) and model overridden.
    const json cfg = json::parse(config::write_config_json(config::default_config(), tavo::json::Layout::Compact));
    json page = cfg;
    page["knownNodeId"] = c.page_id;
    page["model"] = "chosen";
    EXPECT_EQ(call_inline("set_config", json{{"cfg", page}}), std::vector<Answer>{success("null")}) << c.name;
    const auto saved = stored();
    EXPECT_EQ(saved.known_node_id, c.saved_id) << c.name;
    EXPECT_EQ(saved.model, "chosen") << c.name << ": the page's other keys are saved";
  }
}

}  // namespace
}  // namespace tavo::commands
