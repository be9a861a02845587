/*
 * Checks the dispatcher's error paths through call_inline: names that are not exactly a known
 * command, missing or mistyped argument keys, and keys a command does not read. Each test runs
 * under a scratch HOME and confirms afterwards that the settings and autostart files were not
 * written. That shows the error was returned before any command body ran.
 */
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include "support/call_recorder.h"
#include "support/scratch_dir.h"

namespace tavo::commands {
namespace {

using test::Answer;
using test::call_inline;
using test::failure;
using nlohmann::json;

// Matching is exact. A near name, a different case, surrounding spaces, a trailing newline, the
// empty name and punctuated names all get the not-found error for that same name.
TEST(DispatchTest, NamesOutsideTheFifteenAreNotFound) {
  test::ScratchDir home;
  test::ScopedEnv env("HOME", home.path());
  for (const char* name : {"get_stat", "get_statex", "GET_STATE", "get_state ", " get_state", "",
                           "set-config", "event|listen", "start_node\n"}) {
    EXPECT_EQ(call_inline(name), std::vector<Answer>{failure(command_not_found(name))}) << name;
  }
  // Pins the message wording, with the name in backticks.
  EXPECT_EQ(command_not_found("get_stat"), "command `get_stat` not found");
  // No settings file means the lookup failed before any command could load or save settings.
  EXPECT_FALSE(test::read_file(home / ".tavo-node/app.json")) << "nothing touched";
}

// Each row names a command, its arguments and the exact error expected. A missing key gives
// missing_argument; this includes a null arguments value and a similarly named key such as config.
// A present key of the wrong type gives invalid_argument with the decoder's message, and a nested
// missing field keeps the outer key cfg.
TEST(DispatchTest, ArgumentErrorsNameTheCommandTheKeyAndTheDecodersMessage) {
  test::ScratchDir home;
  test::ScopedEnv env("HOME", home.path());
  struct Case {
    const char* command;
    json args;
    std::string message;
  };
  const Case cases[] = {
      {"set_config", json::object(), missing_argument("set_config", "cfg")},
      {"set_config", json{{"config", json::object()}}, missing_argument("set_config", "cfg")},
      {"set_config", json(nullptr), missing_argument("set_config", "cfg")},
      {"set_config", json{{"cfg", 5}},
       invalid_argument("set_config", "cfg", "invalid type: integer `5`, expected struct AppConfig")},
      {"set_config", json{{"cfg", {{"parallel", -1}}}},
       invalid_argument("set_config", "cfg", "invalid value: integer `-1`, expected u32")},
      {"set_config", json{{"cfg", {{"backend", {{"kind", "byo"}}}}}},
       invalid_argument("set_config", "cfg", "missing field `url`")},
      {"open_external", json::object(), missing_argument("open_external", "url")},
      {"open_external", json{{"url", 443}},
       invalid_argument("open_external", "url", "invalid type: integer `443`, expected a string")},
      {"open_external", json{{"url", nullptr}},
       invalid_argument("open_external", "url", "invalid type: null, expected a string")},
      {"open_external", json{{"url", json::array({"https://x"})}},
       invalid_argument("open_external", "url", "invalid type: sequence, expected a string")},
      {"set_autostart", json::object(), missing_argument("set_autostart", "enabled")},
      {"set_autostart", json{{"enabled", "true"}},
       invalid_argument("set_autostart", "enabled", "invalid type: string \"true\", expected a boolean")},
      {"set_autostart", json{{"enabled", 1}},
       invalid_argument("set_autostart", "enabled", "invalid type: integer `1`, expected a boolean")},
      {"set_autostart", json{{"enabled", 1.5}},
       invalid_argument("set_autostart", "enabled", "invalid type: floating point `1.5`, expected a boolean")},
  };
  // The whole answer list is compared, so the command must answer exactly once, and with that
  // failure.
  for (const auto& c : cases) {
    EXPECT_EQ(call_inline(c.command, c.args), std::vector<Answer>{failure(c.message)}) << c.args.dump();
  }
  // Pins both message formats that the table builds its expectations with.
  EXPECT_EQ(missing_argument("set_config", "cfg"), "command `set_config` is missing its argument `cfg`");
  EXPECT_EQ(invalid_argument("open_external", "url", "m"), "invalid argument `url` of command `open_external`: m");
  // Neither file exists afterwards, so no command body ran for any row.
  EXPECT_FALSE(test::read_file(home / ".tavo-node/app.json")) << "no body ran";
  EXPECT_FALSE(test::read_file(home / ".config/autostart/TAVO Node.desktop"));
}

// get_autostart reads no arguments, so keys belonging to other commands, even ones with wrong
// types, do not make it fail.
TEST(DispatchTest, UnusedKeysAreIgnored) {
  test::ScratchDir home;
  test::ScopedEnv env("HOME", home.path());
  // Under an empty HOME there is no entry, so the answer is false.
  EXPECT_EQ(call_inline("get_autostart", json{{"enabled", "not a boolean"}, {"cfg", 1}}),
            std::vector<Answer>{test::success("false")});
}

}  // namespace
}  // namespace tavo::commands
