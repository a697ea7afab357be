// Feeds arbitrary bytes to the URL parser, alone and against a few bases, and
// checks what every parsed URL must satisfy.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "platform/url/url.h"
#include "src/lib/navigation_policy.h"

#define FUZZ_CHECK(cond)                                                    \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "invariant failed: %s\n  href: %.*s\n", #cond,   \
                   static_cast<int>(url.href().size()), url.href().data()); \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

namespace {

// The trusted hosts (the service's are the build's), stated independently of
// the policy's own code.
bool host_is_trusted(std::string_view host) {
  static const std::string domain = build_settings::SERVICE_DOMAIN, dot_domain = "." + domain;
  for (std::string_view name :
       {std::string_view(domain), std::string_view(build_settings::CDN_HOST),
        std::string_view("shell.localhost")})
    if (host == name) return true;
  for (std::string_view suffix :
       {std::string_view(dot_domain), std::string_view(".shell.localhost")})
    if (host.ends_with(suffix)) return true;  // "." + the domain itself counts
  return false;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Every getter of a and b agrees.
bool same_components(const ws::Url& a, const ws::Url& b) {
  return a.href() == b.href() && a.protocol() == b.protocol() && a.username() == b.username() &&
         a.password() == b.password() && a.host_with_port() == b.host_with_port() &&
         a.hostname() == b.hostname() && a.port() == b.port() && a.pathname() == b.pathname() &&
         a.search() == b.search() && a.hash() == b.hash() && a.has_host() == b.has_host() &&
         a.has_opaque_path() == b.has_opaque_path();
}

void check_url(const ws::Url& url) {
  const std::string_view href = ws::url_text(url);
  const std::string_view scheme = ws::url_scheme(url);

  // The serialisation is printable ASCII and reads back as itself, component for component.
  for (unsigned char c : href) FUZZ_CHECK(c >= 0x20 && c < 0x7F);  // opaque paths keep spaces
  auto again = ws::parse_url(href);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(same_components(url, again.value()));

  // Scheme: lower case, as in the href.
  FUZZ_CHECK(!scheme.empty() && href.substr(0, scheme.size() + 1) == url.protocol());
  for (char c : scheme) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));

  // Host: present exactly when the href has an authority; special schemes have one.
  const auto host = ws::url_host(url);
  FUZZ_CHECK(host.has_value() == (href.substr(scheme.size() + 1, 2) == "//"));
  FUZZ_CHECK(!is_special_scheme(scheme) || host.has_value());
  FUZZ_CHECK(!(url.has_opaque_path() && host.has_value()));
  if (host && is_special_scheme(scheme)) {
    FUZZ_CHECK(!host->empty() || scheme == "file");
    for (char c : *host) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  }
  if (!url.port().empty()) {
    FUZZ_CHECK(host.has_value() && url.port_number().has_value());
    FUZZ_CHECK(url.port() == std::to_string(*url.port_number()));
  }

  // Path: hierarchical paths start with "/" (special ones always have one).
  const std::string_view path = ws::url_path(url);
  if (!url.has_opaque_path() && !path.empty()) FUZZ_CHECK(path.front() == '/');
  FUZZ_CHECK(!is_special_scheme(scheme) || !path.empty());

  // The components, put back together, give the href.
  std::string rebuilt(url.protocol());
  if (host) {
    rebuilt += "//";
    if (!url.username().empty() || !url.password().empty()) {
      rebuilt += url.username();
      if (!url.password().empty()) rebuilt += ':';
      rebuilt += url.password();
      rebuilt += '@';
    }
    rebuilt += url.host_with_port();
  } else if (path.substr(0, 2) == "//") {
    rebuilt += "/.";
  }
  rebuilt += path;
  FUZZ_CHECK(href.substr(0, rebuilt.size()) == rebuilt);
  // Then the query and fragment; an empty one leaves only its "?" or "#" behind.
  const std::string_view tail = href.substr(std::min(rebuilt.size(), href.size()));
  bool tail_matches = false;
  for (std::string_view q : {url.search(), std::string_view("?")}) {
    for (std::string_view h : {url.hash(), std::string_view("#")}) {
      if ((q == "?" && !url.search().empty()) || (h == "#" && !url.hash().empty())) continue;
      tail_matches = tail_matches || tail == std::string(q) + std::string(h);
    }
  }
  FUZZ_CHECK(tail_matches);

  // ---- navigation policy invariants ----
  // An admitted web address always names one of the service's hosts.
  if (client::is_admitted(url) && (scheme == "http" || scheme == "https"))
    FUZZ_CHECK(host && host_is_trusted(*host));
  // The policy never admits a download path.
  FUZZ_CHECK(!(client::is_admitted(url) && client::is_external_path(path)));
}

const ws::Url& base(int which) {
  static const ws::Url bases[] = {
      ws::parse_url(std::string("https://user:pw@") + build_settings::CDN_HOST +
                    ":8443/api/wxapi/view/index.php?a=1#top")
          .value(),
      ws::parse_url("file:///C:/Users/x/file.txt").value(),
      ws::parse_url("sc://host/a/b/c?q").value(),
      ws::parse_url("about:blank").value(),
  };
  return bases[which];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = ws::parse_url(input); url.ok()) check_url(url.value());
  for (int i = 0; i < 4; ++i) {
    if (auto url = ws::parse_url(input, base(i)); url.ok()) check_url(url.value());
  }
  return 0;
}
