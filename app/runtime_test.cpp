/*
 * Pins the sentences and decisions of the runtime check, the version comparison and the start-up
 * error box. Lambdas take the place of the version query and the drawing function, so no installed
 * runtime or display is needed. The table tests loop over their rows and print the failing row's
 * input or description.
 */
#include "app/runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tabulix {
namespace {

// The lambda holds its own copy of the version, so it stays usable after this function returns.
std::function<Result<std::string>()> reports(std::string version) {
  return [version] { return Result<std::string>(version); };
}

std::function<Result<std::string>()> fails(std::string message) {
  return [message] { return Result<std::string>(Error(message)); };
}

// Written out in full instead of being joined from the header's constants, so a change to the
// name, the address or the wording shows up as a failure.
const std::string kInstallWebView2 =
    "Tabulix requires the separate Microsoft Edge WebView2 Runtime. Install it from "
    "https://developer.microsoft.com/microsoft-edge/webview2/"
    " and restart. Nothing is downloaded or installed automatically";
const std::string kUpdateWebView2 =
    "Update the separate Microsoft Edge WebView2 Runtime before starting Tabulix. "
    "No automatic installation will occur";

TEST(RuntimeCheck, WebView2TableOfInstalledVersions) {
  struct Case {
    const char* what;
    std::function<Result<std::string>()> query;
    const char* message;  // nullptr: accepted
  };
  const std::vector<Case> cases = {
      {"no runtime", reports(""), kInstallWebView2.c_str()},
      {"one below the minimum", reports("94.0.992.30"), kUpdateWebView2.c_str()},
      {"older major with larger later parts", reports("93.9.9999.9999"), kUpdateWebView2.c_str()},
      {"the minimum exactly", reports("94.0.992.31"), nullptr},
      {"compared as numbers, not text", reports("100.0.0.0"), nullptr},
      {"a channel name after the numbers", reports("94.0.992.31 beta"), nullptr},
      {"an old runtime of a channel", reports("94.0.992.30 canary"), kUpdateWebView2.c_str()},
      {"a failing query", fails("the registry could not be read"),
       "Cannot check Microsoft Edge WebView2 Runtime: the registry could not be read. "
       "Nothing will be downloaded automatically"},
      {"an unparsable version", reports("ninety-four"),
       "The runtime version \"ninety-four\" is not four numbers separated by dots"},
      {"three numbers only", reports("94.0.992"),
       "The runtime version \"94.0.992\" is not four numbers separated by dots"},
  };
  for (const auto& c : cases) {
    Status status = checkRuntime(webView2Requirement(c.query));
    if (c.message == nullptr) {
      EXPECT_TRUE(status.ok()) << c.what << ": " << (status.ok() ? "" : status.message());
    } else {
      // ASSERT leaves the test at once, so the message is read only from a status that holds an
      // error.
      ASSERT_FALSE(status.ok()) << c.what;
      EXPECT_EQ(status.message(), c.message) << c.what;
    }
  }
}

TEST(RuntimeCheck, WebKitGtkUsesTheSameTemplates) {
  EXPECT_TRUE(checkRuntime(webKitGtkRequirement(reports("2.50.6.0"))).ok());
  EXPECT_TRUE(checkRuntime(webKitGtkRequirement(reports("2.40.0.0"))).ok());
  // 38 against 40 decides at the second number; the third, 6 against 0, is not reached.
  Status old = checkRuntime(webKitGtkRequirement(reports("2.38.6.0")));
  ASSERT_FALSE(old.ok());
  EXPECT_EQ(old.message(),
            "Update the separate WebKitGTK before starting Tabulix. No automatic installation "
            "will occur");
  Status missing = checkRuntime(webKitGtkRequirement(reports("")));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(),
            "Tabulix requires the separate WebKitGTK. Install it from "
            "https://packages.debian.org/bookworm/libwebkit2gtk-4.1-0 and restart. Nothing is "
            "downloaded or installed automatically");
}

TEST(RuntimeCheck, QueryIsAskedExactlyOnce) {
  // The lambda refers to this counter, so the count stays right even if the query is copied on its
  // way into the requirement.
  int asked = 0;
  Status status = checkRuntime(webView2Requirement([&asked] {
    ++asked;
    return Result<std::string>(std::string("120.0.2210.91"));
  }));
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(asked, 1);
}

TEST(VersionComparison, ByFourNumbers) {
  struct Case {
    const char* first;
    const char* second;
    VersionOrder order;
  };
  // 4294967295 is the largest number a part can hold. Leading zeros carry no weight: 007 reads as
  // 7, the first three parts tie and the last, 1 against 0, makes it newer.
  const std::vector<Case> cases = {
      {"94.0.992.31", "94.0.992.31", VersionOrder::Equal},
      {"94.0.992.30", "94.0.992.31", VersionOrder::Older},
      {"100.0.0.0", "94.0.992.31", VersionOrder::Newer},
      {"94.1.0.0", "94.0.992.31", VersionOrder::Newer},
      {"94.0.992.31 dev", "94.0.992.31", VersionOrder::Equal},
      {"94.0.992.31\tstable", "94.0.992.32", VersionOrder::Older},
      {"4294967295.0.0.0", "4294967294.9.9.9", VersionOrder::Newer},
      {"007.0.0.1", "7.0.0.0", VersionOrder::Newer},
  };
  for (const auto& c : cases) {
    auto order = compareVersions(c.first, c.second);
    ASSERT_TRUE(order.ok()) << c.first << " vs " << c.second;
    EXPECT_EQ(*order, c.order) << c.first << " vs " << c.second;
  }
}

TEST(VersionComparison, RefusesWhatIsNotAVersion) {
  for (const char* bad : {"", "94", "94.0.992", "94.0.992.31.5", "94.0.992.31beta", "94..992.31",
                          "-94.0.992.31", "94.0.992.x", " 94.0.992.31", "4294967296.0.0.0"}) {
    auto asFirst = compareVersions(bad, "94.0.992.31");
    ASSERT_FALSE(asFirst.ok()) << '"' << bad << '"';
    EXPECT_EQ(asFirst.message(),
              "The runtime version \"" + std::string(bad) + "\" is not four numbers separated by dots");
    EXPECT_FALSE(compareVersions("94.0.992.31", bad).ok()) << '"' << bad << '"';
  }
}

TEST(StartupErrorBox, CaptionAlwaysTextOnlyWithoutNul) {
  StartupErrorBox plain = startupErrorBox(Error("Cannot open a display"));
  EXPECT_EQ(plain.caption, "Tabulix could not start");
  EXPECT_EQ(plain.text, "Cannot open a display");

  // The length is given because a plain literal would end at the NUL: 6 characters, the NUL and 5
  // more make 12.
  StartupErrorBox withNul = startupErrorBox(Error(std::string("before\0after", 12)));
  EXPECT_EQ(withNul.caption, "Tabulix could not start");
  EXPECT_FALSE(withNul.text.has_value());
  EXPECT_EQ(startupErrorLine(withNul), "Tabulix could not start");

  // Bytes that are not UTF-8 cannot be drawn; the rest of the sentence still is.
  StartupErrorBox broken = startupErrorBox(Error("caf\xE9 \xED\xA0\x80 ok \xC3\xA9"));
  // The lone E9 becomes one U+FFFD. ED A0 80 encodes a surrogate, which UTF-8 forbids, and each of
  // its three bytes is replaced on its own, while the valid pair C3 A9 is kept.
  EXPECT_EQ(broken.text, "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD ok \xC3\xA9");
}

TEST(StartupErrorBox, GoesToStandardErrorWhenNoBoxCanBeShown) {
  std::vector<StartupErrorBox> shown;
  showStartupError(Error("Shown in a box"), [&](const StartupErrorBox& box) {
    shown.push_back(box);
    return true;
  });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Shown in a box");

  // Capture starts after the first call, so only the output of the second is compared.
  testing::internal::CaptureStderr();
  showStartupError(Error("No display here"), [](const StartupErrorBox&) { return false; });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tabulix could not start: No display here\n");
}

}  // namespace
}  // namespace tabulix
