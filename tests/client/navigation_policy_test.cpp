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

struct Case {
  const char* url;
  bool admitted;
};

// What the main window may show; everything else goes to the opener.
const Case CASES[] = {
    // The shell's own pages and the service's hosts.
    {"shell://shell.localhost/index.html", true},
    {"shell://shell.localhost/index.html?action=check_update", true},
    {"https://cdn.orvane.com/api/wxapi/view/index.php", true},
    {"https://orvane.com/", true},
    {"https://console.orvane.com/x", true},
    {"http://a.b.orvane.com/x", true},
    {"https://CDN.Orvane.COM/api/wxapi/view/index.php", true},
    {"https://cdn.orvane.com:8443/x", true},
    {"https://user:pw@orvane.com/x", true},
    {"http://shell.localhost/index.html", true},
    {"https://x.shell.localhost/", true},
    // Download paths on trusted hosts belong in the browser.
    {"https://cdn.orvane.com/app/", false},
    {"https://cdn.orvane.com/app", false},
    {"https://cdn.orvane.com/apple", false},
    {"https://cdn.orvane.com/app2/x", false},
    {"https://cdn.orvane.com/api/client/download.php?action=file", false},
    {"https://cdn.orvane.com/api/client/download", false},
    {"shell://shell.localhost/app/x", false},
    {"https://cdn.orvane.com/ap", true},
    {"https://cdn.orvane.com/APP/", true},
    {"https://cdn.orvane.com/api/client/downloa", true},
    {"https://cdn.orvane.com/api/client/check.php", true},
    // Look-alikes and other hosts.
    {"https://orvane.com./", false},
    {"https://evilorvane.com/", false},
    {"https://orvane.com.evil.net/", false},
    {"https://cdn.orvane.co/", false},
    {"https://127.0.0.1/", false},
    {"https://[::1]/", false},
    {"http://localhost/", false},
    {"https://example.com/", false},
    // Browser-internal schemes, whatever follows the colon.
    {"about:blank", true},
    {"data:text/html,hi", true},
    {"blob:https://cdn.orvane.com/1234", true},
    {"about:/app", false},
    {"data:/api/client/download", false},
    // Other schemes.
    {"file:///etc/passwd", false},
    {"mailto:ops@orvane.com", false},
    {"tel:+8610", false},
    {"ftp://orvane.com/", false},
    {"javascript:alert(1)", false},
};

TEST_F(Policy, NavigationsLoadOnlyTrustedAddresses) {
  for (const Case& c : CASES) {
    control().opened.clear();
    auto url = ws::parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(client::handle_navigation(app, url.value()), c.admitted) << c.url;
    if (c.admitted)
      EXPECT_TRUE(control().opened.empty()) << c.url;
    else
      EXPECT_EQ(control().opened, std::vector<std::string>{std::string(ws::url_text(url.value()))})
          << c.url;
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
    EXPECT_EQ(decision == ws::NewWindowDecision::Allow, c.admitted) << c.url;
    EXPECT_EQ(control().opened.size(), c.admitted ? 0u : 1u) << c.url;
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
