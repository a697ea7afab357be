// Closing the main window hides it; the process stays in the tray.
#pragma once

#include "platform/window_shell/window_shell.h"

namespace client {

void handle_window_event(const ws::WindowHandle& window, ws::WindowEvent& event);

}  // namespace client
