// The parts of the window shell that need no GTK: the window settings, how
// page addresses map to the embedded files, the page's bridge script, the
// drop delivery, the dialog filters, and the runner that gives every page
// call a thread of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/bridge.h"

namespace tabulix::shell {

struct Color {
  std::uint8_t red, green, blue, alpha;
};

struct WindowSettings {
  std::string title;
  int width, height;
  int minWidth, minHeight;
  bool resizable;
  Color background;
  std::string startAddress;  // the page's start address on the app's own scheme
};

WindowSettings tabulixWindowSettings();

// What the desktop says about light and dark, as the shell reads it.
struct ThemeHints {
  std::string gtkThemeEnv;   // GTK_THEME, e.g. "Adwaita:dark"
  std::string colorScheme;   // org.gnome.desktop.interface color-scheme, if known
  std::string gtkThemeName;  // GtkSettings gtk-theme-name
  std::string desktop;       // XDG_CURRENT_DESKTOP: empty outside a desktop session
};

// True for the dark theme: a dark GTK theme or an explicit dark preference;
// an explicit light one, or a desktop session with no preference (a light
// desktop's default), gives the light theme. Outside any desktop session
// the page keeps its own dark look.
bool prefersDark(const ThemeHints& hints);

// The page's background in each theme, painted before the page is drawn.
Color pageBackground(bool dark);

// The page's own origin; every other address is refused.
inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kOrigin = "app://localhost/";

bool isPageAddress(std::string_view uri);

// The key of the embedded file an app:// address names ("/app/index.html"),
// or none when the address is outside the page. Query and fragment are
// ignored; a folder means its index.html.
std::optional<std::string> resourceKeyFor(std::string_view uri);

// The Content-Type to serve a page file with; a module served with another
// type than text/javascript does not run.
std::string_view mimeTypeFor(std::string_view path);

// GTK's file filters compare case-sensitively; the filters the service asks
// for ("*.csv;*.tsv;*.txt") must also match DATA.CSV. Each pattern of the
// list becomes one glob whose letters match either case.
std::vector<std::string> filterGlobs(std::string_view patternList);

// The bridge the page finds as window.tabulix: App.<Method>(...args) returns
// a Promise, onFileDrop(callback, useDropTarget) subscribes to drops. Calls
// travel as {"method","args"} JSON strings to the script message handler
// kMessageHandler, whose reply is the result's JSON text.
inline constexpr std::string_view kMessageHandler = "tabulix";
// `startingName` is the base name of the file named on the command line (or
// empty): the page shows "Loading NAME…" from its first frame, before the
// start-up load answers.
// `dark` gives the page the theme the desktop asks for (data-theme).
std::string bridgeScript(bool withTestHooks, std::string_view startingName = {}, bool dark = true);

// The script that hands one drop to the page's onFileDrop callback.
std::string dropScript(int x, int y, const std::vector<std::string>& paths);

// The test build's own method, App.TestSimulateDrop(paths): the paths of a
// simulated drop, or none when `messageJson` is another call.
std::optional<std::vector<std::string>> simulatedDropPaths(std::string_view messageJson);

inline constexpr std::string_view kClosing = "Tabulix is closing";
inline constexpr std::string_view kCallFault = "Tabulix could not complete this request";

// Runs each call on a thread of its own, so calls may overlap, and hands the
// reply to `done` on that thread. A fault escaping the handler becomes a
// failed call. close() refuses new calls and waits for the running ones, so
// an export that has begun is written to the end before the program exits.
class CallRunner {
 public:
  using Handler = std::function<BridgeReply(std::string_view message)>;
  using Done = std::function<void(BridgeReply reply)>;

  explicit CallRunner(Handler handler);
  ~CallRunner();
  CallRunner(const CallRunner&) = delete;
  CallRunner& operator=(const CallRunner&) = delete;

  // After close(), `done` runs at once on the caller's thread with kClosing.
  void submit(std::string message, Done done);
  void close();
  std::size_t running() const;

 private:
  void reapFinished();  // holds mu_

  Handler handler_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  bool closed_ = false;
  std::size_t running_ = 0;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> finished_;
};

}  // namespace tabulix::shell
