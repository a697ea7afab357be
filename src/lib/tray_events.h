// What the user does outside the page: tray menu commands and tray clicks.
#pragma once

#include <string>

#include "platform/window_shell/window_shell.h"

namespace client {

// Carries out a tray-menu command; `start_url` is the main view's first address.
void handle_tray_menu_event(ws::AppHandle& app, const std::string& start_url,
                            ws::TrayMenuEvent event);
// A left click (button up) brings the main window back.
void handle_tray_click(ws::TrayHandle& tray, ws::TrayPointerEvent event);
// Un-minimise, show, focus: each is tried even when the one before failed.
void bring_main_window_to_front(const ws::WindowHandle& window);
// The address the check_update command loads.
std::string update_check_target(const std::string& start_url);

}  // namespace client
