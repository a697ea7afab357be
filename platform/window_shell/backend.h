// The window shell's backend interface: what a window system implements
// (GTK on Linux, the in-process test backend), and the application state it
// serves. The program never includes this header; it reaches the backend
// through window_shell.h.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/window_shell/window_shell.h"

namespace ws {

// A window with its web view, as the backend keeps it.
class BackendWindow {
 public:
  virtual ~BackendWindow() = default;
  virtual std::string_view label() const = 0;
  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  virtual Status navigate(const Url& url) = 0;
  virtual Status eval_script(std::string script) = 0;
  virtual Result<Url> url() const = 0;
};

// A tray icon, as the backend keeps it.
class BackendTray {
 public:
  virtual ~BackendTray() = default;
  virtual std::string_view id() const = 0;
  virtual AppHandle app() const = 0;
};

// What a window system provides. build_app makes one per application, on
// the main thread.
class Backend {
 public:
  virtual ~Backend() = default;

  // Prepares the backend for `app` (already filled from builder and context).
  virtual Status build(AppHandle& app) = 0;
  // Runs the event loop: the set-up hook once when ready, then events until
  // exit. Gives the exit code, or an error to be reported as fatal (a failed
  // set-up hook).
  virtual Result<int> run(AppHandle& app, RunEventHook hook) = 0;
  // Asks the event loop to end with `code`.
  virtual void exit(int code) = 0;

  virtual Result<WindowHandle> create_window(WindowOptions options) = 0;
  virtual std::optional<WindowHandle> find_window(std::string_view label) = 0;
  virtual Result<MenuItemHandle> create_menu_item(MenuItem item) = 0;
  virtual Result<MenuHandle> create_menu(std::vector<MenuItemHandle> items) = 0;
  virtual Result<TrayHandle> create_tray_icon(TrayOptions options, const AppHandle& app) = 0;
  virtual Status open_with_system_handler(std::string url, std::optional<std::string> program) = 0;
};

// What the application owns for the life of the process.
struct AppState {
  std::unique_ptr<Backend> backend;
  AppContext context;
  std::vector<Plugin> plugins;
  SetupHook setup;
  std::vector<WindowEventHook> window_event_hooks;

  // The application's main thread, recorded under the event-loop lock when
  // run_event_loop takes the thread over. It is the one record of that
  // thread: the backend runs window-system work there.
  void record_main_thread(std::thread::id id);
  bool on_main_thread() const;

 private:
  mutable std::mutex event_loop_lock_;
  std::thread::id main_thread_;
};

// The system-opener plugin's state, when the application has the plugin.
std::shared_ptr<OpenerState> find_opener_plugin(const AppState& app);

// Defined by the backend an executable is linked with, as is
// large_icon_size(): each executable names its backend through
// link_window_backend() (cmake/WindowBackend.cmake).
std::unique_ptr<Backend> make_backend();

}  // namespace ws
