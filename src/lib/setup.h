// The set-up hook: the main window, the tray menu and the tray icon.
#pragma once

#include "platform/window_shell/window_shell.h"

namespace client {

ws::Status setup_shell(ws::AppHandle& app);

}  // namespace client
