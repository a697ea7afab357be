// The application and window commands that the bridge answers: application
// name, version, identifier and the window shell's own version, and the
// state of a window. Every other command of these groups is not available.
#pragma once

#include "platform/core/command_names.h"
#include "platform/gtk/command_bridge.h"

namespace ws::gtk {

// The window shell's own version, reported by the application command
// WINDOW_SHELL_VERSION_COMMAND. It is this layer's version, not the web engine's.
inline constexpr char WINDOW_SHELL_VERSION[] = "1.0.0";

// Runs a command of the "app" or "window" group; answers through `reply`.
// Window commands read the calling window, or the one named by the text
// argument "label". Main thread.
void run_core_command(const CommandCall& call, const ReplyFn& reply);

}  // namespace ws::gtk
