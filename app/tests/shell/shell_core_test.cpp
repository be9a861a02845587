// Display-free parts of the shell: asset lookup and decompression, string literals for event
// payloads, the grant check and built-in event commands, exactly-once answers, coalesced events.
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/core/assets.h"
#include "shell/core/ipc.h"
#include "shell/core/js_literal.h"
#include "shell/core/origin.h"
#include "shell/core/rendering.h"
#include "support/fake_app_handle.h"

namespace tavo::shell {
namespace {

// "hello" as a Brotli stream (quality 11), and a stream cut short.
const unsigned char kHello[] = {0x0b, 0x02, 0x80, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x03};
// Kept in ascending path order. All three rows share one compressed stream whose declared raw
// size, 5, is the length of "hello".
const EmbeddedAsset kTable[] = {
    {"/assets/a-12345678.js", "text/javascript; charset=utf-8", kHello, sizeof kHello, 5},
    {"/assets/b-12345678.css", "text/css; charset=utf-8", kHello, sizeof kHello, 5},
    {"/index.html", "text/html; charset=utf-8", kHello, sizeof kHello, 5},
};

// Only exact, case-sensitive matches count, with one alias: "/" is answered by the "/index.html"
// entry. Prefixes, a trailing slash, a missing leading slash and the empty path all give nullptr.
TEST(AssetLookup, FindsExactPathsOnly) {
  struct Case {
    const char* path;
    const char* found;
  } cases[] = {
      {"/index.html", "/index.html"},
      {"/", "/index.html"},
      {"/assets/a-12345678.js", "/assets/a-12345678.js"},
      {"/assets/b-12345678.css", "/assets/b-12345678.css"},
      {"/assets/a-12345678.j", nullptr},
      {"/assets/a-12345678.js/", nullptr},
      {"/INDEX.HTML", nullptr},
      {"index.html", nullptr},
      {"", nullptr},
      {"/assets/", nullptr},
      {"/zzz", nullptr},
  };
  for (const auto& c : cases) {
    const EmbeddedAsset* a = find_asset(kTable, c.path);
    if (!c.found) {
      EXPECT_EQ(a, nullptr) << c.path;
    } else {
      ASSERT_NE(a, nullptr) << c.path;
      EXPECT_STREQ(a->path, c.found);
    }
  }
}

// decompress_asset must yield exactly raw_size bytes, so declaring 6 or 4 for the 5-byte "hello"
// fails. Passing only the first 4 compressed bytes (size = 4) fails as well.
TEST(AssetLookup, DecompressesAndRefusesWrongSizesOrCorruptStreams) {
  EXPECT_EQ(decompress_asset(kTable[2]).value(), "hello");
  EmbeddedAsset longer = kTable[2];
  longer.raw_size = 6;
  EXPECT_FALSE(decompress_asset(longer));
  EmbeddedAsset shorter = kTable[2];
  shorter.raw_size = 4;
  EXPECT_FALSE(decompress_asset(shorter));
  EmbeddedAsset cut = kTable[2];
  cut.size = 4;
  EXPECT_FALSE(decompress_asset(cut));
}

TEST(JsStringLiteral, EscapesEverythingThatCouldEndTheLiteralOrTheScript) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain {\"a\":1}", R"("plain {\"a\":1}")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f\x7f", R"("\u001f\u007f")"},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", R"("sep\u2028par\u2029")"},
      {"</script><script>alert(1)</script>", R"("</script><script>alert(1)</script>")"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", R"("caf\u00e9 \u2014 \ud83d\ude00")"},
      {"bad\xFF", R"("bad\ufffd")"},
      {"cut\xE2\x80", R"("cut\ufffd\ufffd")"},
      {"overlong\xC0\xAF", R"("overlong\ufffd\ufffd")"},
      {"surrogate\xED\xA0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(js_string_literal(c.in), c.out) << c.in;
}

// append_ascii_json appends to what out already holds, so the "<" prefix survives. It rewrites
// only bytes past ASCII; quotes and backslash escapes already present in the JSON text pass
// through unchanged.
TEST(JsStringLiteral, AsciiJsonEscapesOnlyWhatIsPastAscii) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"a":"x\"y","b":[1,2]})", R"({"a":"x\"y","b":[1,2]})"},
      {"{\"k\":\"caf\xC3\xA9 \xE2\x80\x94 \xE2\x80\xA8 \xF0\x9F\x98\x80\"}", R"({"k":"caf\u00e9 \u2014 \u2028 \ud83d\ude00"})"},
      {"\"\xFF\"", R"("\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out = "<";
    append_ascii_json(out, c.in);
    EXPECT_EQ(out, "<" + c.out) << c.in;
  }
}

// The listener id is written as a bare number, and the JSON payload is quoted as one string
// literal. That is why its inner \" turns into \\\".
TEST(JsStringLiteral, DeliveryCallsTheOneFixedPageFunction) {
  EXPECT_EQ(delivery_script(7, R"({"phase":"x\"y"})"), R"(window.__TAVO_IPC__.__deliver(7,"{\"phase\":\"x\\\"y\"}");)");
}

// The window as the router and the event queue see it: posts wait until run_posted(), scripts
// are recorded, and `ran` holds each script's report that the page has run it.
struct FakePage : PageHost {
  // Functions handed to post_to_main, run front to back by run_posted.
  std::deque<std::function<void()>> posted;
  std::vector<std::string> scripts;
  // The done callbacks passed along with scripts; calling one stands for the page reporting that
  // its script has run.
  std::vector<std::function<void()>> ran;
  // Guards posted only; run_script does not take it.
  std::mutex mu;  // posts may come from workers
  void post_to_main(std::function<void()> f) override {
    std::lock_guard lock(mu);
    posted.push_back(std::move(f));
  }
  void run_script(std::string script, std::function<void()> done) override {
    scripts.push_back(std::move(script));
    if (done) ran.push_back(std::move(done));
  }
  std::size_t waiting() {
    std::lock_guard lock(mu);
    return posted.size();
  }
  // Pops one function at a time and runs it outside the lock. A function that posts again
  // therefore does not deadlock, and its post runs later in this same loop.
  void run_posted() {
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard lock(mu);
        if (posted.empty()) return;
        f = std::move(posted.front());
        posted.pop_front();
      }
      f();
    }
  }
};

// Builds a router for window "main" with grant "core:default" on the fake page. App commands go to
// the lambda, which records the command name and passes the reply to answer.
struct RouterFixture : ::testing::Test {
  test::FakeAppHandle app;
  FakePage page;
  std::vector<std::string>& scripts = page.scripts;
  std::vector<std::function<void()>>& ran = page.ran;
  std::vector<std::string> dispatched;
  // By default every app command is answered at once with JSON null; tests replace this to keep
  // the reply and answer it later.
  std::function<void(commands::Reply)> answer = [](commands::Reply r) { r(commands::JsonText{"null"}); };
  IpcRouter router{app, Grant("main", {"core:default"}),
                   [this](std::string_view c, const nlohmann::json&, AppHandle&, commands::Reply r) {
                     dispatched.emplace_back(c);
                     answer(std::move(r));
                   },
                   page};

  // Checks that handle replied exactly once before returning. No reply becomes an error Result, so
  // the test fails on the value instead of reading an empty optional.
  Result<std::string> call(std::string_view command, nlohmann::json args = nlohmann::json::object()) {
    std::optional<Result<std::string>> got;
    int calls = 0;
    router.handle(command, args, [&](Result<std::string> r) {
      ++calls;
      got.emplace(std::move(r));
    });
    EXPECT_EQ(calls, 1) << command;
    return got ? std::move(*got) : Result<std::string>(err("no answer"));
  }
};

// Every name containing "|" that is not an allowed event command is refused with permission_denied
// for the label "main". This includes "event|", a bare "|" and the wrong-case "Event|listen".
// Names without "|" reach the dispatcher, in call order.
TEST_F(RouterFixture, GrantRefusesEveryBuiltInOutsideTheEventGroupAndNeverTheAppsOwnCommands) {
  for (const char* c : {"window|set_size", "window|set_title", "shell|execute", "opener|open_url", "autostart|enable",
                        "event|listen_all", "event|", "|", "Event|listen"}) {
    auto r = call(c);
    ASSERT_FALSE(r.ok()) << c;
    EXPECT_EQ(r.error(), permission_denied(c, "main"));
  }
  EXPECT_TRUE(dispatched.empty());
  for (const char* c : {"get_state", "start_node", "get_stat", "anything"}) EXPECT_TRUE(call(c).ok()) << c;
  EXPECT_EQ(dispatched, (std::vector<std::string>{"get_state", "start_node", "get_stat", "anything"}));
}

// Each error message names the command and the key. Messages tell a missing key apart from a wrong
// JSON type, and an array in place of an object counts as lacking the key.
TEST_F(RouterFixture, EventCommandArgumentErrorsNameCommandAndKey) {
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string error;
  } cases[] = {
      {"event|listen", {{"handler", 1}}, commands::missing_argument("event|listen", "event")},
      {"event|listen", {{"event", "node_state"}}, commands::missing_argument("event|listen", "handler")},
      {"event|listen", {{"event", 5}, {"handler", 1}}, commands::invalid_argument("event|listen", "event", "expected a string, found number")},
      {"event|listen", {{"event", "node_state"}, {"handler", -1}}, commands::invalid_argument("event|listen", "handler", "expected a non-negative integer, found number")},
      {"event|listen", {{"event", "node_state"}, {"handler", "1"}}, commands::invalid_argument("event|listen", "handler", "expected a non-negative integer, found string")},
      {"event|unlisten", {{"event", "node_state"}}, commands::missing_argument("event|unlisten", "eventId")},
      {"event|emit_to", {{"event", "x"}}, commands::missing_argument("event|emit_to", "target")},
      {"event|emit", nlohmann::json::array(), commands::missing_argument("event|emit", "event")},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.command << c.args;
    EXPECT_EQ(r.error(), c.error);
  }
}

// Listen answers with the new listener's id as text, and the two ids differ. A delivery produces
// one script per listener of that event, in the order they were registered. Unlisten answers null
// even for an unknown event or id.
TEST_F(RouterFixture, ListenersReceiveTheirEventsUntilUnlistened) {
  auto a = call("event|listen", {{"event", "node_state"}, {"handler", 11}});
  auto b = call("event|listen", {{"event", "node_state"}, {"handler", 12}});
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  ASSERT_TRUE(call("event|listen", {{"event", "other"}, {"handler", 13}}).ok());
  router.deliver("node_state", R"({"phase":"running"})");
  EXPECT_EQ(scripts, (std::vector<std::string>{delivery_script(11, R"({"phase":"running"})"),
                                               delivery_script(12, R"({"phase":"running"})")}));
  scripts.clear();
  // The id came back as text, and unlisten takes eventId as a number, so it is parsed first.
  EXPECT_EQ(call("event|unlisten", {{"event", "node_state"}, {"eventId", std::stoull(*a)}}).value(), "null");
  EXPECT_EQ(call("event|unlisten", {{"event", "never"}, {"eventId", 99}}).value(), "null");
  router.deliver("node_state", "1");
  EXPECT_EQ(scripts, (std::vector<std::string>{delivery_script(12, "1")}));
  scripts.clear();
  // The page's own emits reach its listeners; emit_to another window reaches nobody.
  EXPECT_TRUE(call("event|emit", {{"event", "other"}, {"payload", {{"k", "\xE2\x80\xA8"}}}}).ok());
  // No listener is registered for "settings", so nothing is delivered.
  EXPECT_TRUE(call("event|emit_to", {{"target", "settings"}, {"event", "other"}, {"payload", 1}}).ok());
  // A target given as an object with this window's label does reach it, and the absent payload is
  // delivered as null.
  EXPECT_TRUE(call("event|emit_to", {{"target", {{"label", "main"}}}, {"event", "other"}}).ok());
  EXPECT_EQ(scripts, (std::vector<std::string>{delivery_script(13, "{\"k\":\"\xE2\x80\xA8\"}"), delivery_script(13, "null")}));
  // The raw U+2028 in the payload appears escaped in the script text.
  EXPECT_NE(scripts[0].find("\\u2028"), std::string::npos);
}

// With no listener, the done callback runs inside deliver. With two listeners it runs only after
// both recorded ran callbacks have fired, whichever fires first.
TEST_F(RouterFixture, ADeliveryIsDoneOnceEveryListenerHasRunItOrAtOnceWithoutListeners) {
  int done = 0;
  router.deliver("node_state", "1", [&] { ++done; });
  EXPECT_EQ(done, 1);
  ASSERT_TRUE(call("event|listen", {{"event", "node_state"}, {"handler", 11}}).ok());
  ASSERT_TRUE(call("event|listen", {{"event", "node_state"}, {"handler", 12}}).ok());
  router.deliver("node_state", "2", [&] { ++done; });
  ASSERT_EQ(ran.size(), 2u);
  ran[1]();
  EXPECT_EQ(done, 1);
  ran[0]();
  EXPECT_EQ(done, 2);
}

// The reply is kept and answered from a worker thread. The router posts the result to the main
// thread, so nothing arrives before run_posted, and the second answer through the same Reply is
// dropped.
TEST_F(RouterFixture, RepliesFromWorkersArePostedToTheMainThreadAndAnsweredOnce) {
  commands::Reply held;
  answer = [&](commands::Reply r) { held = std::move(r); };
  int answers = 0;
  std::string last;
  router.handle("fetch_pricing", nlohmann::json::object(), [&](Result<std::string> r) {
    ++answers;
    last = r.ok() ? *r : "error: " + r.error();
  });
  std::thread worker([&] {
    held(err("gateway unreachable"));
    held(commands::JsonText{"[]"});  // a second answer is dropped
  });
  worker.join();
  EXPECT_EQ(answers, 0);
  page.run_posted();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(last, "error: gateway unreachable");
}

TEST_F(RouterFixture, EventQueueCoalescesNodeStatesLatestWinsOtherEventsKeepOrder) {
  ASSERT_TRUE(call("event|listen", {{"event", "node_state"}, {"handler", 1}}).ok());
  ASSERT_TRUE(call("event|listen", {{"event", "other"}, {"handler", 2}}).ok());
  EventQueue q(page, router);
  auto state = [](std::string p) { return delivery_script(1, p); };
  auto other = [](std::string p) { return delivery_script(2, p); };
  // 1000 states and two other events give three posts: the states collapse into the newest one,
  // and each other event keeps its own post, in order.
  for (int i = 0; i < 1000; ++i) q.emit("node_state", std::to_string(i));
  q.emit("other", "a");
  q.emit("other", "b");
  EXPECT_EQ(page.waiting(), 3u);
  page.run_posted();
  EXPECT_EQ(scripts, (std::vector<std::string>{state("999"), other("a"), other("b")}));
  // Other events are delivered without a done callback, so ran holds only the state's report.
  ASSERT_EQ(ran.size(), 1u);  // only node states wait for the page

  // While the page has not run the last state, newer ones wait and only the latest follows.
  q.emit("node_state", "x");
  q.emit("node_state", "y");
  q.emit("other", "c");
  page.run_posted();
  EXPECT_EQ(scripts.back(), other("c"));
  // The page's report for "999" lets the queue post the newest waiting state, "y"; "x" is never
  // sent.
  std::exchange(ran, {})[0]();
  ASSERT_EQ(page.waiting(), 1u);
  page.run_posted();
  EXPECT_EQ(scripts.back(), state("y"));
  // Five scripts so far: 999, a, b, c, y.
  EXPECT_EQ(scripts.size(), 5u);

  // Once the page has run it and nothing newer came, nothing is posted; the next state goes at once.
  std::exchange(ran, {})[0]();
  // Nothing newer than "y" waited, so the report posts nothing.
  EXPECT_EQ(page.waiting(), 0u);
  q.emit("node_state", "next");
  ASSERT_EQ(page.waiting(), 1u);
  page.run_posted();
  EXPECT_EQ(scripts.back(), state("next"));

  // Without a listener a state is still done at once, so the next one is not held back.
  ASSERT_TRUE(call("event|unlisten", {{"event", "node_state"}, {"eventId", 1}}).ok());
  // This reports "next" as run. After unlisten, "unheard" has no listener, so it is done at once
  // and "again" is posted without waiting. Neither produces a script, so the last one is still
  // "next".
  std::exchange(ran, {})[0]();
  q.emit("node_state", "unheard");
  page.run_posted();
  q.emit("node_state", "again");
  EXPECT_EQ(page.waiting(), 1u);
  page.run_posted();
  EXPECT_EQ(scripts.back(), state("next"));
}

// The wake function is called only when a post finds the queue empty, so 1000 posts from one
// producer cause one wake. run handles the batch that was queued when it started; anything posted
// while it runs waits for the next run.
TEST(MainQueue, WakesOnlyWhenNothingWaitsAndRunsEverythingInOrder) {
  std::atomic<int> wakes{0};
  MainQueue q([&] { ++wakes; });
  std::vector<int> order;  // written on "the main thread" only
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) q.post([&order, i] { order.push_back(i); });
  });
  producer.join();
  EXPECT_EQ(wakes.load(), 1);
  // A post from a running function waits for the next wake-up, after the rest of this batch.
  q.post([&] { q.post([&order] { order.push_back(-1); }); });
  q.post([&order] { order.push_back(1000); });
  EXPECT_EQ(wakes.load(), 1);
  q.run();
  ASSERT_EQ(order.size(), 1001u);
  for (int i = 0; i <= 1000; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(wakes.load(), 2);
  q.run();
  EXPECT_EQ(order.back(), -1);
  q.run();  // a wake-up with nothing posted is harmless
  EXPECT_EQ(order.size(), 1002u);
}

// The bridge answers only while the view shows the app's page; the view goes nowhere else.
TEST(Origin, OnlyTheAppOriginIsTheAppPage) {
  // App page means the scheme "tavo" with host exactly "localhost", lowercase, followed by "/".
  // Navigation also allows exactly about:blank and about:srcdoc. A null URI is neither an app page
  // nor navigable.
  struct Case {
    const char* uri;
    bool app_page;
    bool navigable;
  } cases[] = {
      {"tavo://localhost/index.html", true, true},
      {"tavo://localhost/", true, true},
      {"tavo://localhost/assets/x.js?q#f", true, true},
      {"tavo://localhost", false, false},
      {"tavo://localhost.evil/index.html", false, false},
      {"tavo://localhostx/index.html", false, false},
      {"tavo://evil/localhost/index.html", false, false},
      {"TAVO://LOCALHOST/index.html", false, false},
      {"http://localhost/index.html", false, false},
      {"https://tavo.example/", false, false},
      {"file:///etc/passwd", false, false},
      {"data:text/html,<p>x", false, false},
      {"about:blank", false, true},
      {"about:srcdoc", false, true},
      {"about:blankx", false, false},
      {"", false, false},
      {nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri ? c.uri : "(null)");
    EXPECT_EQ(is_app_page(c.uri), c.app_page);
    EXPECT_EQ(allowed_navigation(c.uri), c.navigable);
  }
}

// Values "1", "true", "YES", "t" and "y" force software, while "0", "false", "no", "" and "2" do
// not. When not forced, rendering is software if the directory is missing or has no renderD* or
// card* entry; "by-path" and "controlD64x" do not count.
TEST(Rendering, GlIsSoftwareWhenMesaIsToldSoOrNoGpuNodeExists) {
  // mkdtemp replaces the trailing XXXXXX in the writable buffer, so tmpl then names the directory
  // it created.
  std::string tmpl = (std::filesystem::temp_directory_path() / "dri-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path base(tmpl);
  const auto dri_with = [&](const char* name, std::initializer_list<const char*> entries) {
    auto dir = base / name;
    std::filesystem::create_directory(dir);
    // Every entry gets the same one-byte content, so the cases differ only in entry names.
    for (const char* e : entries) std::ofstream(dir / e).put('\n');
    return dir;
  };
  const auto render = dri_with("render", {"renderD128", "by-path"});
  const auto card = dri_with("card", {"card0"});
  const auto other = dri_with("other", {"by-path", "controlD64x"});
  const auto empty = dri_with("empty", {});
  struct Case {
    const char* libgl_always_software;
    std::filesystem::path dri;
    bool software;
  } cases[] = {
      {nullptr, render, false},
      {nullptr, card, false},
      {nullptr, other, true},
      {nullptr, empty, true},
      {nullptr, base / "missing", true},
      {"1", render, true},
      {"true", render, true},
      {"YES", render, true},
      {"t", render, true},
      {"y", render, true},
      {"0", render, false},
      {"false", render, false},
      {"no", render, false},
      {"", render, false},
      {"2", render, false},
      {"0", empty, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.libgl_always_software ? c.libgl_always_software : "(unset)") + " " + c.dri.string());
    EXPECT_EQ(gl_only_in_software(c.libgl_always_software, c.dri), c.software);
  }
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace tavo::shell
