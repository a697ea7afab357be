/*
 * Carries out tray actions. The download-center and quit commands run before the main window is
 * looked up, so they work even when it is missing. Every other command does nothing without that
 * window. A navigation target that fails to parse leaves the view where it is.
 */
#include "src/lib/tray_events.h"

#include "platform/core/local_origin.h"
#include "src/common/product.h"
#include "src/lib/constants.h"

namespace client {
namespace {

// Ids are told apart by length first, then by their exact bytes.
bool is_id(const std::string& id, std::string_view command) {
  return id.size() == command.size() && id == command;
}

void navigate_to(const ws::WindowHandle& window, const ws::Result<ws::Url>& target) {
  if (target) (void)ws::navigate_webview(window, target.value());
}

}  // namespace

void bring_main_window_to_front(const ws::WindowHandle& window) {
  (void)ws::unminimize_window(window);
  (void)ws::show_window(window);
  (void)ws::focus_window(window);
}

std::string update_check_target(const std::string& start_url) {
  if (start_url.empty()) return UPDATE_CHECK_PAGE;
  return start_url.substr(0, start_url.find('?')) + UPDATE_CHECK_QUERY;
}

void handle_tray_menu_event(ws::AppHandle& app, const std::string& start_url,
                            ws::TrayMenuEvent event) {
  const std::string& id = event.id;
  if (is_id(id, "download_center")) {
    ws::Opener opener = ws::get_opener(app);
    (void)ws::open_with_system_handler(opener, DOWNLOAD_CENTER_URL, std::nullopt);
    return;
  }
  if (is_id(id, "quit")) {
    ws::exit_app(app, 0);
    return;
  }
  auto window = ws::find_window(app, MAIN_WINDOW_LABEL);
  if (!window) return;

  // The show, home and check_update commands raise the window first; reload only runs the script
  // in the current page.
  if (is_id(id, "show")) {
    bring_main_window_to_front(*window);
  } else if (is_id(id, "home")) {
    bring_main_window_to_front(*window);
    navigate_to(*window, ws::parse_url(CONSOLE_URL));
  } else if (is_id(id, "reload")) {
    (void)ws::eval_script(*window, RELOAD_SCRIPT);
  } else if (is_id(id, "check_update")) {
    bring_main_window_to_front(*window);
    std::string target = update_check_target(start_url);
    if (start_url.empty()) {
      // Without a start address the page is found the way the window's
      // start page was: relative to the local asset origin.
      auto root = ws::parse_url(ws::LOCAL_ASSET_ROOT);
      if (root) navigate_to(*window, ws::parse_url(target, root.value()));
    } else {
      navigate_to(*window, ws::parse_url(target));
    }
  }
}

void handle_tray_click(ws::TrayHandle& tray, ws::TrayPointerEvent event) {
  if (event.kind != ws::PointerKind::Click || event.button != ws::MouseButton::Left ||
      event.state != ws::ButtonState::Up)
    return;
  // The window is found through the tray's app, because the click hook receives no app handle.
  if (auto window = ws::find_window(ws::app_of_tray(tray), MAIN_WINDOW_LABEL))
    bring_main_window_to_front(*window);
}

}  // namespace client
