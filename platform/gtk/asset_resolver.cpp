/*
 * Maps a request path on the local asset origin to an embedded asset and its content type.
 * resolve_local_asset builds an ordered list of candidate keys, returns the first one the provider
 * has, and types it with mime_type_for from that key's extension.
 */
#include "platform/gtk/asset_resolver.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/text/ascii.h"
#include "platform/text/percent_decode.h"

namespace ws {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 24> MIME_TYPES{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
}};

}  // namespace

// Only the last path segment counts: "/v1.2/readme" has no extension. The match ignores case, so
// "LOGO.PNG" is image/png. "a.tar.gz" looks up only "gz", which is unknown.
std::string_view mime_type_for(std::string_view key) {
  std::size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  text::make_ascii_lower(ext);
  for (const auto& [known, type] : MIME_TYPES)
    if (known == ext) return type;
  return "application/octet-stream";
}

std::optional<ResolvedAsset> resolve_local_asset(const AssetProvider& assets,
                                                 std::string_view path) {
  std::vector<std::string> candidates;
  // Asset keys are file paths, so "%20" must find "a b.png".
  std::string decoded = text::percent_decode(path.empty() ? std::string_view("/") : path);
  // For "/docs/" the tries are "/docs/index.html", then "/docs/", then "/index.html".
  if (decoded.ends_with('/')) candidates.push_back(decoded + "index.html");
  candidates.push_back(std::move(decoded));
  // Skips a second lookup of "/index.html" when the request is "/index.html" or "/", since "/"
  // already produced it.
  if (std::find(candidates.begin(), candidates.end(), "/index.html") == candidates.end())
    candidates.emplace_back("/index.html");
  for (std::string& key : candidates) {
    if (auto bytes = assets.fetch_asset(key)) {
      std::string_view type = mime_type_for(key);
      // The type comes from the key that was found, not from the path asked for. The view points
      // into the static table or a literal, so it stays valid.
      return ResolvedAsset{std::move(key), std::move(*bytes), type};
    }
  }
  return std::nullopt;
}

}  // namespace ws
