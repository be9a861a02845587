/*
 * Tests how settings are read, checked and written. load_config reads home/.tavo-node/app.json,
 * read_config_text and read_config_value turn text or parsed JSON into an AppConfig, and
 * validate_config, save_config and settings_path are also covered. The TempHome fixture points
 * HOME at a fresh mkdtemp folder for each test and removes it afterwards, so paths derived from
 * HOME, such as the default keypair path, land inside it. Most tests are tables of input text
 * paired with the exact fault text expected, including its 1-based line and column. expect_faults
 * checks each row through the text reader and, when flagged, through the value reader as well.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include <cstdlib>

#include "base/files.h"
#include "config/config.h"

namespace tavo::config {
namespace {

namespace fs = std::filesystem;

// Each test gets its own HOME, so loads and saves never touch the settings file of the user
// running the tests; setenv overwrites any earlier HOME.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavo-config-XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place and creates a folder under that unique name.
    home_ = mkdtemp(tmpl);
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(home_); }
  void write_file(const std::string& text) {
    fs::create_directories(home_ + "/.tavo-node");
    // Binary mode keeps every byte as given, including control characters and invalid UTF-8, so
    // the reader sees exactly the test text.
    std::ofstream(home_ + "/.tavo-node/app.json", std::ios::binary) << text;
  }
  std::string read_file() {
    std::ifstream in(home_ + "/.tavo-node/app.json", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string path() const { return home_ + "/.tavo-node/app.json"; }
  std::string home_;
};

// With no file, load_config answers the defaults without creating one, and the keypair path is
// built from HOME.
TEST_F(TempHome, MissingFileGivesDefaultsAndWritesNothing) {
  auto cfg = load_config();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(*cfg, default_config());
  EXPECT_EQ(cfg->keypair_path, home_ + "/.config/solana/id.json");
  EXPECT_EQ(cfg->gateway, default_gateway());
  EXPECT_TRUE(default_gateway().starts_with("wss://"));
  EXPECT_FALSE(fs::exists(path()));
}

TEST_F(TempHome, LoadFaultsNameThePathAndPosition) {
  // Each message is the parser's fault text followed by the position of the byte at fault;
  // load_config prefixes the path and " is corrupt: ". For example, in {"parallel":-1} the fault
  // is at column 14, the value's last digit. The empty text reports column 0 because no byte was
  // read.
  const struct { const char* text; std::string message; } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"parallel\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {"{\"parallel\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {"{\"parallel\":null}", "invalid type: null, expected u32 at line 1 column 16"},
      {"{\"parallel\":2.0}", "invalid type: floating point `2.0`, expected u32 at line 1 column 15"},
      {"{\"parallel\":1e3}", "invalid type: floating point `1000.0`, expected u32 at line 1 column 15"},
      {"{\"gateway\":null}", "invalid type: null, expected a string at line 1 column 15"},
      {"{\"onboarded\":1}", "invalid type: integer `1`, expected a boolean at line 1 column 14"},
      {"{\"onboarded\":tru}", "expected ident at line 1 column 17"},
      {"{\"model\":\"a\",\"model\":\"b\"}", "duplicate field `model` at line 1 column 20"},
      {"{\"model\":\"a\",\n  \"model\" : \"b\"}", "duplicate field `model` at line 2 column 9"},
      {"{\"model\":5}", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {"[1]", "invalid type: integer `1`, expected a boolean at line 1 column 2"},
      {"[false,false,null,{\"kind\":\"auto\"},\"wss://x\",\"k\",2,null,1]", "trailing characters at line 1 column 56"},
      {"[false,false,null,{\"kind\":\"auto\"},\"wss://x\",\"k\",2,null, ", "EOF while parsing a value at line 1 column 56"},
      {"\"x\"", "invalid type: string \"x\", expected struct AppConfig at line 1 column 3"},
      {"{\"onboarded\":true}x", "trailing characters at line 1 column 19"},
      {"{\"backend\":null}", "invalid type: null, expected internally tagged enum Backend at line 1 column 15"},
      {"{\"backend\":\"auto\"}", "invalid type: string \"auto\", expected internally tagged enum Backend at line 1 column 17"},
      {"{\"backend\":{}}", "missing field `kind` at line 1 column 13"},
      {"{\"backend\":[]}", "missing field `kind` at line 1 column 13"},
      {"{\"backend\":{\"kind\":\"byo\"}}", "missing field `url` at line 1 column 25"},
      {"{\"backend\":{\"kind\":\"byo\"} }", "missing field `url` at line 1 column 25"},
      {"{\"backend\":{\"kind\":\"Auto\"}}", "unknown variant `Auto`, expected one of `auto`, `managed`, `byo` at line 1 column 25"},
      {"{\"backend\":{\"kind\":1}}", "invalid type: integer `1`, expected variant identifier at line 1 column 20"},
      {"{\"backend\":{\"kind\":\"auto\",\"kind\":\"auto\"}}", "duplicate field `kind` at line 1 column 32"},
      {"{\"backend\":{\"kind\":\"byo\",\"url\":1}}", "invalid type: integer `1`, expected a string at line 1 column 32"},
      {"{\"backend\":{\"kind\":\"byo\",\"url\":\"a\",\"url\":\"b\"}}", "duplicate field `url` at line 1 column 40"},
      {"{\"backend\":{\"kind\":\"byo\",\"url\":\"a\",\"localId\":false}}", "invalid type: boolean `false`, expected a string at line 1 column 50"},
      // A member held before the kind is judged when the kind is read, before anything after it.
      {"{\"backend\":{\"url\":1,\"kind\":\"byo\",\"localId\":2}}", "invalid type: integer `1`, expected a string at line 1 column 32"},
      {"{\"backend\":{\"url\":1,\"kind\":\"byo\",\"url\":\"h\"}}", "invalid type: integer `1`, expected a string at line 1 column 32"},
      {"{\"backend\":{\"localId\":7,\"kind\":\"byo\",\"url\":false}}", "invalid type: integer `7`, expected a string at line 1 column 36"},
      {"{\"backend\":[\"byo\"]}", "invalid length 0, expected struct variant Backend::Byo with 2 elements at line 1 column 18"},
      {"{\"backend\":[\"byo\",\"u\"]}", "invalid length 1, expected struct variant Backend::Byo with 2 elements at line 1 column 22"},
      {"{\"backend\":[\"byo\",\"u\",null,3]}", "invalid length 3, expected 2 elements in sequence at line 1 column 29"},
      {"{\"backend\":[\"auto\",3]}", "invalid length 1, expected 0 elements in sequence at line 1 column 21"},
  };
  // The array rows read the record by position in field order. Eight elements fill it, so a ninth
  // is trailing characters at column 56, while a shorter array leaves the remaining fields at
  // their defaults.
  for (const auto& c : cases) {
    write_file(c.text);
    auto cfg = load_config();
    ASSERT_FALSE(cfg.ok()) << c.text;
    EXPECT_EQ(cfg.error(), path() + " is corrupt: " + c.message) << c.text;
  }
}

// A settings text, the fault it reads as, and where; `value` when the same text, parsed first,
// reads through read_config_value to the same fault without its position.
struct FaultRow {
  std::string text;
  std::string fault;
  std::string at;  // "line {} column {}"
  // Left false where parsing first would lose or reject what the row tests, such as truncated
  // text, duplicate keys or integers beyond 64 bits.
  bool value = false;
};

// A flagged row must give the same fault from parsed JSON as from text, only without the " at line
// … column …" suffix, because parsed values carry no positions.
void expect_faults(const std::vector<FaultRow>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto cfg = read_config_text(row.text);
    ASSERT_FALSE(cfg.ok());
    EXPECT_EQ(cfg.error(), row.fault + " at " + row.at);
    if (!row.value) continue;
    auto parsed = read_config_value(nlohmann::json::parse(row.text));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), row.fault);
  }
}

// A value of the wrong container type is blamed on its opening bracket, not its end. For example,
// in {"model":[]} the '[' is column 10.
TEST(ReadingRules, AContainerOfTheWrongTypeIsAtFaultAtItsOpeningBracket) {
  expect_faults({
      {R"({"model":[]})", "invalid type: sequence, expected a string", "line 1 column 10", true},
      {R"({"onboarded":{"a":1}})", "invalid type: map, expected a boolean", "line 1 column 14", true},
      {"{\"parallel\":\n  [1]}", "invalid type: sequence, expected u32", "line 2 column 3", true},
      {R"({"backend":{"kind":{}}})", "invalid type: map, expected variant identifier", "line 1 column 20", true},
      {R"({"backend":{"kind":"byo","url":[]}})", "invalid type: sequence, expected a string", "line 1 column 32", true},
      {R"({"backend":["byo",{}]})", "invalid type: map, expected a string", "line 1 column 19", true},
  });
}

// Faults known only when an object or array closes, such as a missing field or a wrong length,
// point at the closing bracket; whitespace or new lines after it do not move them. A duplicate key
// points at its own closing quote, column 20 for the second "model", before any colon.
TEST(ReadingRules, FaultsFoundAtTheEndLieOnTheLastByteThatBelongsToIt) {
  expect_faults({
      {R"({"backend":{"kind":"byo"}})", "missing field `url`", "line 1 column 25", true},
      {"{\"backend\":{\"kind\":\"byo\"}\n }", "missing field `url`", "line 1 column 25", true},
      {R"({"backend":{ }})", "missing field `kind`", "line 1 column 14", true},
      {"{\"model\":\"a\",\"model\"\n", "duplicate field `model`", "line 1 column 20"},
      {"{\"model\":\"a\",\"model\"  :", "duplicate field `model`", "line 1 column 20"},
      {"{\"backend\":[\"byo\",\"u\"]\n}", "invalid length 1, expected struct variant Backend::Byo with 2 elements",
       "line 1 column 22", true},
      {R"({"backend":["managed",1,2] })", "invalid length 2, expected 0 elements in sequence", "line 1 column 26", true},
  });
}

// Backend members before the kind are held aside; once the kind is read they are judged in the
// order they came, on the kind's last byte, and their first fault ends the read there.
TEST(ReadingRules, HeldBackendMembersAreJudgedWhenTheKindIsRead) {
  // When several held members are wrong, the first in the text is reported, at the closing quote
  // of the kind's value. In the third row localId 7 beats url 1, at column 44, where "byo" ends.
  expect_faults({
      {R"({"backend":{"url":1,"kind":"byo"}  })", "invalid type: integer `1`, expected a string", "line 1 column 32", true},
      {R"({"backend":{"localId":7,"url":"u","kind":"byo"}})", "invalid type: integer `7`, expected a string",
       "line 1 column 46", true},
      {R"({"backend":{"localId":7,"url":1,"kind":"byo"}})", "invalid type: integer `7`, expected a string",
       "line 1 column 44"},
      {R"({"backend":{"url":"a","url":"b","kind":"byo"} })", "duplicate field `url`", "line 1 column 44"},
      {R"({"backend":{"url":1,"url":"b","kind":"byo"}})", "invalid type: integer `1`, expected a string",
       "line 1 column 42"},
      // Before anything after the kind: a duplicate, a second kind, a syntax fault, the missing end.
      {R"({"backend":{"url":"a","kind":"byo","url":"b"}})", "duplicate field `url`", "line 1 column 40"},
      {R"({"backend":{"localId":null,"kind":"byo","localId":"x"}})", "duplicate field `localId`", "line 1 column 49"},
      {R"({"backend":{"url":[],"kind":"byo","kind":"auto"}})", "invalid type: sequence, expected a string",
       "line 1 column 33"},
      {R"({"backend":{"url":1,"kind":"byo","x":tru}})", "invalid type: integer `1`, expected a string", "line 1 column 32"},
      {R"({"backend":{"url":1,"kind":"byo")", "invalid type: integer `1`, expected a string", "line 1 column 32"},
      // After the kind, at the member itself.
      {R"({"backend":{"kind":"byo","localId":7,"url":"u"}})", "invalid type: integer `7`, expected a string",
       "line 1 column 36", true},
  });
  // Another kind ignores what was held.
  EXPECT_TRUE(read_config_text(R"({"backend":{"url":1,"localId":[],"kind":"managed","url":2}})").ok());
}

TEST(ReadingRules, ALineFeedAtFaultBelongsToTheLineItEnds) {
  expect_faults({
      {"{\"model\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string", "line 1 column 12"},
      {"{\"x\":\"\n\"}", "control character (\\u0000-\\u001F) found while parsing a string", "line 1 column 7"},
      {"\n\n{\"model\":\"\n", "control character (\\u0000-\\u001F) found while parsing a string", "line 3 column 11"},
      // Column 0 is for a text that ends at the start of a line.
      {"{\"model\":\"a\",\n", "EOF while parsing a value", "line 2 column 0"},
      {"{\"model\"\n:\n", "EOF while parsing a value", "line 3 column 0"},
  });
}

// Strings under unknown keys are skipped yet still scanned byte by byte, and the fault points at
// the control byte itself. For example, the \x01 after {"x":" is column 7.
TEST(ReadingRules, AControlCharacterInASkippedStringIsAtFaultAtItsOwnByte) {
  expect_faults({
      {"{\"x\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string", "line 1 column 7"},
      {"{\"x\":[\"a\",\"b\x1f\"]}", "control character (\\u0000-\\u001F) found while parsing a string", "line 1 column 13"},
      {"{\"x\":{\"k\x02\":1}}", "control character (\\u0000-\\u001F) found while parsing a string", "line 1 column 9"},
      {"{\"backend\":{\"kind\":\"auto\",\"note\":\"\x02\"}}",
       "control character (\\u0000-\\u001F) found while parsing a string", "line 1 column 35"},
  });
}

// The fault quotes the integer exactly as written, however long, so range checks work on the
// digits rather than on a value squeezed into 64 bits. digits400 is 1 followed by 399 zeros; after
// the 12 bytes of {"parallel": its last digit is column 412.
TEST(ReadingRules, AnIntegerIsAnIntegerAtAnySize) {
  const std::string digits400 = "1" + std::string(399, '0');
  // Parsed values hold integers up to 64 bits; beyond that the parser gives a double, so the big
  // rows are text only.
  expect_faults({
      {R"({"parallel":18446744073709551616})", "invalid value: integer `18446744073709551616`, expected u32",
       "line 1 column 32"},
      {R"({"parallel":)" + digits400 + "}", "invalid value: integer `" + digits400 + "`, expected u32", "line 1 column 412"},
      {R"({"parallel":-18446744073709551616})", "invalid value: integer `-18446744073709551616`, expected u32",
       "line 1 column 33"},
      {R"({"parallel":-9223372036854775809})", "invalid value: integer `-9223372036854775809`, expected u32",
       "line 1 column 32"},
      {R"({"model":18446744073709551616})", "invalid type: integer `18446744073709551616`, expected a string",
       "line 1 column 29"},
      {R"({"parallel":-9223372036854775808})", "invalid value: integer `-9223372036854775808`, expected u32",
       "line 1 column 32", true},
      {R"({"onboarded":-0})", "invalid type: integer `0`, expected a boolean", "line 1 column 15", true},
      {R"({"parallel":-0.0})", "invalid type: floating point `-0.0`, expected u32", "line 1 column 16", true},
  });
  // -0 is the integer 0: it reads, and validation refuses it.
  for (auto cfg : {read_config_text(R"({"parallel":-0})"), read_config_value(nlohmann::json::parse(R"({"parallel":-0})"))}) {
    ASSERT_TRUE(cfg.ok()) << cfg.error();
    EXPECT_EQ(cfg->parallel, 0u);
    // -0 reads as the integer 0 through both readers, and only validation refuses it, since 0 is
    // outside 1 to 64.
    EXPECT_EQ(validate_config(*cfg).error(), "parallel must be between 1 and 64");
  }
}

// A number with a fraction or exponent becomes the nearest double, quoted in its shortest
// round-trip form. 1.000…203125 is exactly halfway between 1.0 and the next double and rounds to
// even, giving 1.0, while …203126 rounds up to 1.0000000000000002. 1e-400 underflows to 0.0, and
// anything past the largest double is out of range.
TEST(ReadingRules, ANumberWithAFractionIsTheNearestDoubleNamedShortest) {
  expect_faults({
      {R"({"parallel":0.333333333333333333333})", "invalid type: floating point `0.3333333333333333`, expected u32",
       "line 1 column 35", true},
      {R"({"parallel":1.00000000000000011102230246251565404236316680908203125})",
       "invalid type: floating point `1.0`, expected u32", "line 1 column 67", true},
      {R"({"parallel":1.00000000000000011102230246251565404236316680908203126})",
       "invalid type: floating point `1.0000000000000002`, expected u32", "line 1 column 67", true},
      {R"({"parallel":2.2250738585072011e-308})", "invalid type: floating point `2.225073858507201e-308`, expected u32",
       "line 1 column 35", true},
      {R"({"parallel":4.9e-324})", "invalid type: floating point `5e-324`, expected u32", "line 1 column 20", true},
      {R"({"parallel":1e-400})", "invalid type: floating point `0.0`, expected u32", "line 1 column 18"},
      {R"({"parallel":1.7976931348623157e308})", "invalid type: floating point `1.7976931348623157e308`, expected u32",
       "line 1 column 34", true},
      {R"({"parallel":1.7976931348623159e308})", "number out of range", "line 1 column 34"},
      {R"({"parallel":184467440737095516161e-1})", "invalid type: floating point `1.8446744073709552e19`, expected u32",
       "line 1 column 36", true},
  });
}

// Values under unknown keys are skipped but obey the same depth, syntax, escape and number rules
// as values that are read.
TEST(ReadingRules, ASkippedValueObeysEveryRuleOfARead) {
  // The record is one level; 126 more inside a skipped key make 127.
  const std::string deep(126, '['), undeep(126, ']');
  // This text sits exactly at the depth limit and reads. In the first fault row the extra bracket
  // puts the 128th level's '[' at column 132, where the fault is reported.
  EXPECT_TRUE(read_config_text("{\"x\":" + deep + undeep + "}").ok());
  expect_faults({
      {"{\"x\":[" + deep + undeep + "]}", "recursion limit exceeded", "line 1 column 132"},
      {"{\"backend\":{\"kind\":\"auto\",\"x\":{\"y\":" + deep + undeep + "}}}", "recursion limit exceeded",
       "line 1 column 160"},
      {R"({"x":[1,]})", "trailing comma", "line 1 column 9"},
      {R"({"x":{"a":1,}})", "trailing comma", "line 1 column 13"},
      {R"({"x":"\uDC00"})", "lone leading surrogate in hex escape", "line 1 column 12"},
      {R"({"x":"\uD800"})", "unexpected end of hex escape", "line 1 column 13"},
      {R"({"x":["\uD800\u0041"]})", "lone leading surrogate in hex escape", "line 1 column 19"},
      {R"({"x":"\u12x4"})", "invalid escape", "line 1 column 11"},
      {R"({"x":1e400})", "number out of range", "line 1 column 10"},
      {R"({"x":[-1.8e308]})", "number out of range", "line 1 column 14"},
      {R"({"backend":{"kind":"managed","x":1e400}})", "number out of range", "line 1 column 38"},
      {R"({"x":-)", "EOF while parsing a value", "line 1 column 6"},
      {R"({"x":1.)", "EOF while parsing a value", "line 1 column 7"},
      {R"({"x":{"a":1,)", "EOF while parsing a value", "line 1 column 12"},
  });
  // Tiny numbers are zero, not out of range.
  EXPECT_TRUE(read_config_text(R"({"x":[1e-400,-0.0e99999,0.)" + std::string(400, '0') + "1]}").ok());
}

// The failing text adds one bracket, putting the 128th level's '[' at column 156: 30 bytes of
// prefix, then 126 brackets.
TEST_F(TempHome, RecursionLimitInsideBackend) {
  // The record and the backend object are two levels; 125 more make 127.
  const std::string open(125, '['), close(125, ']');
  write_file("{\"backend\":{\"kind\":\"auto\",\"x\":" + open + close + "}}");
  EXPECT_TRUE(load_config().ok());
  write_file("{\"backend\":{\"kind\":\"auto\",\"x\":[" + open + close + "]}}");
  auto cfg = load_config();
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error(), path() + " is corrupt: recursion limit exceeded at line 1 column 156");
}

// Unknown keys are ignored however deeply nested, a null model means no model, and backend members
// may come in any order. A url under kind auto is ignored, not type-checked. In the array form,
// backend is itself an array of the kind followed by its members, and fields past the end keep
// their defaults; here parallel stays 2.
TEST_F(TempHome, ReadsWhatTheFileHolds) {
  write_file("{}");
  EXPECT_EQ(*load_config(), default_config());
  write_file(R"({"parallel":7,"extra":{"deep":[1,{"x":null}]},"model":null,"backend":{"url":"http://h","kind":"byo"}})");
  auto cfg = load_config();
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_EQ(cfg->parallel, 7u);
  EXPECT_EQ(cfg->model, std::nullopt);
  EXPECT_EQ(cfg->backend, Backend::byo("http://h", std::nullopt));
  EXPECT_EQ(cfg->gateway, default_gateway());
  write_file(R"({"backend":{"kind":"auto","url":5}})");
  EXPECT_EQ(load_config()->backend, Backend::automatic());
  write_file(R"([true,false,"m",["byo","http://u",null],"ws://g"])");
  cfg = load_config();
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_TRUE(cfg->onboarded);
  EXPECT_EQ(cfg->model, "m");
  EXPECT_EQ(cfg->backend, Backend::byo("http://u", std::nullopt));
  EXPECT_EQ(cfg->gateway, "ws://g");
  EXPECT_EQ(cfg->parallel, 2u);
}

// Invalid UTF-8 is a read failure rather than corruption, and a folder at the path fails with the
// OS error text.
TEST_F(TempHome, UnreadableFiles) {
  write_file(std::string("{\"model\":\"\xff\"}"));
  EXPECT_EQ(load_config().error(), "cannot read " + path() + ": stream did not contain valid UTF-8");
  fs::remove(path());
  fs::create_directories(path());
  EXPECT_EQ(load_config().error(), "cannot read " + path() + ": Is a directory (os error 21)");
}

// Parsed objects iterate keys in byte order, so the reported fault is the one under the lowest
// failing key. For example, backend comes before parallel and onboarded before walletBackedUp. An
// empty array and extra keys read without fault.
TEST(ReadConfigValue, VisitsKeysInByteOrder) {
  const struct { const char* json; const char* fault; } cases[] = {
      {R"({"parallel":2.5,"backend":5})", "invalid type: integer `5`, expected internally tagged enum Backend"},
      {R"({"walletBackedUp":1,"onboarded":"x"})", "invalid type: string \"x\", expected a boolean"},
      {R"({"parallel":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"parallel":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"gateway":null})", "invalid type: null, expected a string"},
      {R"({"backend":{"kind":"byo"}})", "missing field `url`"},
      {R"({"backend":{"kind":"Byo"}})", "unknown variant `Byo`, expected one of `auto`, `managed`, `byo`"},
      {R"([false,false,null,{"kind":"auto"},"wss://x","k",2,null,1])", "invalid length 9, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct AppConfig"},
      {"[]", nullptr},
      {R"({"model":null,"knownNodeId":"n","other":[1]})", nullptr},
  };
  for (const auto& c : cases) {
    auto cfg = read_config_value(nlohmann::json::parse(c.json));
    if (c.fault) {
      ASSERT_FALSE(cfg.ok()) << c.json;
      EXPECT_EQ(cfg.error(), c.fault) << c.json;
    } else {
      EXPECT_TRUE(cfg.ok()) << c.json;
    }
  }
}

TEST(ValidateConfig, ChecksInOrder) {
  auto with = [](auto change) {
    AppConfig c = default_config();
    change(c);
    return validate_config(c);
  };
  const struct { std::function<void(AppConfig&)> change; const char* error; } cases[] = {
      {[](AppConfig&) {}, nullptr},
      {[](AppConfig& c) { c.gateway = "ws://"; }, nullptr},
      {[](AppConfig& c) { c.gateway = "WSS://g"; }, "gateway must be a ws:// or wss:// origin"},
      {[](AppConfig& c) { c.gateway = "https://g"; c.parallel = 0; }, "gateway must be a ws:// or wss:// origin"},
      {[](AppConfig& c) { c.parallel = 0; }, "parallel must be between 1 and 64"},
      {[](AppConfig& c) { c.parallel = 65; }, "parallel must be between 1 and 64"},
      {[](AppConfig& c) { c.parallel = 1; }, nullptr},
      {[](AppConfig& c) { c.parallel = 64; }, nullptr},
      {[](AppConfig& c) { c.keypair_path = "   "; }, "keypair path must not be empty"},
      {[](AppConfig& c) { c.keypair_path = "\t\u3000\u00a0\n"; }, "keypair path must not be empty"},
      {[](AppConfig& c) { c.keypair_path = " k "; }, nullptr},
      {[](AppConfig& c) { c.backend = Backend::byo("http://", std::nullopt); }, nullptr},
      {[](AppConfig& c) { c.backend = Backend::byo("HTTP://x", std::nullopt); }, "BYO upstream must be an http(s) URL"},
      {[](AppConfig& c) { c.backend = Backend::byo("127.0.0.1:1234", std::nullopt); }, "BYO upstream must be an http(s) URL"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto r = with(cases[i].change);
    // Using "" on success makes a wrongly passing case fail the comparison instead of calling
    // error() on a success.
    if (cases[i].error) EXPECT_EQ(r.ok() ? "" : r.error(), cases[i].error) << i;
    else EXPECT_TRUE(r.ok()) << i << " " << r.error();
  }
}

// Saving is deterministic, so two saves of one record give identical bytes, pretty-printed with
// two-space indent in fixed field order. Strings escape the quote, backslash and control bytes but
// keep '/' and non-ASCII bytes as they are, and loading after saving gives back an equal record.
// Keys the record lacks, such as extra, are gone after the next save.
TEST_F(TempHome, SaveWritesThePrettyFormAndRoundTrips) {
  ASSERT_TRUE(save_config(default_config()).ok());
  const std::string first = read_file();
  ASSERT_TRUE(save_config(default_config()).ok());
  EXPECT_EQ(read_file(), first);
  EXPECT_EQ(first, "{\n  \"onboarded\": false,\n  \"walletBackedUp\": false,\n  \"model\": null,\n"
                   "  \"backend\": {\n    \"kind\": \"auto\"\n  },\n  \"gateway\": \"" +
                       std::string(default_gateway()) + "\",\n  \"keypairPath\": \"" + home_ +
                       "/.config/solana/id.json\",\n  \"parallel\": 2,\n  \"knownNodeId\": null\n}");
  AppConfig c = default_config();
  c.model = "m\"\\\x01/é";
  c.backend = Backend::byo("http://x", "id");
  c.known_node_id = "node-1";
  ASSERT_TRUE(save_config(c).ok());
  EXPECT_EQ(*load_config(), c);
  EXPECT_EQ(write_config_json(c, json::Layout::Compact),
            "{\"onboarded\":false,\"walletBackedUp\":false,\"model\":\"m\\\"\\\\\\u0001/é\",\"backend\":{\"kind\":\"byo\","
            "\"url\":\"http://x\",\"localId\":\"id\"},\"gateway\":\"" + std::string(default_gateway()) +
                "\",\"keypairPath\":\"" + home_ + "/.config/solana/id.json\",\"parallel\":2,\"knownNodeId\":\"node-1\"}");
  write_file("{\"extra\":1}");
  ASSERT_TRUE(save_config(*load_config()).ok());
  EXPECT_EQ(read_file().find("extra"), std::string::npos);
}

TEST_F(TempHome, FailedSavesLeaveTheFile) {
  fs::create_directories(path());  // app.json is a folder: the rename must fail
  std::ofstream(path() + "/keep") << "x";
  auto r = save_config(default_config());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot replace " + path() + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(path() + "/keep"));
  // The rename fails after the temporary file is written, so that file stays behind for the next
  // save to deal with.
  EXPECT_TRUE(fs::exists(path() + ".tmp"));

  fs::remove_all(home_ + "/.tavo-node");
  std::ofstream(home_ + "/.tavo-node") << "file in the way";
  r = save_config(default_config());
  // A plain file where the .tavo-node folder belongs makes folder creation fail before any write.
  EXPECT_EQ(r.error(), "cannot create " + home_ + "/.tavo-node: File exists (os error 17)");
}

// A symlink or a stale file already at the .tmp name must be replaced, never followed or appended
// to. Each case bumps parallel, so a matching load proves the new save landed, and the victim file
// keeps its text.
TEST_F(TempHome, WhatLiesUnderTheTemporaryNameIsReplacedNeverWrittenThrough) {
  const std::string tmp = path() + ".tmp";
  const std::string victim = home_ + "/victim";
  const std::string unborn = home_ + "/unborn";
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"link to another file", [&] { fs::create_symlink(victim, tmp); }},
      {"link to nowhere", [&] { fs::create_symlink(unborn, tmp); }},
      {"stale file of a crashed save", [&] { std::ofstream(tmp) << std::string(5000, 'x'); }},
  };
  AppConfig c = default_config();
  for (const auto& k : cases) {
    fs::create_directories(home_ + "/.tavo-node");
    std::ofstream(victim, std::ios::trunc) << "someone else's";
    k.plant();
    c.parallel += 1;
    auto r = save_config(c);
    ASSERT_TRUE(r.ok()) << k.name << ": " << r.error();
    EXPECT_EQ(*load_config(), c) << k.name;
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's") << k.name;
    EXPECT_FALSE(fs::exists(unborn)) << k.name;
    // symlink_status looks at the link itself, so a dangling link left at the .tmp name would
    // still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp))) << k.name;
    EXPECT_FALSE(fs::is_symlink(path())) << k.name;
  }
}

// Eight threads save at once, each 25 times, a record of its own letter and length; the final file
// must equal one whole text, never a mix or a truncation.
TEST_F(TempHome, OverlappingSavesNeverMixTexts) {
  std::vector<std::string> texts;
  for (int t = 0; t < 8; ++t) {
    AppConfig c = default_config();
    // Model lengths run from 1000 for t=0 to 22000 for t=7 in steps of 3000, so any partial
    // overwrite would change the text.
    c.model = std::string(static_cast<std::size_t>(1000 + t * 3000), static_cast<char>('a' + t));
    texts.push_back(write_config_json(c, json::Layout::Pretty));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      AppConfig c = default_config();
      c.model = std::string(static_cast<std::size_t>(1000 + t * 3000), static_cast<char>('a' + t));
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(save_config(c).ok());
    });
  for (auto& th : threads) th.join();
  EXPECT_NE(std::find(texts.begin(), texts.end(), read_file()), texts.end());
}

// home_dir falls back to "." when HOME is unset or not valid UTF-8. An empty HOME is used as it
// is, which roots the settings path at /.
TEST(HomeDir, FallsBackToDot) {
  const char* saved = std::getenv("HOME");
  const std::string keep = saved ? saved : "";
  unsetenv("HOME");
  EXPECT_EQ(settings_path(), "./.tavo-node/app.json");
  EXPECT_EQ(default_config().keypair_path, "./.config/solana/id.json");
  setenv("HOME", "", 1);
  EXPECT_EQ(settings_path(), "/.tavo-node/app.json");
  setenv("HOME", "/x\xff", 1);
  EXPECT_EQ(base::home_dir(), ".");
  setenv("HOME", keep.c_str(), 1);
}

}  // namespace
}  // namespace tavo::config
