// The GTK 3 + WebKitGTK backend of the window shell. Everything that touches
// GTK runs on the application's main thread (main_thread.h).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/glib/glib_ownership.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/window_registry.h"
#include "platform/window_shell/backend.h"

namespace ws::gtk {

class WebWindow;
class Tray;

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

 private:
  // Keeps a fatal error caught in a callback (the first one) and ends the
  // loop; run() throws it again outside GTK's frames.
  void fail(std::exception_ptr failure);
  // The session bus, for the tray and the sandboxed engine; connected once.
  Status connect_session_bus();
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_quit_signal(gpointer self);

  MainThread main_;
  std::atomic<bool> gtk_ready_{false};
  AppHandle app_;
  ObjectPtr<WebKitWebContext> context_;
  ObjectPtr<WebKitSettings> settings_;
  // Variables set for the engine alone; programs we launch must not see them.
  std::vector<std::string> own_environment_;
  GLibPtr<GMainLoop, g_main_loop_unref> loop_;
  ObjectPtr<GDBusConnection> bus_;
  WindowRegistry windows_;
  std::vector<std::shared_ptr<Tray>> trays_;
  std::mutex exit_lock_;
  std::optional<int> exit_code_;
  std::exception_ptr failure_;
};

}  // namespace ws::gtk
