// Builds the application context, once, on the context thread.
#pragma once

#include "platform/window_shell/window_shell.h"
#include "src/common/asset_table.h"

namespace context {

inline constexpr char PACKAGE_VERSION[] = "1.0.0";

ws::AppContext build_app_context(client::AssetTable assets);
ws::AppContext context_thread_main(client::AssetTable assets);

ws::ConfigRecord make_config();

}  // namespace context
