/*
 * Covers the parts of the shell that run without GTK, so no window or display is needed. The pure
 * functions are compared with tables of inputs and expected results. The generated bridge script
 * is really run in node, and what it prints is read back as JSON. The call runner's tests use
 * promises and atomics to observe replies that arrive on other threads. The last test puts the
 * real App behind the runner, so a page message travels through CallMessage and back as JSON text
 * or a sentence.
 */
#include "app/shell/core.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"

namespace tabulix::shell {
namespace {

using namespace std::chrono_literals;

TEST(WindowSettings, AreTheProgramsOwn) {
  WindowSettings s = tabulixWindowSettings();
  EXPECT_EQ(s.title, "Tabulix");
  EXPECT_EQ(s.width, 1380);
  EXPECT_EQ(s.height, 920);
  EXPECT_EQ(s.minWidth, 980);
  EXPECT_EQ(s.minHeight, 680);
  EXPECT_TRUE(s.resizable);
  EXPECT_EQ(s.background.red, 13);
  EXPECT_EQ(s.background.green, 19);
  EXPECT_EQ(s.background.blue, 29);
  EXPECT_EQ(s.background.alpha, 255);
  EXPECT_EQ(s.startAddress, "app://localhost/index.html");
  // Ties the settings to the address mapping: changing the start address or the mapping alone
  // fails here, before a window asks for a page that has no key.
  EXPECT_EQ(resourceKeyFor(s.startAddress), "/app/index.html");
}

TEST(PageAddresses, OnlyTheAppsOwnOriginIsServed) {
  struct Case {
    const char* uri;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {"app://localhost/index.html", "/app/index.html"},
      {"app://localhost/", "/app/index.html"},
      {"app://localhost/assets/index-Dx3k.js", "/app/assets/index-Dx3k.js"},
      {"app://localhost/assets/index.css?v=2#top", "/app/assets/index.css"},
      {"app://localhost/assets/", "/app/assets/index.html"},
      {"app://localhost.example/index.html", std::nullopt},
      {"app://other/index.html", std::nullopt},
      {"app://localhost", std::nullopt},
      {"https://localhost/index.html", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resourceKeyFor(c.uri), c.key) << c.uri;
    // Both functions must agree on each row: an address is a page address exactly when it yields a
    // key.
    EXPECT_EQ(isPageAddress(c.uri), c.key.has_value()) << c.uri;
  }
}

TEST(PageAddresses, ModulesAndStyleSheetsGetTheirTypes) {
  // "chunk.MJS" shows that the extension is compared without regard to case. In
  // "/app/assets.d/blob" the only dot belongs to a folder, so the extension must be sought after
  // the last slash; otherwise "d/blob" would be taken for one.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/app/index.html", "text/html"},
      {"/app/assets/index-Dx3k.js", "text/javascript"},
      {"/app/assets/chunk.MJS", "text/javascript"},
      {"/app/assets/index-9a.css", "text/css"},
      {"/app/assets/icon.svg", "image/svg+xml"},
      {"/app/assets/font.woff2", "font/woff2"},
      {"/app/assets/data.json", "application/json"},
      {"/app/assets/README", "application/octet-stream"},
      {"/app/assets.d/blob", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mimeTypeFor(path), type) << path;
}

TEST(DialogFilters, MatchEitherCase) {
  EXPECT_EQ(filterGlobs("*.csv;*.tsv;*.txt"),
            (std::vector<std::string>{"*.[cC][sS][vV]", "*.[tT][sS][vV]", "*.[tT][xX][tT]"}));
  // Spaces around a pattern are trimmed and blank pieces dropped: this list splits into four
  // pieces at its semicolons, but only two become globs.
  EXPECT_EQ(filterGlobs(" *.csv ; ;*.tsv;"),
            (std::vector<std::string>{"*.[cC][sS][vV]", "*.[tT][sS][vV]"}));
  // Only letters turn into two-letter classes; digits, the hyphen, the dot and the star stay as
  // they are.
  EXPECT_EQ(filterGlobs("report-2024.*"), (std::vector<std::string>{"[rR][eE][pP][oO][rR][tT]-2024.*"}));
  EXPECT_TRUE(filterGlobs("").empty());
}

TEST(Drops, PathsReachThePageExactly) {
  // The non-ASCII letter stays as its UTF-8 bytes, while the quote and the backslash are escaped
  // as JSON requires. The leading "window.tabulix &&" makes the script do nothing on a page that
  // has no bridge.
  std::string script = dropScript(12, -3, {"/tmp/with space \xC3\xBC.csv", "/tmp/quote\"back\\slash.csv"});
  EXPECT_EQ(script,
            "window.tabulix && window.tabulix.__deliverDrop(12, -3, "
            "[\"/tmp/with space \xC3\xBC.csv\",\"/tmp/quote\\\"back\\\\slash.csv\"]);");
  EXPECT_EQ(dropScript(0, 0, {}), "window.tabulix && window.tabulix.__deliverDrop(0, 0, []);");
  // A name that is not UTF-8 cannot travel as JSON text; it arrives marked, not cut off.
  EXPECT_NE(dropScript(0, 0, {"/tmp/caf\xE9.csv"}).find("/tmp/caf\xEF\xBF\xBD.csv"), std::string::npos);
}

TEST(Drops, TestBuildHookReadsOnlyItsOwnMethod) {
  EXPECT_EQ(simulatedDropPaths(R"({"method":"TestSimulateDrop","args":[["/a.csv","/b c.tsv"]]})"),
            (std::vector<std::string>{"/a.csv", "/b c.tsv"}));
  // An empty list and no value mean different things: the first is a simulated drop without paths,
  // the second says that the message is some other call. Text that is not JSON also gives no value
  // instead of throwing.
  EXPECT_EQ(simulatedDropPaths(R"({"method":"TestSimulateDrop","args":[]})"),
            std::vector<std::string>{});
  EXPECT_EQ(simulatedDropPaths(R"({"method":"LoadFile","args":["/a.csv",{}]})"), std::nullopt);
  EXPECT_EQ(simulatedDropPaths("not json"), std::nullopt);
  EXPECT_EQ(bridgeScript(false).find("TestSimulateDrop"), std::string::npos);
  EXPECT_NE(bridgeScript(true).find("TestSimulateDrop"), std::string::npos);
  // The name of the file named at start travels as a JSON string, never as script.
  EXPECT_NE(bridgeScript(false, "a\"b</script>.csv").find(R"(startingName: "a\"b</script>.csv",)"),
            std::string::npos);
  EXPECT_NE(bridgeScript(false).find(R"(startingName: "",)"), std::string::npos);
  EXPECT_NE(bridgeScript(false, "", false).find(R"(theme: "light",)"), std::string::npos);
  EXPECT_NE(bridgeScript(false).find(R"(theme: "dark",)"), std::string::npos);
}

TEST(Theme, FollowsTheDesktopsPreference) {
  struct Case {
    ThemeHints hints;
    bool dark;
  };
  // The hints are weighed in order: GTK_THEME, then an explicit color-scheme, then the GTK theme's
  // name, then whether there is a desktop session at all. So "prefer-light" beats "Adwaita-dark"
  // in the fourth row, while "default" leaves the decision to that same name in the fifth.
  const Case cases[] = {
      {{"", "", "", ""}, true},                       // no desktop session: the page's own dark look
      {{"", "default", "Adwaita", "GNOME"}, false},   // a light desktop's default
      {{"", "prefer-dark", "Adwaita", "GNOME"}, true},
      {{"", "prefer-light", "Adwaita-dark", ""}, false},
      {{"", "default", "Adwaita-dark", "GNOME"}, true},  // a dark GTK theme
      {{"Adwaita:dark", "prefer-light", "", "GNOME"}, true},  // GTK_THEME overrides all
      {{"Adwaita", "prefer-dark", "", "GNOME"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prefersDark(c.hints), c.dark) << c.hints.gtkThemeEnv << "|" << c.hints.colorScheme << "|"
                                            << c.hints.gtkThemeName << "|" << c.hints.desktop;
  }
  // The same red value that the window settings test expects, so the window's initial background
  // agrees with the dark page.
  EXPECT_EQ(pageBackground(true).red, 13);
  EXPECT_EQ(pageBackground(false).red, 232);
}

// The injected script, run in node against a stand-in for WebKit's handler:
// calls go out as JSON strings, replies come back parsed, failures reject
// with an Error carrying the sentence, and drops reach the one subscriber.
TEST(BridgeScript, BehavesAsThePageExpects) {
  // node builds the page, so every test build has it; without it this fails, never skips.
  ASSERT_EQ(std::system("node --version > /dev/null 2>&1"), 0) << "node is missing (scripts/install-deps app)";
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("tabulix-bridge-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream js(dir / "check.js");
    js << R"JS(
const sent = [];
globalThis.window = globalThis;
window.webkit = { messageHandlers: { tabulix: { postMessage(text) {
  sent.push(text);
  const { method } = JSON.parse(text);
  if (method === "Diagnose") return Promise.reject(new Error("Open a file first"));
  return Promise.resolve(method === "OpenFile" ? "null" : '{"revision":"","document":null}');
} } } };
)JS" << bridgeScript(false)
       << R"JS(
const results = {};
(async () => {
  results.initial = await window.tabulix.App.InitialDocument();
  results.cancelled = await window.tabulix.App.OpenFile({ encoding: "auto" });
  try { await window.tabulix.App.Diagnose({}); } catch (e) {
    results.rejection = { isError: e instanceof Error, message: e.message };
  }
  const drops = [];
  window.tabulix.__deliverDrop(1, 2, ["/nobody/listens.csv"]);
  window.tabulix.onFileDrop((x, y, paths) => drops.push({ x, y, paths }), false);
  window.tabulix.__deliverDrop(5, 6, ["/a b.csv"]);
  results.drops = drops;
  results.sent = sent.map((t) => JSON.parse(t));
  results.methods = Object.keys(window.tabulix.App);
  results.replaceable = (() => { try { window.tabulix = null; } catch (e) {} return window.tabulix !== null; })();
  console.log(JSON.stringify(results));
})();
)JS";
  }
  std::string command = "node " + (dir / "check.js").string() + " > " + (dir / "out.json").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir / "out.json");
  auto r = nlohmann::json::parse(in);
  fs::remove_all(dir);

  EXPECT_EQ(r["initial"], nlohmann::json::parse(R"({"revision":"","document":null})"));
  EXPECT_TRUE(r["cancelled"].is_null());
  EXPECT_EQ(r["rejection"], nlohmann::json::parse(R"({"isError":true,"message":"Open a file first"})"));
  // The drop at 1, 2 came before anyone had subscribed and is discarded, not kept for later; only
  // the one at 5, 6 arrives.
  EXPECT_EQ(r["drops"], nlohmann::json::parse(R"([{"x":5,"y":6,"paths":["/a b.csv"]}])"));
  // A call without arguments still sends an empty "args" array, and the call that was rejected
  // appears here too.
  EXPECT_EQ(r["sent"], nlohmann::json::parse(R"([
    {"method":"InitialDocument","args":[]},
    {"method":"OpenFile","args":[{"encoding":"auto"}]},
    {"method":"Diagnose","args":[{}]}])"));
  // Arrays compare in order, so the script must list its methods in the same order as
  // BridgeMethodNames().
  nlohmann::json methods = nlohmann::json::array();
  for (std::string_view name : BridgeMethodNames()) methods.push_back(name);
  EXPECT_EQ(r["methods"], methods) << "the script offers exactly the bridge's methods";
  // True means that the bridge survived: the script tries to set window.tabulix to null, ignores
  // an exception if one is thrown, and reports whether the object is still there.
  EXPECT_TRUE(r["replaceable"].get<bool>()) << "the page must not be able to replace the bridge";
}

TEST(CallRunner, CallsOverlapAndEachGetsItsReply) {
  std::promise<void> bothStarted;
  std::atomic<int> started{0};
  std::shared_future<void> release = bothStarted.get_future().share();
  CallRunner runner([&](std::string_view message) {
    // The atomic increment gives each call its own number, so exactly one sees 2 and the promise
    // is set once; setting it twice would throw. A runner that took calls one after another would
    // leave the first waiting for five seconds and then answering "alone".
    if (++started == 2) bothStarted.set_value();
    // Each call waits for the other: only overlapping calls get past this.
    if (release.wait_for(5s) != std::future_status::ready) return BridgeReply{false, "alone"};
    return BridgeReply{true, "echo:" + std::string(message)};
  });
  std::promise<BridgeReply> first, second;
  runner.submit("one", [&](BridgeReply r) { first.set_value(std::move(r)); });
  runner.submit("two", [&](BridgeReply r) { second.set_value(std::move(r)); });
  BridgeReply a = first.get_future().get(), b = second.get_future().get();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.payload, "echo:one");
  EXPECT_TRUE(b.ok);
  EXPECT_EQ(b.payload, "echo:two");
}

TEST(CallRunner, AFaultInsideACallBecomesAFailedCall) {
  // The return type has to be spelled out: a lambda that only throws would be deduced to return
  // void and could not become a Handler.
  CallRunner runner([](std::string_view) -> BridgeReply { throw std::runtime_error("boom"); });
  std::promise<BridgeReply> reply;
  runner.submit("{}", [&](BridgeReply r) { reply.set_value(std::move(r)); });
  BridgeReply r = reply.get_future().get();
  EXPECT_FALSE(r.ok);
  // The page gets the fixed sentence, not the exception's own text "boom".
  EXPECT_EQ(r.payload, kCallFault);
}

TEST(CallRunner, ClosingWaitsForARunningCallThenRefuses) {
  std::promise<void> entered;
  std::atomic<bool> finished{false};
  CallRunner runner([&](std::string_view) {
    // A promise can be set only once, so a second entry into this handler would throw and be
    // answered with kCallFault. The kClosing expected for the late call thus also shows that it
    // never got this far.
    entered.set_value();
    std::this_thread::sleep_for(200ms);  // an export being written
    finished = true;
    return BridgeReply{true, "{}"};
  });
  std::atomic<bool> answered{false};
  runner.submit("export", [&](BridgeReply r) { answered = r.ok; });
  // Makes sure that close() meets a call already inside the handler, not one whose thread has yet
  // to start.
  entered.get_future().wait();
  runner.close();
  // Read without any further waiting: when close() returns, both the handler and its `done` must
  // have finished.
  EXPECT_TRUE(finished);
  EXPECT_TRUE(answered);
  EXPECT_EQ(runner.running(), 0u);

  // A plain variable is enough here because a refused call runs `done` on this thread before
  // submit() returns.
  BridgeReply late;
  runner.submit("late", [&](BridgeReply r) { late = std::move(r); });  // answered at once
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.payload, kClosing);
}

TEST(CallRunner, ManyCallsAllAnswered) {
  CallRunner runner([](std::string_view m) { return BridgeReply{true, std::string(m)}; });
  std::atomic<int> answered{0};
  for (int i = 0; i < 200; ++i) {
    runner.submit(std::to_string(i), [&](BridgeReply r) {
      if (r.ok) ++answered;
    });
  }
  // The only wait in this test. All calls were submitted before it, so none is refused, and the
  // count is final once it returns.
  runner.close();
  EXPECT_EQ(answered, 200);
}

// The transport in front of the real service: the page's JSON message in,
// the service's JSON or sentence out.
TEST(CallRunner, DispatchesPageMessagesIntoTheService) {
  // Declared before the runner because the handler keeps a reference to it; locals are destroyed
  // in reverse order, so the runner goes first.
  App app;
  CallRunner runner([&app](std::string_view m) { return CallMessage(app, m); });
  // Turns submit() into a blocking call: the promise lives on this stack frame until get() has the
  // reply.
  auto call = [&runner](std::string message) {
    std::promise<BridgeReply> reply;
    runner.submit(std::move(message), [&](BridgeReply r) { reply.set_value(std::move(r)); });
    return reply.get_future().get();
  };
  BridgeReply initial = call(R"({"method":"InitialDocument","args":[]})");
  // Stops the test here on failure, since the payload would then be a sentence and parsing it as
  // JSON would throw.
  ASSERT_TRUE(initial.ok) << initial.payload;
  auto snapshot = nlohmann::json::parse(initial.payload);
  EXPECT_EQ(snapshot["revision"], "");
  EXPECT_TRUE(snapshot["document"].is_null());

  BridgeReply refused = call(R"({"method":"Diagnose","args":[{}]})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.payload, "Open a file first");

  BridgeReply hidden = call(R"({"method":"startup","args":[]})");
  EXPECT_FALSE(hidden.ok);
}

}  // namespace
}  // namespace tabulix::shell
