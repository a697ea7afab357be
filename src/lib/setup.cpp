/*
 * Builds the main window and the tray in one pass. The window options get the title, the sizes and
 * both navigation hooks, and each hook owns its own clone of the app handle. The window's first
 * address is read once and moved into the tray menu hook. The menu holds the five table entries in
 * order, then a separator, then quit. Any failed step returns its error at once, and whatever was
 * already created stays as it is.
 */
#include "src/lib/setup.h"

#include <array>

#include "src/common/product.h"
#include "src/lib/constants.h"
#include "src/lib/navigation_policy.h"
#include "src/lib/tray_events.h"

namespace client {
namespace {

struct MenuEntry {
  const char* id;
  const char* label;
};

// The tray menu in order; the separator stands before quit.
constexpr std::array<MenuEntry, 5> MENU_ENTRIES = {{
    {"show", "显示主窗口"},
    {"home", "回到控制台首页"},
    {"check_update", "检查客户端更新"},
    {"download_center", "打开官方下载中心"},
    {"reload", "刷新当前页面"},
}};
// Quit is kept out of the table so the separator can be pushed between the last entry and quit.
constexpr MenuEntry QUIT_ENTRY = {"quit", "退出客户端"};

}  // namespace

ws::Status setup_shell(ws::AppHandle& app) {
  // Two clones are made because each hook lambda takes ownership of the handle moved into it.
  ws::AppHandle for_navigation = ws::clone_app_handle(app);
  ws::AppHandle for_new_window = ws::clone_app_handle(app);

  ws::WindowOptions options = ws::new_window_options(app, MAIN_WINDOW_LABEL, START_PAGE);
  ws::set_window_title(options, PRODUCT_NAME);
  ws::set_window_size(options, WINDOW_WIDTH, WINDOW_HEIGHT);
  ws::set_window_min_size(options, WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);
  ws::set_window_resizable(options, true);
  ws::set_window_centered(options, true);
  ws::set_navigation_hook(options, [app = std::move(for_navigation)](const ws::Url& target) {
    return handle_navigation(app, target);
  });
  ws::set_new_window_hook(options, [app = std::move(for_new_window)](ws::NewWindowRequest request) {
    return handle_new_window(app, std::move(request));
  });
  auto window = ws::create_window(std::move(options));
  if (!window) return window.error();

  // Read once: the address the view was created with (the shell page).
  std::string start_url;
  // If the window has no readable address, start_url stays empty and update_check_target falls
  // back to the relative start page.
  if (auto url = ws::window_url(window.value())) start_url = ws::url_text(url.value());

  std::vector<ws::MenuItemHandle> items;
  for (const MenuEntry& entry : MENU_ENTRIES) {
    // These ids are the strings that handle_tray_menu_event compares against.
    auto item = ws::create_menu_item(app, entry.id, entry.label, true, std::nullopt);
    if (!item) return item.error();
    items.push_back(std::move(item).value());
  }
  auto separator = ws::create_menu_separator(app);
  if (!separator) return separator.error();
  items.push_back(std::move(separator).value());
  auto quit = ws::create_menu_item(app, QUIT_ENTRY.id, QUIT_ENTRY.label, true, std::nullopt);
  if (!quit) return quit.error();
  items.push_back(std::move(quit).value());

  auto menu = ws::create_menu(app, std::move(items));
  if (!menu) return menu.error();

  ws::TrayOptions tray = ws::new_tray_options(TRAY_ID);
  ws::set_tray_menu(tray, std::move(menu).value());
  ws::set_tray_tooltip(tray, PRODUCT_NAME);
  // A left click does not open the menu; handle_tray_click brings the window forward instead.
  ws::set_tray_left_click_menu(tray, false);
  ws::set_tray_menu_hook(
      tray, [start_url = std::move(start_url)](ws::AppHandle& app, ws::TrayMenuEvent event) {
        handle_tray_menu_event(app, start_url, std::move(event));
      });
  ws::set_tray_event_hook(tray, handle_tray_click);
  // The tray gets an icon only when the app has a default icon.
  if (const auto& icon = ws::app_default_icon(app)) ws::set_tray_icon(tray, ws::clone_icon(*icon));

  auto tray_icon = ws::create_tray_icon(std::move(tray), app);
  if (!tray_icon) return tray_icon.error();
  return {};
}

}  // namespace client
