// The context's asset provider: the embedded asset table behind the window
// shell's AssetProvider interface.
#pragma once

#include "src/common/asset_table.h"

namespace context {

class EmbeddedAssetProvider final : public ws::AssetProvider {
 public:
  explicit EmbeddedAssetProvider(client::AssetTable table) : table_(table) {}

  void prepare_assets(ws::AppHandle&) override {}
  std::optional<std::vector<std::uint8_t>> fetch_asset(std::string_view key) const override {
    return client::fetch_asset(table_, key);
  }
  std::vector<ws::StoredAsset> list_assets() const override { return client::list_assets(table_); }
  std::vector<ws::PolicyHash> content_policy_hashes(std::string_view page_key) const override {
    return client::content_policy_hashes(table_, page_key);
  }

 private:
  client::AssetTable table_;
};

}  // namespace context
