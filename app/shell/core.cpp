/*
 * Holds the window's decisions that need no GTK call: its settings and theme, which resource and
 * MIME type answer a page address, file-pattern globs, and the scripts that link page and program.
 * bridgeScript gives the page a window.tabulix object whose calls post JSON with a method and its
 * arguments; dropScript delivers dropped paths through that same object. CallRunner runs each
 * submitted message on a thread of its own and hands the reply to a callback. Its counters and
 * thread lists are guarded by mu_, and close waits for the calls still running.
 */
#include "app/shell/core.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

namespace tabulix::shell {

WindowSettings tabulixWindowSettings() {
  WindowSettings s;
  s.title = "Tabulix";
  s.width = 1380;
  s.height = 920;
  s.minWidth = 980;
  s.minHeight = 680;
  s.resizable = true;
  s.background = {13, 19, 29, 255};  // #0d131d, the page's own background
  s.startAddress = std::string(kOrigin) + "index.html";
  return s;
}

namespace {
bool mentionsDark(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("dark") != std::string::npos;
}
}  // namespace

// The first hint that decides wins. A theme set in the environment settles it alone, so "Adwaita"
// there gives light even when the color scheme is prefer-dark. With nothing decisive, dark is
// chosen only if no desktop is named.
bool prefersDark(const ThemeHints& hints) {
  if (!hints.gtkThemeEnv.empty()) return mentionsDark(hints.gtkThemeEnv);
  if (hints.colorScheme == "prefer-dark") return true;
  if (hints.colorScheme == "prefer-light") return false;
  if (mentionsDark(hints.gtkThemeName)) return true;
  return hints.desktop.empty();
}

Color pageBackground(bool dark) {
  return dark ? Color{13, 19, 29, 255}      // #0d131d
              : Color{232, 241, 255, 255};  // #e8f1ff, its light counterpart
}

bool isPageAddress(std::string_view uri) {
  return uri.size() >= kOrigin.size() && uri.substr(0, kOrigin.size()) == kOrigin;
}

std::optional<std::string> resourceKeyFor(std::string_view uri) {
  if (!isPageAddress(uri)) return std::nullopt;
  std::string_view rest = uri.substr(kOrigin.size());
  // Without a query or fragment, find_first_of returns npos and the whole rest is kept.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string key = "/app/";
  key.append(rest);
  // The bare origin gives "/app/" and so "/app/index.html"; "docs/" gives "/app/docs/index.html".
  if (key.back() == '/') key.append("index.html");
  return key;
}

std::string_view mimeTypeFor(std::string_view path) {
  // Only the last path segment is searched for a dot, so "/app/v1.2/readme" has no extension and
  // gets the fallback type.
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},       {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},           {"svg", "image/svg+xml"},
      {"png", "image/png"},        {"ico", "image/x-icon"},       {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},      {"webp", "image/webp"},        {"gif", "image/gif"},
      {"json", "application/json"}, {"map", "application/json"},  {"woff2", "font/woff2"},
      {"woff", "font/woff"},       {"ttf", "font/ttf"},           {"txt", "text/plain"},
      {"wasm", "application/wasm"},
  };
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

// Makes each letter match in both cases: "*.csv; *.T1" becomes "*.[cC][sS][vV]" and "*.[tT]1".
// Empty pieces, as after a trailing semicolon, are dropped.
std::vector<std::string> filterGlobs(std::string_view patternList) {
  std::vector<std::string> globs;
  std::size_t start = 0;
  while (start <= patternList.size()) {
    std::size_t end = patternList.find(';', start);
    if (end == std::string_view::npos) end = patternList.size();
    std::string_view one = patternList.substr(start, end - start);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
    if (!one.empty()) {
      std::string glob;
      for (char c : one) {
        auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
          glob += '[';
          glob += static_cast<char>(std::tolower(u));
          glob += static_cast<char>(std::toupper(u));
          glob += ']';
        } else {
          glob += c;
        }
      }
      globs.push_back(std::move(glob));
    }
    start = end + 1;
  }
  return globs;
}

std::string bridgeScript(bool withTestHooks, std::string_view startingName, bool dark) {
  // The page's methods come from the bridge's one table; the test build adds
  // its own drop method, which the shell answers itself.
  nlohmann::json names = nlohmann::json::array();
  for (std::string_view name : BridgeMethodNames()) names.push_back(name);
  if (withTestHooks) names.push_back("TestSimulateDrop");
  const std::string methods = names.dump();
  // dump throws on invalid UTF-8 by default; the replace handler puts U+FFFD there instead.
  const std::string starting =
      nlohmann::json(std::string(startingName)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // A second run returns early because window.tabulix exists. kMessageHandler is pasted in as a
  // bare property name, so it must be a valid JavaScript identifier. The bridge is frozen, yet
  // onFileDrop can still change the subscriber, because dropCallback lives in the closure and not
  // on the object.
  return R"JS((() => {
  "use strict";
  if (window.tabulix || !window.webkit || !window.webkit.messageHandlers) return;
  const handler = window.webkit.messageHandlers.)JS" +
         std::string(kMessageHandler) + R"JS(;
  // One message per call; the reply is the result's JSON text, a failure
  // rejects with an Error carrying the service's sentence.
  const call = (method, args) =>
    handler.postMessage(JSON.stringify({ method, args })).then((text) => JSON.parse(text));
  const App = {};
  for (const name of )JS" +
         methods + R"JS() {
    App[name] = (...args) => call(name, args);
  }
  Object.freeze(App);
  // Drops anywhere on the window reach the one subscriber.
  let dropCallback = null;
  const bridge = {
    App,
    startingName: )JS" + starting + R"JS(,
    theme: )JS" + std::string(dark ? "\"dark\"" : "\"light\"") + R"JS(,
    onFileDrop(callback, useDropTarget) {
      dropCallback = typeof callback === "function" ? callback : null;
    },
  };
  Object.defineProperty(bridge, "__deliverDrop", {
    value(x, y, paths) {
      if (dropCallback) dropCallback(x, y, paths);
    },
  });
  Object.defineProperty(window, "tabulix", { value: Object.freeze(bridge) });
})();
)JS";
}

std::string dropScript(int x, int y, const std::vector<std::string>& paths) {
  nlohmann::json list = paths;
  return "window.tabulix && window.tabulix.__deliverDrop(" + std::to_string(x) + ", " +
         std::to_string(y) + ", " +
         list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

std::optional<std::vector<std::string>> simulatedDropPaths(std::string_view messageJson) {
  // With exceptions off, malformed text yields a discarded value, which is not an object. No
  // result means the message is some other call; an empty list means a simulated drop without
  // usable paths.
  auto message = nlohmann::json::parse(messageJson, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  auto method = message.find("method");
  if (method == message.end() || *method != "TestSimulateDrop") return std::nullopt;
  std::vector<std::string> paths;
  auto args = message.find("args");
  if (args != message.end() && args->is_array() && !args->empty() && (*args)[0].is_array()) {
    for (const auto& p : (*args)[0]) {
      if (p.is_string()) paths.push_back(p.get<std::string>());
    }
  }
  return paths;
}

CallRunner::CallRunner(Handler handler) : handler_(std::move(handler)) {}

CallRunner::~CallRunner() { close(); }

// The caller must hold mu_. A thread cannot join itself, so workers leave their ids here for a
// later submit. Joining under the lock does not deadlock, because a worker lists its id in its
// last locked section and needs mu_ no more.
void CallRunner::reapFinished() {
  for (auto id : finished_) {
    auto it = std::find_if(threads_.begin(), threads_.end(),
                           [id](const std::thread& t) { return t.get_id() == id; });
    if (it != threads_.end()) {
      it->join();
      threads_.erase(it);
    }
  }
  finished_.clear();
}

void CallRunner::submit(std::string message, Done done) {
  std::unique_lock lock(mu_);
  if (closed_) {
    // Released first so that the callback may use this runner again without deadlocking.
    lock.unlock();
    done(BridgeReply{false, std::string(kClosing)});
    return;
  }
  reapFinished();
  ++running_;
  // done is copied, not moved, because the failure path below still needs it if no thread starts.
  auto work = [this, message = std::move(message), done] {
    BridgeReply reply;
    try {
      reply = handler_(message);
    } catch (...) {
      reply = BridgeReply{false, std::string(kCallFault)};
    }
    try {
      done(std::move(reply));
    } catch (...) {
      // The reply could not be handed back; the page's call stays unanswered
      // rather than the program ending.
    }
    // Counting down after done means close also waits for the reply to be handed over. This needs
    // mu_, which submit holds until the thread is in threads_, so a listed id has its thread
    // there.
    std::lock_guard finish(mu_);
    finished_.push_back(std::this_thread::get_id());
    --running_;
    idle_.notify_all();
  };
  try {
    threads_.emplace_back(std::move(work));
  } catch (const std::system_error&) {
    // No thread could be started: the call fails instead of waiting forever.
    --running_;
    lock.unlock();
    done(BridgeReply{false, std::string(kCallFault)});
  }
}

// Must not be called from a handler or callback on a worker: that call is itself counted in
// running_, so the wait would not end. The threads are moved out and joined without the lock, and
// a later close finds nothing left to join.
void CallRunner::close() {
  std::unique_lock lock(mu_);
  closed_ = true;
  idle_.wait(lock, [this] { return running_ == 0; });
  std::list<std::thread> threads = std::move(threads_);
  finished_.clear();
  lock.unlock();
  for (auto& t : threads) t.join();
}

std::size_t CallRunner::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace tabulix::shell
