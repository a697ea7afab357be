/*
 * Provides a fake ws::Backend that runs inside the test process and records each call as a text
 * line in the shared Control returned by control(). Tests read that log and script the backend
 * through the same object. Most operations go through step, which logs and then fails when Control
 * marks that operation name to fail. Windows and trays are kept in Control so that the helpers at
 * the end can close windows and send tray events the way a platform would. run plays Control's
 * scripted events against the app.
 */
#include "tests/support/in_process_backend.h"

#include "platform/url/url.h"

namespace in_process_backend {
namespace {

// The line is logged before the failure check, so failed calls still appear in the log.
ws::Status step(const std::string& op, const std::string& line) {
  control().log.push_back(line);
  if (control().fails(op)) return ws::Error{op + " failed"};
  return {};
}

struct TestTray final : ws::BackendTray {
  std::string id_;
  ws::AppHandle app_;
  std::string_view id() const override { return id_; }
  ws::AppHandle app() const override { return app_; }
};

class TestBackend final : public ws::Backend {
 public:
  ws::Status build(ws::AppHandle&) override { return step("build_app", "build_app"); }

  // Runs app setup first, then each scripted event in order, stopping after the first that leaves
  // an exit code, as exit() does. Without an exit the result is 0.
  ws::Result<int> run(ws::AppHandle& app, ws::RunEventHook) override {
    control().log.push_back("run");
    if (auto ok = app.state().setup(app); !ok) return ok.error();
    for (auto& event : control().events) {
      event(app);
      if (control().exit_code) break;
    }
    return control().exit_code.value_or(0);
  }

  void exit(int code) override {
    control().log.push_back("exit_app " + std::to_string(code));
    control().exit_code = code;
  }

  ws::Result<ws::WindowHandle> create_window(ws::WindowOptions options) override {
    if (auto ok = step("create_window", "create_window " + options.label); !ok) return ok.error();
    auto window = std::make_shared<TestWindow>();
    window->label_ = options.label;
    window->title = options.title;
    // The page is resolved against page_root. Without a root, or when either parse fails, the
    // window has no address and url() reports an error.
    if (!control().page_root.empty()) {
      auto root = ws::parse_url(control().page_root);
      if (root) {
        auto page = ws::parse_url(options.page, root.value());
        if (page) window->current_url = page.value();
      }
    }
    window->options = std::move(options);
    // A second window with the same label replaces the first.
    control().windows[window->label_] = window;
    return ws::WindowHandle(window);
  }

  std::optional<ws::WindowHandle> find_window(std::string_view label) override {
    control().log.push_back("find_window " + std::string(label));
    auto it = control().windows.find(std::string(label));
    if (it == control().windows.end()) return std::nullopt;
    return ws::WindowHandle(it->second);
  }

  ws::Result<ws::MenuItemHandle> create_menu_item(ws::MenuItem item) override {
    std::string op = item.separator ? "create_menu_separator" : "create_menu_item";
    // Separators log only the operation name; items also log their id.
    if (auto ok = step(op, op + (item.separator ? "" : " " + item.id)); !ok) return ok.error();
    return ws::MenuItemHandle(std::make_shared<const ws::MenuItem>(std::move(item)));
  }

  ws::Result<ws::MenuHandle> create_menu(std::vector<ws::MenuItemHandle> items) override {
    if (auto ok = step("create_menu", "create_menu " + std::to_string(items.size())); !ok)
      return ok.error();
    return ws::MenuHandle(std::make_shared<const ws::Menu>(ws::Menu{std::move(items)}));
  }

  ws::Result<ws::TrayHandle> create_tray_icon(ws::TrayOptions options,
                                              const ws::AppHandle& app) override {
    if (auto ok = step("create_tray_icon", "create_tray_icon " + options.id); !ok)
      return ok.error();
    auto tray = std::make_shared<TestTray>();
    tray->id_ = options.id;
    tray->app_ = app;
    control().trays.push_back(std::move(options));
    return ws::TrayHandle(tray);
  }

  ws::Status open_with_system_handler(std::string url, std::optional<std::string>) override {
    control().opened.push_back(url);
    return step("open_with_system_handler", "open " + url);
  }
};

}  // namespace

std::unique_ptr<ws::Backend> make_backend() { return std::make_unique<TestBackend>(); }

Control& control() {
  static Control instance;
  return instance;
}

// Unlike show, hide and focus, the flag changes before the step, so it is cleared even when the
// step is set to fail.
ws::Status TestWindow::unminimize() {
  minimized = false;
  return step("unminimize_window", "unminimize " + label_);
}
ws::Status TestWindow::show() {
  auto ok = step("show_window", "show " + label_);
  if (ok) visible = true;
  return ok;
}
ws::Status TestWindow::hide() {
  auto ok = step("hide_window", "hide " + label_);
  if (ok) visible = false, focused = false;
  return ok;
}
ws::Status TestWindow::focus() {
  auto ok = step("focus_window", "focus " + label_);
  if (ok) focused = true;
  return ok;
}
ws::Status TestWindow::navigate(const ws::Url& url) {
  auto ok = step("navigate_webview", "navigate " + label_ + " " + std::string(ws::url_text(url)));
  if (!ok) return ok;
  // A navigation hook that returns false makes the call succeed without changing the address.
  if (options.navigation_hook && !options.navigation_hook(url)) return {};
  current_url = url;
  return {};
}
ws::Status TestWindow::eval_script(std::string script) {
  return step("eval_script", "eval " + label_ + " " + script);
}
ws::Result<ws::Url> TestWindow::url() const {
  control().log.push_back("window_url " + label_);
  if (control().fails("window_url") || !current_url) return ws::Error{"no address"};
  return *current_url;
}

ws::AppContext make_test_context() {
  ws::AppContext context;
  context.config.product_name = "test";
  return context;
}

ws::AppHandle make_test_app(ws::AppBuilder builder) {
  auto app = ws::build_app(std::move(builder), make_test_context());
  return std::move(app).value();
}

// Sends CloseRequested to every window event hook. If none vetoes, the window is removed from
// Control, as a closed window would be. Returns true when vetoed.
bool request_close(ws::AppHandle& app, const std::string& label) {
  auto window = control().windows.at(label);
  ws::CloseRequest request;
  ws::WindowEvent event{ws::WindowEventKind::CloseRequested, &request};
  ws::WindowHandle handle = window;
  for (auto& hook : app.state().window_event_hooks) hook(handle, event);
  if (!request.vetoed()) control().windows.erase(label);
  return request.vetoed();
}

void choose_tray_item(ws::AppHandle& app, const std::string& id) {
  // Always the first tray created.
  control().trays.at(0).menu_hook(app, ws::TrayMenuEvent{id});
}

void tray_pointer(ws::AppHandle& app, ws::TrayPointerEvent event) {
  // The hook gets a new tray object carrying the first tray's id and this app, not the handle that
  // create_tray_icon returned.
  auto tray = std::make_shared<TestTray>();
  tray->id_ = control().trays.at(0).id;
  tray->app_ = app;
  ws::TrayHandle handle = tray;
  control().trays.at(0).event_hook(handle, std::move(event));
}

}  // namespace in_process_backend
