// The start-up check of the web-view runtime the window needs, and the text
// of the start-up error box. No GTK here: the shell supplies the version
// query and draws the box; this file decides what is checked and said.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/result.h"

namespace tabulix {

// A web-view runtime that must be installed separately, and how to ask for
// its version. The query returns the installed version string, empty when
// the runtime is not installed, or an error when it cannot be asked.
struct RuntimeRequirement {
  std::string name;             // as the messages name it
  std::string minimumVersion;   // four numbers, e.g. "94.0.992.31"
  std::string downloadAddress;  // the runtime's public download page
  std::function<Result<std::string>()> versionQuery;
};

// The runtime of the Windows program; its messages are the reference wording.
inline constexpr std::string_view kWebView2Name = "Microsoft Edge WebView2 Runtime";
inline constexpr std::string_view kWebView2Minimum = "94.0.992.31";
inline constexpr std::string_view kWebView2Download =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// The runtime of this platform: WebKitGTK, whose 2.40 release brought the
// script-message replies and the script evaluation the window relies on.
inline constexpr std::string_view kWebKitGtkName = "WebKitGTK";
inline constexpr std::string_view kWebKitGtkMinimum = "2.40.0.0";
inline constexpr std::string_view kWebKitGtkDownload =
    "https://packages.debian.org/bookworm/libwebkit2gtk-4.1-0";

RuntimeRequirement webView2Requirement(std::function<Result<std::string>()> versionQuery);
RuntimeRequirement webKitGtkRequirement(std::function<Result<std::string>()> versionQuery);

enum class VersionOrder { Older, Equal, Newer };

// Compares two runtime versions by their four dot-separated numbers, in
// order, as numbers. Text after the fourth number (a channel name such as
// "94.0.992.31 beta") is ignored; anything else is not a version.
Result<VersionOrder> compareVersions(std::string_view first, std::string_view second);

// Nothing when the runtime is usable; otherwise the sentence to show.
Status checkRuntime(const RuntimeRequirement& requirement);

// The start-up error box, as any platform draws it.
inline constexpr std::string_view kStartupErrorCaption = "Tabulix could not start";

struct StartupErrorBox {
  std::string caption;
  // The error's message, made valid UTF-8 (invalid bytes become U+FFFD);
  // none when the message holds a NUL character, which no box can show.
  std::optional<std::string> text;
};

StartupErrorBox startupErrorBox(const Error& error);

// Shows the start-up error with `show`, which returns false when it could
// not draw a box (no display); the error then goes to standard error.
void showStartupError(const Error& error, const std::function<bool(const StartupErrorBox&)>& show);

// The one line written to standard error when no box can be shown.
std::string startupErrorLine(const StartupErrorBox& box);

}  // namespace tabulix
