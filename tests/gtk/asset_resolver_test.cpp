// How a request on the local asset origin finds its asset and content type.
#include "platform/gtk/asset_resolver.h"

#include <gtest/gtest.h>

#include <map>

namespace ws {
namespace {

// Serves assets from an in-memory map and counts every fetch, so a test can see how often the
// resolver reads the provider.
class MapAssets : public AssetProvider {
 public:
  MapAssets(std::initializer_list<std::pair<const std::string, std::string>> files)
      : files_(files) {}
  void prepare_assets(AppHandle&) override {}
  // Returns a copy of the stored text as bytes, or nullopt for an unknown key; the transparent
  // std::less<> lets the string_view key be looked up without building a string.
  std::optional<std::vector<std::uint8_t>> fetch_asset(std::string_view key) const override {
    ++fetches;
    auto found = files_.find(key);
    if (found == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
  }
  std::vector<StoredAsset> list_assets() const override { return {}; }
  std::vector<PolicyHash> content_policy_hashes(std::string_view) const override { return {}; }
  // Mutable because fetch_asset is const; only DecodesThePageAgainOnEveryRequest reads it.
  mutable int fetches = 0;

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

// Each case gives the requested path, the key the resolver should land on, and that asset's body
// and content type. "/sub/" ends in a slash and maps to "/sub/index.html", while "/sub" maps to
// the plain "/sub" asset, typed octet-stream for lack of an extension. Unknown paths, and paths
// that fail percent-decoding such as "/bad%zz%", fall back to "/index.html".
TEST(AssetResolver, FindsTheAssetOrFallsBackToTheIndexPage) {
  MapAssets assets{{"/index.html", "index"},
                   {"/sub/index.html", "sub index"},
                   {"/style.css", "css"},
                   {"/a b.png", "png"},
                   {"/sub", "plain sub"}};
  struct Case {
    std::string path, key, body;
    std::string_view type;
  } cases[] = {
      {"/index.html", "/index.html", "index", "text/html; charset=utf-8"},
      {"/", "/index.html", "index", "text/html; charset=utf-8"},
      {"", "/index.html", "index", "text/html; charset=utf-8"},
      {"/sub/", "/sub/index.html", "sub index", "text/html; charset=utf-8"},
      {"/sub", "/sub", "plain sub", "application/octet-stream"},
      {"/style.css", "/style.css", "css", "text/css; charset=utf-8"},
      {"/a%20b.png", "/a b.png", "png", "image/png"},
      {"/missing.png", "/index.html", "index", "text/html; charset=utf-8"},
      {"/Index.html", "/index.html", "index", "text/html; charset=utf-8"},  // keys are exact
      {"/nope/", "/index.html", "index", "text/html; charset=utf-8"},
      {"/bad%zz%", "/index.html", "index", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto asset = resolve_local_asset(assets, c.path);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->key, c.key);
    EXPECT_EQ(std::string(asset->bytes.begin(), asset->bytes.end()), c.body);
    EXPECT_EQ(asset->mime_type, c.type);
  }
}

// Two identical requests must reach the provider twice, so nothing is kept between requests.
TEST(AssetResolver, DecodesThePageAgainOnEveryRequest) {
  MapAssets assets{{"/index.html", "index"}};
  ASSERT_TRUE(resolve_local_asset(assets, "/index.html"));
  ASSERT_TRUE(resolve_local_asset(assets, "/index.html"));
  EXPECT_EQ(assets.fetches, 2);
}

// With no index page to fall back on, a miss yields nothing, while an existing key is still
// served.
TEST(AssetResolver, GivesNothingWhenEvenTheIndexPageIsMissing) {
  MapAssets assets{{"/app.js", "js"}};
  EXPECT_FALSE(resolve_local_asset(assets, "/missing.html"));
  auto present = resolve_local_asset(assets, "/app.js");
  ASSERT_TRUE(present);
  EXPECT_EQ(present->mime_type, "text/javascript; charset=utf-8");
}

// Extensions match regardless of case (".HTM", ".PNG"), and a dot in a directory name, as in
// "/v1.2/README", is not taken for the file's extension.
TEST(AssetResolver, ContentTypesFollowTheExtension) {
  std::pair<std::string_view, std::string_view> cases[] = {
      {"/a.html", "text/html; charset=utf-8"},
      {"/a.HTM", "text/html; charset=utf-8"},
      {"/a.js", "text/javascript; charset=utf-8"},
      {"/a.mjs", "text/javascript; charset=utf-8"},
      {"/a.json", "application/json"},
      {"/a.svg", "image/svg+xml"},
      {"/a.PNG", "image/png"},
      {"/f/a.woff2", "font/woff2"},
      {"/a.wasm", "application/wasm"},
      {"/a.ico", "image/x-icon"},
      {"/a.unknown", "application/octet-stream"},
      {"/README", "application/octet-stream"},
      {"/v1.2/README", "application/octet-stream"},
  };
  for (auto [key, type] : cases) EXPECT_EQ(mime_type_for(key), type) << key;
}

}  // namespace
}  // namespace ws
