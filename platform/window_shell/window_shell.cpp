/*
 * Implements the program-facing window-shell operations as thin forwards to the backend held in
 * AppState. build_app moves the builder's plugins and hooks into a fresh AppState, makes the
 * backend with make_backend and lets it build. run_event_loop, called on that same thread, records
 * the thread before handing control to the backend and then ends the process. Window, menu, tray
 * and opener operations reach the backend through the handle's state, so each needs a valid
 * AppHandle. PlatformRef holds a one-shot release callback that runs at most once, whether
 * released directly, on move-assignment or on destruction.
 */
#include "platform/window_shell/window_shell.h"

#include <algorithm>

#include "platform/core/runtime.h"
#include "platform/window_shell/backend.h"

namespace ws {

// ---------------------------------------------------------------- references

PlatformRef& PlatformRef::operator=(PlatformRef&& other) noexcept {
  // Without this check, self-assignment would run the callback in release() and then take back a
  // null, leaving nothing held.
  if (this != &other) {
    // Any reference this object already holds is released before it takes over the other's, so the
    // old object is released once.
    release();
    release_ = std::exchange(other.release_, nullptr);
  }
  return *this;
}

void PlatformRef::release() {
  // Clearing the callback before calling it means a second release, or the destructor afterwards,
  // finds nothing to run.
  if (auto release = std::exchange(release_, nullptr)) release();
}

void release_com_object(PlatformRef& ref) { ref.release(); }

// ---------------------------------------------------------------- builder

Plugin create_opener_plugin(bool intercept_links) {
  return Plugin{OPENER_PLUGIN_NAME, std::make_shared<OpenerState>(OpenerState{intercept_links})};
}

AppBuilder new_app_builder() {
  AppBuilder builder;
  // The default setup hook succeeds, so building and running work even if set_setup_hook is never
  // called.
  builder.setup = [](AppHandle&) { return Status{}; };
  return builder;
}

void register_plugin(AppBuilder& builder, Plugin plugin) {
  // Registering a name twice keeps only the last plugin: create_opener_plugin(false) followed by
  // create_opener_plugin(true) leaves one opener plugin, at the end of the list, with
  // intercept_links true.
  std::erase_if(builder.plugins, [&](const Plugin& p) { return p.name == plugin.name; });
  builder.plugins.push_back(std::move(plugin));
}

void set_setup_hook(AppBuilder& builder, SetupHook hook) { builder.setup = std::move(hook); }

void add_window_event_hook(AppBuilder& builder, WindowEventHook hook) {
  builder.window_event_hooks.push_back(std::move(hook));
}

// ---------------------------------------------------------------- app

AppHandle clone_app_handle(const AppHandle& app) { return app; }

Result<AppHandle> build_app(AppBuilder builder, AppContext context) {
  auto state = std::make_shared<AppState>();
  state->backend = make_backend();
  state->context = std::move(context);
  state->plugins = std::move(builder.plugins);
  state->setup = std::move(builder.setup);
  state->window_event_hooks = std::move(builder.window_event_hooks);
  // The handle exists before build, so the backend is handed the application it serves; if build
  // fails, only the error is returned and no handle is given out.
  AppHandle app(std::move(state));
  if (auto built = app.state().backend->build(app); !built) return built.error();
  return app;
}

void run_event_loop(AppHandle app, RunEventHook hook) {
  // This is recorded before the backend runs, so on_main_thread sees this thread during the whole
  // loop, set-up hook included.
  app.state().record_main_thread(current_thread_id());
  auto ended = app.state().backend->run(app, std::move(hook));
  // A failed run, such as a failed set-up hook, becomes a fatal error; otherwise the loop's code
  // becomes the process exit code.
  if (!ended) fatal_error(ended.error().message);
  exit_process(ended.value());
}

// This only asks the loop to end; run_event_loop is what exits the process afterwards.
void exit_app(AppHandle& app, int code) { app.state().backend->exit(code); }

const std::optional<IconImage>& app_default_icon(const AppHandle& app) {
  return app.state().context.default_window_icon;
}

IconImage clone_icon(const IconImage& icon) { return icon; }

// ---------------------------------------------------------------- windows

WindowOptions new_window_options(const AppHandle& app, std::string label, std::string page) {
  // Everything but app, label and page keeps the WindowOptions defaults: 800 by 600, resizable,
  // not centered, no title and no hooks.
  WindowOptions options;
  options.app = app;
  options.label = std::move(label);
  options.page = std::move(page);
  return options;
}

void set_window_title(WindowOptions& o, std::string title) { o.title = std::move(title); }
void set_window_size(WindowOptions& o, double w, double h) { o.inner_size = {w, h}; }
void set_window_min_size(WindowOptions& o, double w, double h) { o.min_inner_size = {w, h}; }
void set_window_resizable(WindowOptions& o, bool resizable) { o.resizable = resizable; }
void set_window_centered(WindowOptions& o, bool centered) { o.centered = centered; }
void set_navigation_hook(WindowOptions& o, NavigationHook h) { o.navigation_hook = std::move(h); }
void set_new_window_hook(WindowOptions& o, NewWindowHook h) { o.new_window_hook = std::move(h); }

Result<WindowHandle> create_window(WindowOptions options) {
  // The backend reference is taken before options, app handle included, moves into the call; the
  // shared state keeps the backend alive.
  Backend& backend = *options.app.state().backend;
  return backend.create_window(std::move(options));
}

std::optional<WindowHandle> find_window(const AppHandle& app, std::string_view label) {
  return app.state().backend->find_window(label);
}

// The window operations forward to the backend window and need a non-null handle.
std::string_view label_of_window(const WindowHandle& window) { return window->label(); }
Result<Url> window_url(const WindowHandle& window) { return window->url(); }
Status unminimize_window(const WindowHandle& window) { return window->unminimize(); }
Status show_window(const WindowHandle& window) { return window->show(); }
Status focus_window(const WindowHandle& window) { return window->focus(); }
Status hide_window(const WindowHandle& window) { return window->hide(); }
Status navigate_webview(const WindowHandle& window, const Url& url) {
  return window->navigate(url);
}
Status eval_script(const WindowHandle& window, std::string script) {
  return window->eval_script(std::move(script));
}

// ---------------------------------------------------------------- menus and tray

Result<MenuItemHandle> create_menu_item(const AppHandle& app, std::string id, std::string label,
                                        bool enabled, std::optional<std::string> accelerator) {
  return app.state().backend->create_menu_item(
      MenuItem{std::move(id), std::move(label), false, enabled, std::move(accelerator)});
}

Result<MenuItemHandle> create_menu_separator(const AppHandle& app) {
  // A separator is an enabled MenuItem with an empty id and label and separator set, built by the
  // same backend call as ordinary items.
  return app.state().backend->create_menu_item(MenuItem{"", "", true, true, std::nullopt});
}

Result<MenuHandle> create_menu(const AppHandle& app, std::vector<MenuItemHandle> items) {
  return app.state().backend->create_menu(std::move(items));
}

TrayOptions new_tray_options(std::string id) {
  // The other fields keep their defaults: the menu opens on left click, and there is no menu,
  // tooltip, hook or icon.
  TrayOptions options;
  options.id = std::move(id);
  return options;
}

void set_tray_menu(TrayOptions& o, MenuHandle menu) { o.menu = std::move(menu); }
void set_tray_tooltip(TrayOptions& o, std::string tooltip) { o.tooltip = std::move(tooltip); }
void set_tray_left_click_menu(TrayOptions& o, bool on) { o.menu_on_left_click = on; }
void set_tray_menu_hook(TrayOptions& o, TrayMenuHook hook) { o.menu_hook = std::move(hook); }
void set_tray_event_hook(TrayOptions& o, TrayEventHook hook) { o.event_hook = std::move(hook); }
void set_tray_icon(TrayOptions& o, IconImage icon) { o.icon = std::move(icon); }

Result<TrayHandle> create_tray_icon(TrayOptions options, const AppHandle& app) {
  // The backend is given the app along with the options; app_of_tray later asks the tray for it.
  return app.state().backend->create_tray_icon(std::move(options), app);
}

AppHandle app_of_tray(const TrayHandle& tray) { return tray->app(); }

// ---------------------------------------------------------------- system opener

Opener get_opener(const AppHandle& app) {
  // The lookup searches the plugin list moved into AppState by build_app, so plugins added to a
  // builder afterwards are not seen.
  if (auto opener = find_opener_plugin(app.state())) return Opener{std::move(opener), app};
  // A missing plugin is fatal rather than an empty result, so callers get an Opener or do not
  // return.
  fatal_error("the system-opener plugin is not registered");
}

Status open_with_system_handler(const Opener& opener, std::string url,
                                std::optional<std::string> program) {
  // The opener's own state is not consulted; the request goes straight to the application's
  // backend.
  return opener.app.state().backend->open_with_system_handler(std::move(url), std::move(program));
}

}  // namespace ws
