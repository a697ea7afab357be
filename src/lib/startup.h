// Process entry and the client's top routine.
#pragma once

#include <functional>

#include "platform/window_shell/window_shell.h"
#include "src/common/asset_table.h"

namespace client {

// What runs on the context thread: builds the context from the asset table.
using ContextBody = std::function<ws::AppContext(AssetTable)>;

int program_entry(int argc, char** argv);
void shell_main();
[[noreturn]] void run_shell();
// run_shell with another context body, so the failure paths can be shown.
[[noreturn]] void run_shell_with(const ContextBody& context_body);

// The builder as run_shell fills it: opener plugin, set-up hook, close hook.
ws::AppBuilder make_app_builder();

}  // namespace client
