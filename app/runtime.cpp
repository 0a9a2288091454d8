/*
 * Decides whether a separately installed runtime is present and new enough, and words what the
 * user reads when it is not. checkRuntime runs the requirement's query, gives each kind of failure
 * its own sentence and leaves the ordering of versions to compareVersions. An Error passed to
 * showStartupError becomes a box, is offered to the caller's drawing function and otherwise goes
 * to standard error. Nothing is kept between calls.
 */
#include "app/runtime.h"

#include <array>
#include <cstdint>
#include <iostream>
#include <utility>

#include "engine/utf8.h"

namespace tabulix {

RuntimeRequirement webView2Requirement(std::function<Result<std::string>()> versionQuery) {
  return {std::string(kWebView2Name), std::string(kWebView2Minimum),
          std::string(kWebView2Download), std::move(versionQuery)};
}

RuntimeRequirement webKitGtkRequirement(std::function<Result<std::string>()> versionQuery) {
  return {std::string(kWebKitGtkName), std::string(kWebKitGtkMinimum),
          std::string(kWebKitGtkDownload), std::move(versionQuery)};
}

namespace {

using Version = std::array<std::uint32_t, 4>;

Error notAVersion(std::string_view text) {
  return Error("The runtime version \"" + std::string(text) +
               "\" is not four numbers separated by dots");
}

// Four decimal numbers joined by dots, optionally followed by white space and
// a channel name. Each number must fit 32 bits.
std::optional<Version> parseVersion(std::string_view text) {
  Version parts{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    std::size_t start = at;
    std::uint64_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
      // Testing after each digit keeps value within 32 bits before the next multiplication, so the
      // 64-bit sum cannot wrap however long the digits run. 4294967295 passes; 4294967296 is
      // refused at its last digit.
      if (value > UINT32_MAX) return std::nullopt;
      ++at;
    }
    // No digit was read, as at the second number of "94..992.31".
    if (at == start) return std::nullopt;
    parts[i] = static_cast<std::uint32_t>(value);
  }
  if (at < text.size() && text[at] != ' ' && text[at] != '\t') return std::nullopt;
  return parts;
}

}  // namespace

Result<VersionOrder> compareVersions(std::string_view first, std::string_view second) {
  auto a = parseVersion(first);
  if (!a) return notAVersion(first);
  auto b = parseVersion(second);
  if (!b) return notAVersion(second);
  if (*a < *b) return VersionOrder::Older;
  if (*a > *b) return VersionOrder::Newer;
  return VersionOrder::Equal;
}

Status checkRuntime(const RuntimeRequirement& requirement) {
  // Calling an empty std::function would throw, so a missing query becomes an error result and is
  // reported like a failed one.
  Result<std::string> installed =
      requirement.versionQuery ? requirement.versionQuery()
                               : Result<std::string>(Error("no version query is available"));
  if (!installed) {
    return Error("Cannot check " + requirement.name + ": " + installed.message() +
                 ". Nothing will be downloaded automatically");
  }
  // Has to come before the comparison, which would report an empty string as a malformed version
  // instead of a missing runtime.
  if (installed->empty()) {
    return Error("Tabulix requires the separate " + requirement.name + ". Install it from " +
                 requirement.downloadAddress +
                 " and restart. Nothing is downloaded or installed automatically");
  }
  auto order = compareVersions(*installed, requirement.minimumVersion);
  if (!order) return order.error();
  if (*order == VersionOrder::Older) {
    return Error("Update the separate " + requirement.name +
                 " before starting Tabulix. No automatic installation will occur");
  }
  return {};
}

StartupErrorBox startupErrorBox(const Error& error) {
  StartupErrorBox box{std::string(kStartupErrorCaption), std::nullopt};
  const std::string& message = error.message();
  if (message.find('\0') == std::string::npos) box.text = replaceInvalidUtf8(message);
  return box;
}

std::string startupErrorLine(const StartupErrorBox& box) {
  // Without text the caption stands alone, with no trailing colon.
  if (!box.text || box.text->empty()) return box.caption;
  return box.caption + ": " + *box.text;
}

void showStartupError(const Error& error,
                      const std::function<bool(const StartupErrorBox&)>& show) {
  StartupErrorBox box = startupErrorBox(error);
  if (show && show(box)) return;
  std::cerr << startupErrorLine(box) << '\n';
}

}  // namespace tabulix
