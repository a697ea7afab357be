// The forms of address the navigation policy reads: scheme, host, path, href.
#include "platform/url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
  const char* input;
  const char* scheme;
  std::optional<const char*> host;  // url_host; nullopt when the host is null
  const char* path;
  const char* href;
};

class UrlPolicyForms : public testing::TestWithParam<Case> {};

// Prints a case as its input, so failures and test names read as addresses.
void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }

TEST_P(UrlPolicyForms, ComponentsAsThePolicyReadsThem) {
  const Case& c = GetParam();
  auto url = ws::parse_url(c.input);
  ASSERT_TRUE(url.ok()) << c.input << ": " << url.error().message;
  EXPECT_EQ(ws::url_scheme(url.value()), c.scheme);
  auto host = ws::url_host(url.value());
  ASSERT_EQ(host.has_value(), c.host.has_value()) << c.input;
  if (host) {
    EXPECT_EQ(*host, *c.host);
  }
  EXPECT_EQ(ws::url_path(url.value()), c.path);
  EXPECT_EQ(ws::url_text(url.value()), c.href);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, UrlPolicyForms,
    testing::Values(
        // Scheme and host are lower-cased; the path keeps its case.
        Case{"HTTPS://CDN.Orvane.COM/API/x", "https", "cdn.orvane.com", "/API/x",
             "https://cdn.orvane.com/API/x"},
        // A final dot stays part of the host.
        Case{"https://orvane.com./", "https", "orvane.com.", "/", "https://orvane.com./"},
        // IDNA: full-width letters and an ideographic full stop map to ASCII.
        Case{"https://\xEF\xBC\xAF\xEF\xBD\x92vane\xE3\x80\x82"
             "com/",
             "https", "orvane.com", "/", "https://orvane.com/"},
        Case{"http://b\xC3\xBC"
             "cher.example/",
             "http", "xn--bcher-kva.example", "/", "http://xn--bcher-kva.example/"},
        // The hyphen rules are off, also beside a label that needs IDNA, and a
        // symbol UTS #46 keeps is encoded.
        Case{"http://ab--c.b\xC3\xBC"
             "cher.example/",
             "http", "ab--c.xn--bcher-kva.example", "/", "http://ab--c.xn--bcher-kva.example/"},
        Case{"http://\xE2\x98\x83.orvane.com/", "http", "xn--n3h.orvane.com", "/",
             "http://xn--n3h.orvane.com/"},
        // Every kind of full stop separates labels, and "ß" stays itself.
        Case{"https://stra\xC3\x9F"
             "e\xEF\xBD\xA1orvane\xEF\xBC\x8E"
             "com/",
             "https", "xn--strae-oqa.orvane.com", "/", "https://xn--strae-oqa.orvane.com/"},
        // Percent-encoded host bytes are decoded before mapping.
        Case{"http://%4F%52vane.com/", "http", "orvane.com", "/", "http://orvane.com/"},
        // Default ports vanish; others stay in the href but not in the host.
        Case{"https://orvane.com:443/a", "https", "orvane.com", "/a", "https://orvane.com/a"},
        Case{"https://orvane.com:8443/a", "https", "orvane.com", "/a", "https://orvane.com:8443/a"},
        // IPv4 in its shorthand, hex and octal forms; IPv6 compressed.
        Case{"http://0x7f.1/", "http", "127.0.0.1", "/", "http://127.0.0.1/"},
        Case{"http://2130706433/", "http", "127.0.0.1", "/", "http://127.0.0.1/"},
        Case{"http://0177.0.0.01/", "http", "127.0.0.1", "/", "http://127.0.0.1/"},
        Case{"http://[0:0::1]/", "http", "[::1]", "/", "http://[::1]/"},
        // User information is kept apart from the host.
        Case{"https://orvane.com@evil.example/", "https", "evil.example", "/",
             "https://orvane.com@evil.example/"},
        Case{"https://a:b@orvane.com/", "https", "orvane.com", "/", "https://a:b@orvane.com/"},
        // Dot segments and backslashes resolve before the path is read.
        Case{"https://cdn.orvane.com/x/../app/", "https", "cdn.orvane.com", "/app/",
             "https://cdn.orvane.com/app/"},
        Case{"https://cdn.orvane.com\\%2e/app", "https", "cdn.orvane.com", "/app",
             "https://cdn.orvane.com/app"},
        // Opaque paths: the text after the colon.
        Case{"about:blank", "about", std::nullopt, "blank", "about:blank"},
        Case{"data:text/html,<b>hi</b>", "data", std::nullopt, "text/html,<b>hi</b>",
             "data:text/html,<b>hi</b>"},
        Case{"blob:https://orvane.com/0f3c", "blob", std::nullopt, "https://orvane.com/0f3c",
             "blob:https://orvane.com/0f3c"},
        Case{"about:/app", "about", std::nullopt, "/app", "about:/app"},
        Case{"mailto:someone@orvane.com", "mailto", std::nullopt, "someone@orvane.com",
             "mailto:someone@orvane.com"},
        // Non-special schemes keep opaque hosts as written.
        Case{"app-scheme://Local.Host/index.html", "app-scheme", "Local.Host", "/index.html",
             "app-scheme://Local.Host/index.html"},
        Case{"file:///C|/x", "file", "", "/C:/x", "file:///C:/x"}));

TEST(Url, GettersSplitTheHref) {
  auto url = ws::parse_url("https://u:p@cdn.orvane.com:8080/p/q?x=1&y=%20#frag");
  ASSERT_TRUE(url.ok());
  const ws::Url& u = url.value();
  EXPECT_EQ(u.protocol(), "https:");
  EXPECT_EQ(u.username(), "u");
  EXPECT_EQ(u.password(), "p");
  EXPECT_EQ(u.host_with_port(), "cdn.orvane.com:8080");
  EXPECT_EQ(u.hostname(), "cdn.orvane.com");
  EXPECT_EQ(u.port(), "8080");
  EXPECT_EQ(u.port_number(), 8080);
  EXPECT_EQ(u.pathname(), "/p/q");
  EXPECT_EQ(u.search(), "?x=1&y=%20");
  EXPECT_EQ(u.hash(), "#frag");
  // Copies stay valid on their own.
  ws::Url copy = u;
  ws::Url moved = std::move(copy);
  EXPECT_EQ(moved.hostname(), "cdn.orvane.com");
  EXPECT_EQ(moved, u);
}

TEST(Url, RelativeResolution) {
  auto base = ws::parse_url("https://cdn.orvane.com/api/wxapi/view/index.php?a=1#top");
  ASSERT_TRUE(base.ok());
  const struct {
    const char* input;
    const char* href;
  } cases[] = {
      {"?action=check_update",
       "https://cdn.orvane.com/api/wxapi/view/index.php?action=check_update"},
      {"#more", "https://cdn.orvane.com/api/wxapi/view/index.php?a=1#more"},
      {"../../client/check.php", "https://cdn.orvane.com/api/client/check.php"},
      {"/app/", "https://cdn.orvane.com/app/"},
      {"//orvane.com/x", "https://orvane.com/x"},
      {"", "https://cdn.orvane.com/api/wxapi/view/index.php?a=1"},
      {"http:x", "http://x/"},
  };
  for (const auto& c : cases) {
    auto url = ws::parse_url(c.input, base.value());
    ASSERT_TRUE(url.ok()) << c.input;
    EXPECT_EQ(url.value().href(), c.href) << c.input;
  }
}

TEST(Url, RejectsWhatIsNotAnAbsoluteUrl) {
  const char* bad[] = {
      "",                           // nothing
      "/index.html",                // relative, no base
      "?action=check_update",       // relative, no base
      "orvane.com",                 // no scheme
      "https://",                   // special scheme without host
      "https://orvane.com:99999/",  // port out of range
      "https://orvane.com:8o/",     // port not a number
      "http://[::1/",               // unterminated IPv6
      "http://1.2.3.256/",          // IPv4 part out of range
      "http://a b/",                // forbidden host character
      "http://xn--/",               // broken punycode
      "http://u@/",                 // credentials without host
  };
  for (const char* input : bad) EXPECT_FALSE(ws::parse_url(input).ok()) << input;
  // A NUL in a label that needs IDNA fails the host; it must not cut the
  // label short (which once gave the trusted-looking host ".orvane.com").
  using namespace std::string_view_literals;
  for (auto input : {"https://\0\xC3\xA9x.orvane.com/"sv, "https://a\xC3\xA9\0.orvane.com/"sv})
    EXPECT_FALSE(ws::parse_url(input).ok());
  auto base = ws::parse_url("about:blank");
  ASSERT_TRUE(base.ok());
  EXPECT_FALSE(ws::parse_url("index.html", base.value()).ok());  // opaque base
}

TEST(Url, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  auto url = ws::parse_url(std::string_view("https://orvane.com/\xFF\xC3", 21));
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url.value().pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(ws::parse_url("https://\xFF.com/").ok());
}

}  // namespace
