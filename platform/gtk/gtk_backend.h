// The GTK 3 + WebKitGTK backend of the window shell. Everything that touches
// GTK runs on the application's main thread; calls from other threads are
// carried over through the default main context.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/window_shell/backend.h"

namespace ws {
class StatusNotifierItem;
}

namespace ws::gtk {

// Runs work on the application's main thread: at once when called there,
// otherwise through the default main context, waiting for the answer.
class MainThread {
 public:
  // The application whose recorded main thread this is.
  void serve(const AppState& app) { app_.store(&app); }
  bool is_current() const {
    const AppState* app = app_.load();
    return app != nullptr && app->on_main_thread();
  }

  template <class F>
  std::invoke_result_t<F&> run(F&& work) {
    using R = std::invoke_result_t<F&>;
    if (is_current()) return work();
    using Slot = std::conditional_t<std::is_void_v<R>, bool, R>;
    struct Call {
      std::remove_reference_t<F>* work = nullptr;
      std::optional<Slot> result;
      std::exception_ptr failure;
      bool finished = false;
      std::mutex lock;
      std::condition_variable done;
    } call;
    call.work = &work;
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          std::optional<Slot> value;
          std::exception_ptr failure;
          try {
            if constexpr (std::is_void_v<R>) {
              (*c->work)();
              value.emplace(true);
            } else {
              value.emplace((*c->work)());
            }
          } catch (...) {
            failure = std::current_exception();
          }
          std::lock_guard guard(c->lock);
          c->result = std::move(value);
          c->failure = failure;
          c->finished = true;
          c->done.notify_one();
          return G_SOURCE_REMOVE;
        },
        &call);
    std::unique_lock guard(call.lock);
    call.done.wait(guard, [&] { return call.finished; });
    if (call.failure) std::rethrow_exception(call.failure);
    if constexpr (!std::is_void_v<R>) return std::move(*call.result);
  }

 private:
  std::atomic<const AppState*> app_{nullptr};
};

class GtkBackend;

class WebWindow final : public BackendWindow, public std::enable_shared_from_this<WebWindow> {
 public:
  WebWindow(GtkBackend& backend, WindowOptions options, Url start_url);
  ~WebWindow() override;

  // Builds the widgets and starts loading the page (main thread).
  void open(WebKitSettings* settings, WebKitWebContext* context);

  std::string_view label() const override { return label_; }
  Status unminimize() override;
  Status show() override;
  Status hide() override;
  Status focus() override;
  Status navigate(const Url& url) override;
  Status eval_script(std::string script) override;
  Result<Url> url() const override;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);

  void emit(WindowEventKind kind, CloseRequest* request = nullptr);
  template <class F>
  Status with_widgets(F&& work) const;

  GtkBackend& backend_;
  std::string label_;
  AppHandle app_;
  NavigationHook navigation_hook_;
  NewWindowHook new_window_hook_;
  Url start_url_;
  std::string title_;
  LogicalSize inner_size_;
  std::optional<LogicalSize> min_inner_size_;
  bool resizable_;
  bool centered_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int last_x_ = 0, last_y_ = 0, last_width_ = 0, last_height_ = 0;
};

class Tray final : public BackendTray, public std::enable_shared_from_this<Tray> {
 public:
  Tray(TrayOptions options, AppHandle app);
  ~Tray() override;

  // Exports the item on `connection` (main thread).
  Status start(GDBusConnection* connection);
  std::string_view id() const override { return options_.id; }
  AppHandle app() const override { return app_; }
  bool host_registered() const;

 private:
  void activate(int x, int y);
  void choose(const std::string& id);
  void popup_menu(int x, int y);

  TrayOptions options_;
  AppHandle app_;
  std::unique_ptr<StatusNotifierItem> item_;
  GtkWidget* menu_ = nullptr;
};

class GtkBackend final : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  Status build(AppHandle& app) override;
  Result<int> run(AppHandle& app, RunEventHook hook) override;
  void exit(int code) override;

  Result<WindowHandle> create_window(WindowOptions options) override;
  std::optional<WindowHandle> find_window(std::string_view label) override;
  Result<MenuItemHandle> create_menu_item(MenuItem item) override;
  Result<MenuHandle> create_menu(std::vector<MenuItemHandle> items) override;
  Result<TrayHandle> create_tray_icon(TrayOptions options, const AppHandle& app) override;
  Status open_with_system_handler(std::string url, std::optional<std::string> program) override;

  MainThread& main() { return main_; }
  const AppHandle& app() const { return app_; }
  // A tray icon of the application is shown by a tray host.
  bool tray_host_available() const;
  void forget_window(const WebWindow* window);
  // Keeps an exception thrown by a hook (a fatal error) and ends the loop;
  // run() throws it again outside GTK's frames.
  void fail(std::exception_ptr failure);

 private:
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_quit_signal(gpointer self);

  MainThread main_;
  std::atomic<bool> gtk_ready_{false};
  AppHandle app_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  // Variables set for the engine alone; programs we launch must not see them.
  std::vector<std::string> own_environment_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::vector<std::shared_ptr<WebWindow>> windows_;
  std::vector<std::shared_ptr<Tray>> trays_;
  std::mutex exit_lock_;
  std::optional<int> exit_code_;
  std::exception_ptr failure_;
};

// Whether this machine renders web content in software only (no GPU render
// node, or software GL forced), so WebKit's GPU compositing would only cost.
bool software_rendering_only();

// Sets the engine's switches for software rendering in this process's
// environment, each only where the user has not set it, and returns the
// names it set. Call before GTK starts any thread.
std::vector<std::string> set_software_rendering_switches();

// The X server's current time for `window`; GDK_CURRENT_TIME off X11.
std::uint32_t x11_server_time(GdkWindow* window);

// 32 times the scale that GDK will use, from GDK_SCALE (no display needed):
// the backend's large_icon_size().
int large_icon_size_from_environment();

}  // namespace ws::gtk
