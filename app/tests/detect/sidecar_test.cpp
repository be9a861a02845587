/*
 * Tests the tavo-node sidecar helpers. parse_model_line reads one "id  (needs ~NGB RAM, ctx N)"
 * line, marking the model servable when the given RAM in GB covers the need. parse_model_lines
 * applies it to every line of an output. run_sidecar_with returns standard output on exit code 0,
 * or a message naming the command and its arguments. Cases drive the fake_node program through
 * steps in FAKE_NODE_STEPS, and use the bundled program for models and wallet.
 */
#include "detect/sidecar.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/run_task.h"
#include "support/scratch_dir.h"

namespace tavo::detect {
namespace {

TEST(ParseModelLine, ReadsTheFormAndSkipsEverythingElse) {
  using M = std::optional<ServableModel>;
  // ram is the machine's RAM in GB; want is the parsed model, or nothing for a rejected line.
  struct Case {
    std::string line;
    std::uint32_t ram;
    M want;
  };
  // Worked cases: a need of 8GB fits 8GB of RAM but not 7. The need must fit in 32 bits, so
  // 4294967295 parses and 4294967296 is rejected, as are decimals, a minus sign, trailing text and
  // a trailing carriage return.
  const Case cases[] = {
      {"qwen2.5-7b  (needs ~8GB RAM, ctx 32768)", 8, ServableModel{"qwen2.5-7b", 8, 32768, true}},
      {"qwen2.5-7b  (needs ~8GB RAM, ctx 32768)", 7, ServableModel{"qwen2.5-7b", 8, 32768, false}},
      {"  padded id \t  (needs ~ +16 GB RAM, ctx  4096 )", 64, ServableModel{"padded id", 16, 4096, true}},
      {"  (needs ~0GB RAM, ctx 0)", 0, ServableModel{"", 0, 0, true}},  // an empty id is still a line
      {"big  (needs ~4294967295GB RAM, ctx 1)", 4, ServableModel{"big", 4294967295u, 1, false}},
      {"m  (needs ~4294967296GB RAM, ctx 1)", 4, M{}},
      {"m  (needs ~8.5GB RAM, ctx 1)", 4, M{}},
      {"m  (needs ~-8GB RAM, ctx 1)", 4, M{}},
      {"m  (needs ~GB RAM, ctx 1)", 4, M{}},
      {"m  (needs ~8GB RAM, ctx 1) extra", 4, M{}},
      {"m  (needs ~8GB RAM, ctx 1", 4, M{}},
      {"m (needs ~8GB RAM, ctx 1)", 4, M{}},              // one space before the parenthesis
      {"m  (needs ~8GB RAM, ctx )", 4, M{}},
      {"m  (needs ~8GB RAM, ctx 1)\r", 4, M{}},
      {"Models this machine can serve:", 4, M{}},
      {"a  (needs ~1GB RAM, ctx 2)  (needs ~3GB RAM, ctx 4)", 4, M{}},  // the first occurrence decides
      {"m  (needs ~\xC2\xA0" "8GB RAM, ctx 9\xE2\x80\x83)", 8, ServableModel{"m", 8, 9, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_model_line(c.line, c.ram), c.want) << c.line;
}

TEST(ParseModelLines, SplitsAtLineFeedsDroppingCarriageReturnsAndEmptyLines) {
  // Unlike parse_model_line, this drops a carriage return before the line feed. With 16GB, a (4GB)
  // fits and b (48GB) does not.
  const std::string output =
      "Models this machine can serve:\n\n"
      "a  (needs ~4GB RAM, ctx 8192)\r\n\n"
      "b  (needs ~48GB RAM, ctx 131072)\n\n"
      "c  (needs ~1GB RAM, ctx 1)";  // a last line without a line feed counts
  const std::vector<ServableModel> want = {
      {"a", 4, 8192, true}, {"b", 48, 131072, false}, {"c", 1, 1, true}};
  EXPECT_EQ(parse_model_lines(output, 16), want);
}

process::Command fake(std::string steps) {
  return process::Command{std::string(TAVO_TEST_BIN_DIR) + "/fake_node", {}, {"FAKE_NODE_STEPS=" + std::move(steps)}};
}

Result<std::string> run(std::string steps, std::vector<std::string> args) {
  return test::run_task(run_sidecar_with(fake(std::move(steps)), std::move(args)));
}

TEST(RunSidecar, AnswersStandardOutputOrTheMessageOfTheFailure) {
  struct Case {
    std::string steps;
    std::vector<std::string> args;
    bool ok;
    std::string text;
  };
  // Standard error never reaches the result. Any nonzero exit fails even after output, a kill
  // reports "?" as the code, and arguments are joined by single spaces, unquoted.
  const Case cases[] = {
      {"out header\nerr noise\nout a  (needs ~8GB RAM, ctx 1)\nexit 0", {"models"}, true,
       "header\n\na  (needs ~8GB RAM, ctx 1)\n\n"},
      {"outraw no terminator\nexit 0", {"models"}, true, "no terminator\n"},
      {"outraw crlf\\r\\n\nexit 0", {"models"}, true, "crlf\r\n\n"},
      {"err only errors\nexit 0", {"models"}, true, ""},
      {"out bad \\xFF byte\nexit 0", {"models"}, true, "bad \xEF\xBF\xBD byte\n\n"},
      {"out a  (needs ~8GB RAM, ctx 1)\nexit 2", {"models"}, false, "tavo-node models exited with code 2"},
      {"out partial\nkill 9", {"models"}, false, "tavo-node models exited with code ?"},
      {"exit 1", {"wallet", "--keypair", "/tmp/with space/id.json"}, false,
       "tavo-node wallet --keypair /tmp/with space/id.json exited with code 1"},
  };
  for (const auto& c : cases) {
    auto r = run(c.steps, c.args);
    ASSERT_EQ(r.ok(), c.ok) << c.steps << " -> " << (r.ok() ? *r : r.error());
    EXPECT_EQ(r.ok() ? *r : r.error(), c.text) << c.steps;
  }
}

TEST(RunSidecar, ProgramThatCannotBeLocatedOrStarted) {
  // A failure to locate the program is prefixed "sidecar missing: ". A failure to start names the
  // command and arguments, plus the OS error text and number.
  auto missing = test::run_task(run_sidecar_with(Err{"no folder"}, {"models"}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "sidecar missing: no folder");

  auto absent = test::run_task(run_sidecar_with(process::Command{"/nonexistent/tavo-node", {}, {}}, {"wallet", "--keypair", "a b"}));
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), "cannot run tavo-node wallet --keypair a b: No such file or directory (os error 2)");
}

TEST(RunSidecar, TheBundledStandInAnswersModelsAndWallet) {
  auto models = test::run_task(run_sidecar({"models"}));
  ASSERT_TRUE(models.ok()) << models.error();
  EXPECT_GE(parse_model_lines(*models, 1024).size(), 2u);

  test::ScratchDir dir;
  const std::string keypair = dir / "keys/id.json";
  auto first = test::run_task(run_sidecar({"wallet", "--keypair", keypair}));
  ASSERT_TRUE(first.ok()) << first.error();
  struct stat st;
  ASSERT_EQ(::stat(keypair.c_str(), &st), 0);
  // The new keypair file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto again = test::run_task(run_sidecar({"wallet", "--keypair", keypair}));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);  // the existing keypair is read, not replaced
  // The output's first line is the address, checked for length and characters.
  const std::string address = first->substr(0, first->find('\n'));
  EXPECT_GE(address.size(), 32u);
  EXPECT_EQ(address.find_first_not_of("123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"), std::string::npos);
}

}  // namespace
}  // namespace tavo::detect
