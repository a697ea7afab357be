// The application context: the compiled-in description of the application
// that the window shell needs to build it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/icon_image.h"
#include "platform/core/semver.h"

namespace ws {

class AppHandle;
class CommandAuthority;

// One hash source that extends a page's content-security policy.
struct PolicyHash {
  enum class Directive { Script, Style };
  Directive directive;
  std::string_view hash;
};

// An embedded asset as stored: its key and its compressed bytes.
struct StoredAsset {
  std::string_view key;
  std::span<const std::uint8_t> stored_bytes;
};

// How the window shell reads embedded assets. Every operation only reads,
// so any thread may call any of them.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual void prepare_assets(AppHandle& app) = 0;
  // The asset's content in a new buffer, or none when the key is unknown.
  virtual std::optional<std::vector<std::uint8_t>> fetch_asset(std::string_view key) const = 0;
  // Every asset, still compressed; the vector's size is the exact count.
  virtual std::vector<StoredAsset> list_assets() const = 0;
  virtual std::vector<PolicyHash> content_policy_hashes(std::string_view page_key) const = 0;
};

struct ConfigRecord {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::filesystem::path page_source_folder;
  std::vector<std::string> bundle_icons;
  // Window shell defaults for the rest: no windows from configuration, no
  // content policy, no tray icon, no plugin settings, no global page API.
  std::vector<std::string> windows;
  std::optional<std::string> content_policy;
  std::optional<IconImage> tray_icon;
  bool global_page_api = false;
};

struct PackageRecord {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct AppContext {
  ConfigRecord config;
  std::unique_ptr<AssetProvider> assets;
  std::optional<IconImage> default_window_icon;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::optional<IconImage> tray_icon;
  PackageRecord package;
  bool page_isolation = false;
  std::shared_ptr<const CommandAuthority> authority;
  std::optional<std::vector<std::string>> global_page_api_scripts;
};

}  // namespace ws
