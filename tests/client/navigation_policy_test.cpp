// The navigation policy through the real hooks, with the in-process test backend
// recording what goes to the system opener.
#include "src/lib/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.h"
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
  std::string url;
  Outcome outcome;
};

// The host with every other letter in upper case.
std::string mixed_case(std::string host) {
  for (std::size_t i = 0; i < host.size(); i += 2)
    if (host[i] >= 'a' && host[i] <= 'z') host[i] = static_cast<char>(host[i] - 'a' + 'A');
  return host;
}

// A host that is not the service's, whatever the build's domain: "not-"
// before it keeps it off that domain and off every subdomain of it.
std::string other_host() { return "www.not-" + std::string(build_settings::SERVICE_DOMAIN); }

// What the main window may show, and where the rest goes. The service's hosts
// are the build's.
std::vector<Case> cases() {
  const std::string domain = build_settings::SERVICE_DOMAIN;
  const std::string cdn = build_settings::CDN_HOST;
  return {
      // The shell's own pages and the service's hosts.
      {"shell://shell.localhost/index.html", LOADS},
      {"shell://shell.localhost/index.html?action=check_update", LOADS},
      {build_settings::CONSOLE_URL, LOADS},
      {"https://" + domain + "/", LOADS},
      {"https://console." + domain + "/x", LOADS},
      {"http://a.b." + domain + "/x", LOADS},
      {"https://" + mixed_case(cdn) + "/api/wxapi/view/index.php", LOADS},
      {"https://" + cdn + ":8443/x", LOADS},
      {"https://user:pw@" + domain + "/x", LOADS},
      {"http://shell.localhost/index.html", LOADS},
      {"https://x.shell.localhost/", LOADS},
      // Download paths on trusted hosts belong in the browser.
      {build_settings::DOWNLOAD_CENTER_URL, TO_SYSTEM},
      {"https://" + cdn + "/app", TO_SYSTEM},
      {"https://" + cdn + "/apple", TO_SYSTEM},
      {"https://" + cdn + "/app2/x", TO_SYSTEM},
      {"https://" + cdn + "/api/client/download.php?action=file", TO_SYSTEM},
      {"https://" + cdn + "/api/client/download", TO_SYSTEM},
      {"shell://shell.localhost/app/x", NOWHERE},
      {"https://" + cdn + "/ap", LOADS},
      {"https://" + cdn + "/APP/", LOADS},
      {"https://" + cdn + "/api/client/downloa", LOADS},
      {build_settings::CHECK_BASE, LOADS},
      // Look-alikes and other hosts.
      {"https://" + domain + "./", TO_SYSTEM},
      {"https://evil" + domain + "/", TO_SYSTEM},
      {"https://" + domain + ".evil.net/", TO_SYSTEM},
      {"https://" + cdn.substr(0, cdn.size() - 1) + "/", TO_SYSTEM},
      {"https://127.0.0.1/", TO_SYSTEM},
      {"https://[::1]/", TO_SYSTEM},
      {"http://localhost/", TO_SYSTEM},
      {"https://" + other_host() + "/", TO_SYSTEM},
      // Browser-internal schemes, whatever follows the colon.
      {"about:blank", LOADS},
      {"data:text/html,hi", LOADS},
      {"blob:https://" + cdn + "/1234", LOADS},
      {"about:/app", NOWHERE},
      {"data:/api/client/download", NOWHERE},
      // Other schemes.
      {"file:///etc/passwd", NOWHERE},
      {"mailto:ops@" + domain, TO_SYSTEM},
      {"tel:+8610", TO_SYSTEM},
      {"ftp://" + domain + "/", NOWHERE},
      {"javascript:alert(1)", NOWHERE},
      {"smb://fileserver/share", NOWHERE},
      {"x-orvane-app:run?x=1", NOWHERE},
      {"HTTP://" + other_host() + "/", TO_SYSTEM},
  };
}

TEST_F(Policy, NavigationsLoadOnlyTrustedAddresses) {
  for (const Case& c : cases()) {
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
  for (const Case& c : cases()) {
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
  auto url = ws::parse_url("https://" + other_host() + "/");
  EXPECT_FALSE(client::handle_navigation(app, url.value()));
  ws::NewWindowRequest request{url.value(), {}};
  EXPECT_EQ(client::handle_new_window(app, std::move(request)), ws::NewWindowDecision::Deny);
}

}  // namespace
