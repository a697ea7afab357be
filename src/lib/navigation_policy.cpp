/*
 * Decides whether an address may load in the main window and where a refused one goes.
 * is_trusted_url accepts the local asset scheme, about, data and blob outright, and http or https
 * only for the service domain, the CDN host, the local asset host, or a subdomain of the service
 * domain or the local asset host. is_admitted further drops the download paths. Both hooks refuse
 * through open_externally, which passes on only system-handler schemes.
 */
#include "src/lib/navigation_policy.h"

#include <string>

#include "platform/core/local_origin.h"
#include "platform/core/system_handler_schemes.h"
#include "platform/text/ascii.h"
#include "src/lib/constants.h"

namespace client {
namespace {

using ws::text::ascii_lower;
using ws::text::equals_ascii_folded;

// Requires a dot just before the match: for the domain "d.org", the host "a.d.org" passes because
// index 7-5-1=1 holds '.', while "ad.org" fails because index 0 holds 'a'.
bool ends_with_subdomain_of(std::string_view lowered, std::string_view domain) {
  return lowered.size() >= domain.size() + 1 && lowered.ends_with(domain) &&
         lowered[lowered.size() - domain.size() - 1] == '.';
}

bool is_trusted_host(std::string_view host) {
  if (equals_ascii_folded(host, SERVICE_DOMAIN) || equals_ascii_folded(host, CDN_HOST) ||
      equals_ascii_folded(host, ws::LOCAL_ASSET_HOST))
    return true;
  if (host.empty()) return false;
  // A lowered copy makes the suffix test below ignore case, as the exact matches above do.
  std::string lowered(host);
  for (char& c : lowered) c = ascii_lower(c);
  return ends_with_subdomain_of(lowered, SERVICE_DOMAIN) ||
         ends_with_subdomain_of(lowered, ws::LOCAL_ASSET_HOST);
}

// Only web and mail addresses are handed on: a refused file:, smb: or
// custom-scheme address would let any page, or anything framed in it, open
// local files or start programs without the user doing anything.
void open_externally(const ws::AppHandle& app, const ws::Url& url) {
  if (!ws::is_system_handler_scheme(ws::url_scheme(url))) return;
  ws::Opener opener = ws::get_opener(app);
  (void)ws::open_with_system_handler(opener, std::string(ws::url_text(url)), std::nullopt);
}

}  // namespace

bool is_trusted_url(const ws::Url& url) {
  std::string_view scheme = ws::url_scheme(url);
  if (scheme == ws::LOCAL_ASSET_SCHEME || scheme == "about" || scheme == "data" || scheme == "blob")
    return true;
  if (scheme != "http" && scheme != "https") return false;
  auto host = ws::url_host(url);
  return host && is_trusted_host(*host);
}

// This is a plain byte prefix test, so "/apps" matches "/app" as well.
bool is_external_path(std::string_view path) {
  for (std::string_view prefix : EXTERNAL_PATH_PREFIXES)
    if (path.starts_with(prefix)) return true;
  return false;
}

bool is_admitted(const ws::Url& url) {
  return is_trusted_url(url) && !is_external_path(ws::url_path(url));
}

bool handle_navigation(const ws::AppHandle& app, const ws::Url& target) {
  if (is_admitted(target)) return true;
  open_externally(app, target);
  return false;
}

ws::NewWindowDecision handle_new_window(const ws::AppHandle& app, ws::NewWindowRequest request) {
  ws::NewWindowDecision decision = ws::NewWindowDecision::Allow;
  if (!is_admitted(request.url)) {
    open_externally(app, request.url);
    decision = ws::NewWindowDecision::Deny;
  }
  // Both the allow path and the deny path reach these releases.
  ws::release_com_object(request.features.requesting_webview);
  ws::release_com_object(request.features.webview_environment);
  return decision;
}

}  // namespace client
