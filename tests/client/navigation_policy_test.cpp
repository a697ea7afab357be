// The navigation policy through the real hooks, with the in-process test backend
// recording what goes to the system opener.
#include "src/lib/navigation_policy.h"

#include <gtest/gtest.h>

#include "src/lib/startup.h"
#include "tests/support/in_process_backend.h"

namespace {

using in_process_backend::control;

class Policy : public ::testing::Test {
 protected:
  void SetUp() override {
    control().reset();
    app = in_process_backend::make_test_app(client::make_app_builder());
  }
  ws::AppHandle app;
};

// A refused address goes to the system's handler only when it is a web or
// mail address; any other opens nothing.
enum class Outcome { Loads, ToSystemHandler, Nowhere };
constexpr Outcome LOADS = Outcome::Loads, TO_SYSTEM = Outcome::ToSystemHandler,
                  NOWHERE = Outcome::Nowhere;

struct Case {
  const char* url;
  Outcome outcome;
};

// What the main window may show, and where the rest goes.
const Case CASES[] = {
    // The shell's own pages and the service's hosts.
    {"shell://shell.localhost/index.html", LOADS},
    {"shell://shell.localhost/index.html?action=check_update", LOADS},
    {"https://cdn.orvane.com/api/wxapi/view/index.php", LOADS},
    {"https://orvane.com/", LOADS},
    {"https://console.orvane.com/x", LOADS},
    {"http://a.b.orvane.com/x", LOADS},
    {"https://CDN.Orvane.COM/api/wxapi/view/index.php", LOADS},
    {"https://cdn.orvane.com:8443/x", LOADS},
    {"https://user:pw@orvane.com/x", LOADS},
    {"http://shell.localhost/index.html", LOADS},
    {"https://x.shell.localhost/", LOADS},
    // Download paths on trusted hosts belong in the browser.
    {"https://cdn.orvane.com/app/", TO_SYSTEM},
    {"https://cdn.orvane.com/app", TO_SYSTEM},
    {"https://cdn.orvane.com/apple", TO_SYSTEM},
    {"https://cdn.orvane.com/app2/x", TO_SYSTEM},
    {"https://cdn.orvane.com/api/client/download.php?action=file", TO_SYSTEM},
    {"https://cdn.orvane.com/api/client/download", TO_SYSTEM},
    {"shell://shell.localhost/app/x", NOWHERE},
    {"https://cdn.orvane.com/ap", LOADS},
    {"https://cdn.orvane.com/APP/", LOADS},
    {"https://cdn.orvane.com/api/client/downloa", LOADS},
    {"https://cdn.orvane.com/api/client/check.php", LOADS},
    // Look-alikes and other hosts.
    {"https://orvane.com./", TO_SYSTEM},
    {"https://evilorvane.com/", TO_SYSTEM},
    {"https://orvane.com.evil.net/", TO_SYSTEM},
    {"https://cdn.orvane.co/", TO_SYSTEM},
    {"https://127.0.0.1/", TO_SYSTEM},
    {"https://[::1]/", TO_SYSTEM},
    {"http://localhost/", TO_SYSTEM},
    {"https://example.com/", TO_SYSTEM},
    // Browser-internal schemes, whatever follows the colon.
    {"about:blank", LOADS},
    {"data:text/html,hi", LOADS},
    {"blob:https://cdn.orvane.com/1234", LOADS},
    {"about:/app", NOWHERE},
    {"data:/api/client/download", NOWHERE},
    // Other schemes.
    {"file:///etc/passwd", NOWHERE},
    {"mailto:ops@orvane.com", TO_SYSTEM},
    {"tel:+8610", TO_SYSTEM},
    {"ftp://orvane.com/", NOWHERE},
    {"javascript:alert(1)", NOWHERE},
    {"smb://fileserver/share", NOWHERE},
    {"x-orvane-app:run?x=1", NOWHERE},
    {"HTTP://example.com/", TO_SYSTEM},
};

TEST_F(Policy, NavigationsLoadOnlyTrustedAddresses) {
  for (const Case& c : CASES) {
    control().opened.clear();
    auto url = ws::parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(client::handle_navigation(app, url.value()), c.outcome == LOADS) << c.url;
    if (c.outcome == TO_SYSTEM)
      EXPECT_EQ(control().opened, std::vector<std::string>{std::string(ws::url_text(url.value()))})
          << c.url;
    else
      EXPECT_TRUE(control().opened.empty()) << c.url;
  }
}

TEST_F(Policy, NewWindowsFollowTheSameRuleAndReleaseBothReferences) {
  for (const Case& c : CASES) {
    control().opened.clear();
    std::vector<std::string> released;
    ws::NewWindowRequest request{ws::parse_url(c.url).value(), {}};
    request.features.requesting_webview = ws::PlatformRef([&] { released.push_back("webview"); });
    request.features.webview_environment = ws::PlatformRef([&] { released.push_back("env"); });
    auto decision = client::handle_new_window(app, std::move(request));
    EXPECT_EQ(decision == ws::NewWindowDecision::Allow, c.outcome == LOADS) << c.url;
    EXPECT_EQ(control().opened.size(), c.outcome == TO_SYSTEM ? 1u : 0u) << c.url;
    EXPECT_EQ(released, (std::vector<std::string>{"webview", "env"})) << c.url;
  }
}

TEST_F(Policy, AFailingOpenerStillRefuses) {
  control().failing = {"open_with_system_handler"};
  auto url = ws::parse_url("https://example.com/");
  EXPECT_FALSE(client::handle_navigation(app, url.value()));
  ws::NewWindowRequest request{url.value(), {}};
  EXPECT_EQ(client::handle_new_window(app, std::move(request)), ws::NewWindowDecision::Deny);
}

}  // namespace
