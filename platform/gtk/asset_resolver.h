// Resolves a request on the local asset origin to an embedded asset. Kept
// apart from the web view so the rules can be checked without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app_context.h"

namespace ws {

struct ResolvedAsset {
  std::string key;  // the asset actually served
  std::vector<std::uint8_t> bytes;
  std::string_view mime_type;
};

// The content type served for an asset key, by its extension.
std::string_view mime_type_for(std::string_view key);

// `path` is the request URL's path as serialised (percent-encoded). A path
// ending in "/" tries its "index.html" first; a path that names no asset is
// answered with "/index.html". None only when even that is missing.
std::optional<ResolvedAsset> resolve_local_asset(const AssetProvider& assets,
                                                 std::string_view path);

}  // namespace ws
