// The window shell as the program sees it: application builder and hooks,
// windows with a web view, tray and menus, the event loop, and the system
// opener. The program reaches the window system only through this header. The
// backend behind it (GTK on Linux, or the in-process test backend) implements
// platform/window_shell/backend.h and is chosen where an executable is linked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app_context.h"
#include "platform/core/icon_image.h"
#include "platform/core/result.h"
#include "platform/url/url.h"

namespace ws {

// The backend's records behind the handles (backend.h). The program holds
// them only through handles and the operations below.
struct AppState;
class BackendWindow;
class BackendTray;

class AppHandle;
using WindowHandle = std::shared_ptr<BackendWindow>;
using TrayHandle = std::shared_ptr<BackendTray>;

// ---------------------------------------------------------------- events

struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
};
struct PhysicalRect {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

// A close request of a window; the hooks may veto it.
class CloseRequest {
 public:
  bool vetoed() const { return vetoed_; }
  friend void cancel_close(CloseRequest& request) { request.vetoed_ = true; }

 private:
  bool vetoed_ = false;
};
void cancel_close(CloseRequest& request);

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Resized, Moved };

struct WindowEvent {
  WindowEventKind kind;
  CloseRequest* close_request = nullptr;  // set for CloseRequested only
};

struct TrayMenuEvent {
  std::string id;
};

enum class PointerKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayPointerEvent {
  PointerKind kind = PointerKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
  LogicalPosition position;
  PhysicalRect icon_rect;
  std::string tray_id;
};

// A counted reference to an object of the window system that a hook is
// handed and must release exactly once.
class PlatformRef {
 public:
  PlatformRef() = default;
  explicit PlatformRef(std::function<void()> release) : release_(std::move(release)) {}
  PlatformRef(PlatformRef&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  PlatformRef& operator=(PlatformRef&& other) noexcept;
  PlatformRef(const PlatformRef&) = delete;
  PlatformRef& operator=(const PlatformRef&) = delete;
  ~PlatformRef() { release(); }
  void release();
  bool held() const { return static_cast<bool>(release_); }

 private:
  std::function<void()> release_;
};
void release_com_object(PlatformRef& ref);

struct WindowFeatures {
  std::optional<LogicalSize> size;
  std::optional<LogicalPosition> position;
  PlatformRef requesting_webview;
  PlatformRef webview_environment;
};

struct NewWindowRequest {
  Url url;
  WindowFeatures features;
};

enum class NewWindowDecision { Allow, Deny };

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind;
};

// ---------------------------------------------------------------- hooks

using SetupHook = std::function<Status(AppHandle& app)>;
using WindowEventHook = std::function<void(const WindowHandle& window, WindowEvent& event)>;
using TrayMenuHook = std::function<void(AppHandle& app, TrayMenuEvent event)>;
using TrayEventHook = std::function<void(TrayHandle& tray, TrayPointerEvent event)>;
using NavigationHook = std::function<bool(const Url& target)>;
using NewWindowHook = std::function<NewWindowDecision(NewWindowRequest request)>;
using RunEventHook = std::function<void(AppHandle& app, const RunEvent& event)>;

// ---------------------------------------------------------------- plugins

// The system-opener plugin's state: whether its link-click script is added
// to every page.
struct OpenerState {
  bool intercept_links = false;
};

// The name of the system-opener plugin, and of its group of page commands.
inline constexpr char OPENER_PLUGIN_NAME[] = "opener";

struct Plugin {
  std::string name;
  std::shared_ptr<OpenerState> opener;  // set for the OPENER_PLUGIN_NAME plugin
};

Plugin create_opener_plugin(bool intercept_links);

// ---------------------------------------------------------------- builder

struct AppBuilder {
  std::vector<Plugin> plugins;
  SetupHook setup;
  std::vector<WindowEventHook> window_event_hooks;
};

AppBuilder new_app_builder();
// Removes every plugin registered under the same name, then appends.
void register_plugin(AppBuilder& builder, Plugin plugin);
void set_setup_hook(AppBuilder& builder, SetupHook hook);
void add_window_event_hook(AppBuilder& builder, WindowEventHook hook);

// ---------------------------------------------------------------- app

// A counted handle to the application; clones share it.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  // What the backend keeps for the application (backend.h).
  AppState& state() const { return *state_; }
  bool valid() const { return static_cast<bool>(state_); }

 private:
  std::shared_ptr<AppState> state_;
};

AppHandle clone_app_handle(const AppHandle& app);

// Makes the backend and builds the application from builder and context
// (both consumed), on the thread that will run the event loop.
Result<AppHandle> build_app(AppBuilder builder, AppContext context);
// Records the calling thread as the application's main thread (under the
// event-loop lock) and runs the window system's event loop; never returns.
[[noreturn]] void run_event_loop(AppHandle app, RunEventHook hook);
// Asks the event loop to end the process with `code`.
void exit_app(AppHandle& app, int code);

const std::optional<IconImage>& app_default_icon(const AppHandle& app);
IconImage clone_icon(const IconImage& icon);

// The large-icon size of the window system, in pixels (0 when unknown).
// Defined by the backend the executable is linked with; it needs no
// application, as the context thread asks before one is built.
int large_icon_size();

// ---------------------------------------------------------------- windows

struct WindowOptions {
  AppHandle app;
  std::string label;
  std::string page;  // an application page, resolved against the local asset origin
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool centered = false;
  NavigationHook navigation_hook;
  NewWindowHook new_window_hook;
};

WindowOptions new_window_options(const AppHandle& app, std::string label, std::string page);
void set_window_title(WindowOptions& options, std::string title);
void set_window_size(WindowOptions& options, double width, double height);
void set_window_min_size(WindowOptions& options, double width, double height);
void set_window_resizable(WindowOptions& options, bool resizable);
void set_window_centered(WindowOptions& options, bool centered);
void set_navigation_hook(WindowOptions& options, NavigationHook hook);
void set_new_window_hook(WindowOptions& options, NewWindowHook hook);

Result<WindowHandle> create_window(WindowOptions options);
std::optional<WindowHandle> find_window(const AppHandle& app, std::string_view label);
std::string_view label_of_window(const WindowHandle& window);
Result<Url> window_url(const WindowHandle& window);
Status unminimize_window(const WindowHandle& window);
Status show_window(const WindowHandle& window);
Status focus_window(const WindowHandle& window);
Status hide_window(const WindowHandle& window);
Status navigate_webview(const WindowHandle& window, const Url& url);
Status eval_script(const WindowHandle& window, std::string script);

// ---------------------------------------------------------------- menus and tray

struct MenuItem {
  std::string id;  // empty for a separator
  std::string label;
  bool separator = false;
  bool enabled = true;
  std::optional<std::string> accelerator;
};
using MenuItemHandle = std::shared_ptr<const MenuItem>;

struct Menu {
  std::vector<MenuItemHandle> items;
};
using MenuHandle = std::shared_ptr<const Menu>;

Result<MenuItemHandle> create_menu_item(const AppHandle& app, std::string id, std::string label,
                                        bool enabled, std::optional<std::string> accelerator);
Result<MenuItemHandle> create_menu_separator(const AppHandle& app);
Result<MenuHandle> create_menu(const AppHandle& app, std::vector<MenuItemHandle> items);

struct TrayOptions {
  std::string id;
  MenuHandle menu;
  std::string tooltip;
  bool menu_on_left_click = true;
  TrayMenuHook menu_hook;
  TrayEventHook event_hook;
  std::optional<IconImage> icon;
};

TrayOptions new_tray_options(std::string id);
void set_tray_menu(TrayOptions& options, MenuHandle menu);
void set_tray_tooltip(TrayOptions& options, std::string tooltip);
void set_tray_left_click_menu(TrayOptions& options, bool menu_on_left_click);
void set_tray_menu_hook(TrayOptions& options, TrayMenuHook hook);
void set_tray_event_hook(TrayOptions& options, TrayEventHook hook);
void set_tray_icon(TrayOptions& options, IconImage icon);

Result<TrayHandle> create_tray_icon(TrayOptions options, const AppHandle& app);
// The application a tray icon belongs to.
AppHandle app_of_tray(const TrayHandle& tray);

// ---------------------------------------------------------------- system opener

struct Opener {
  std::shared_ptr<OpenerState> state;
  AppHandle app;
};

// The system-opener plugin of the application; fatal when it is missing.
Opener get_opener(const AppHandle& app);
// Opens `url` with the user's default handler for its scheme (or with
// `program` when one is named), without waiting for it.
Status open_with_system_handler(const Opener& opener, std::string url,
                                std::optional<std::string> program);

}  // namespace ws
