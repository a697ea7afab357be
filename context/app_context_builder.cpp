/*
 * Assembles the application context from fixed configuration (make_config), an asset provider over
 * the given table, the default window icon, a package record and the command authority. A failed
 * required step ends in ws::fatal_error rather than a returned error, so any context that is
 * returned has every step done.
 */
#include "context/app_context_builder.h"

#include "context/access_tables.h"
#include "context/asset_provider.h"
#include "platform/core/runtime.h"
#include "platform/icon/icon_loader.h"
#include "src/common/product.h"

namespace context {
namespace {

// A required step of the build failed: a fatal error of the context thread.
[[noreturn]] void build_step_failed(const ws::Error& error) {
  ws::fatal_error("a required step of building the application context failed: " + error.message);
}

}  // namespace

ws::ConfigRecord make_config() {
  ws::ConfigRecord config;
  config.product_name = client::PRODUCT_NAME;
  config.version = PACKAGE_VERSION;
  config.identifier = "com.zuv.cloud.desktop";
  config.page_source_folder = "../dist-shell";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.ico", "icons/icon.png"};
  return config;
}

ws::AppContext build_app_context(client::AssetTable assets) {
  ws::AppContext context;
  context.config = make_config();
  context.assets = std::make_unique<EmbeddedAssetProvider>(assets);
  context.default_window_icon = ws::load_default_window_icon(ws::large_icon_size());

  auto version = ws::parse_version(PACKAGE_VERSION);
  // build_step_failed does not return, so value() below is reached only when the version parsed.
  if (!version) build_step_failed(version.error());
  context.package =
      ws::PackageRecord{client::PRODUCT_NAME, std::move(version).value(), client::PRODUCT_NAME,
                        "Orvane服务端桌面客户端（轻量薄壳）", "zuv-cloud-desktop"};

  auto authority = build_access_authority();
  if (!authority) build_step_failed(authority.error());
  // Held through a shared_ptr to const, so every holder shares one read-only authority.
  context.authority = std::make_shared<const ws::CommandAuthority>(std::move(authority).value());
  return context;
}

// Only forwards to build_app_context; nothing else runs on the context thread here.
ws::AppContext context_thread_main(client::AssetTable assets) { return build_app_context(assets); }

}  // namespace context
