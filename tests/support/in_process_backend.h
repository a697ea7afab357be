// The in-process test backend of the window shell: it records every request
// it gets as a line of text, keeps windows and tray icons as plain records,
// and fails any step a test names.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/core/local_origin.h"
#include "platform/window_shell/backend.h"

namespace in_process_backend {

struct TestWindow;

struct Control {
  std::vector<std::string> log;   // "create_window main", "show main", ...
  std::set<std::string> failing;  // operation names that give an error
  int icon_size = 32;
  // The URL create_window reports for a page; empty makes window_url fail.
  std::string page_root{ws::LOCAL_ASSET_ROOT.view()};
  // Runs inside run() after the set-up hook, as events from the window system.
  std::vector<std::function<void(ws::AppHandle&)>> events;
  std::map<std::string, std::shared_ptr<TestWindow>> windows;
  std::vector<ws::TrayOptions> trays;
  std::vector<std::string> opened;  // addresses given to the system opener
  std::optional<int> exit_code;

  void reset() { *this = Control{}; }
  bool fails(const std::string& op) const { return failing.count(op) > 0; }
};

Control& control();

struct TestWindow final : ws::BackendWindow {
  std::string label_;
  std::string title;
  ws::WindowOptions options;
  std::optional<ws::Url> current_url;
  bool visible = true;
  bool minimized = false;
  bool focused = false;

  std::string_view label() const override { return label_; }
  ws::Status unminimize() override;
  ws::Status show() override;
  ws::Status hide() override;
  ws::Status focus() override;
  ws::Status navigate(const ws::Url& url) override;
  ws::Status eval_script(std::string script) override;
  ws::Result<ws::Url> url() const override;
};

// The backend that in_process_backend_entry.cpp makes for build_app.
std::unique_ptr<ws::Backend> make_backend();

// A test application context: no tables, an optional icon, no assets.
ws::AppContext make_test_context();
// build_app with the test context and a builder that holds `hooks` only.
ws::AppHandle make_test_app(ws::AppBuilder builder = ws::new_app_builder());

// Delivers a close request of `label` through the app's window-event hooks;
// gives whether the window is still open.
bool request_close(ws::AppHandle& app, const std::string& label);
// Delivers a tray menu choice or a pointer event to the first tray icon.
void choose_tray_item(ws::AppHandle& app, const std::string& id);
void tray_pointer(ws::AppHandle& app, ws::TrayPointerEvent event);

}  // namespace in_process_backend
