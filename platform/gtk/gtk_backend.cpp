#include "platform/gtk/gtk_backend.h"

#include <gio/gdesktopappinfo.h>
#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "platform/core/local_origin.h"
#include "platform/core/runtime.h"
#include "platform/gtk/asset_resolver.h"
#include "platform/gtk/command_bridge.h"
#include "platform/gtk/downloads.h"
#include "platform/gtk/environment.h"
#include "platform/gtk/frame_gate/frame_gate.h"
#include "platform/gtk/sandbox.h"
#include "platform/gtk/scheme_response.h"
#include "platform/gtk/tray.h"
#include "platform/gtk/web_window.h"
#include "platform/tray/status_notifier_item.h"

namespace ws::gtk {
namespace {

void finish_not_found(WebKitURISchemeRequest* request) {
  finish_scheme_request(request, SchemeResponse{404, "text/plain; charset=utf-8", {}, {}});
}

// `data` is the launched program's GAppInfo, handed over, or null for the
// default handler.
void launch_finished(GObject*, GAsyncResult* result, gpointer data) {
  g_autoptr(GAppInfo) program = static_cast<GAppInfo*>(data);
  run_guarded([&] {
    // The opener does not wait for the handler and reports nothing about it.
    g_autoptr(GError) error = nullptr;
    if (program != nullptr)
      g_app_info_launch_uris_finish(program, result, &error);
    else
      g_app_info_launch_default_for_uri_finish(result, &error);
  });
}

}  // namespace

// ---------------------------------------------------------------- system

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() {
  // The process normally ends without coming here. GTK itself cannot be torn
  // down: its windows, and the engine objects they hold, stay.
}

Status GtkBackend::build(AppHandle& app) {
  if (gtk_ready_.load()) return Error{"the window system is already built"};
  main_.serve(app.state());
  const bool software_only = software_rendering_only();
  if (software_only) own_environment_ = set_software_rendering_switches();
  SandboxTrial sandbox_trial;
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  gtk_ready_.store(true);
  app_ = app;

  context_.reset(webkit_web_context_new());
  // One window and one page: keep the engine's caches small.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_.get(), LOCAL_ASSET_SCHEME,
                                         &GtkBackend::serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  // A secure context, and one whose page may read cross-origin replies that
  // allow it (the service's CDN answers with Access-Control-Allow-Origin).
  webkit_security_manager_register_uri_scheme_as_secure(security, LOCAL_ASSET_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, LOCAL_ASSET_SCHEME);
  // Page-to-host commands.
  register_command_bridge(context_.get(), app, windows_);
  // Nothing is saved without the user choosing where.
  ask_where_to_save_downloads(context_.get(), app.state().context.config.product_name);
  // Web processes see few of the user's files, and no network (the network
  // process fetches for them).
  // The sandboxed engine reaches the session bus through a proxy, and ends
  // the whole program when the proxy cannot connect: a bus out of reach is
  // told here instead.
  if (sandbox_trial.enable_sandbox(context_.get()))
    if (auto connected = connect_session_bus(); !connected) return connected.error();
  // Which frame navigates, and which page calls a command, as the web
  // process sees it.
  install_frame_gate(context_.get(), COMMAND_SCHEME);

  settings_.reset(webkit_settings_new());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_settings_set_enable_dns_prefetching(settings_.get(), FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  webkit_settings_set_enable_page_cache(settings_.get(), FALSE);
  webkit_settings_set_enable_developer_extras(settings_.get(), FALSE);
  // Compositing on a software renderer only adds copies; what is drawn is
  // the same either way.
  if (software_only)
    webkit_settings_set_hardware_acceleration_policy(settings_.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  if (auto* assets = app.state().context.assets.get()) assets->prepare_assets(app);
  return {};
}

Result<int> GtkBackend::run(AppHandle& app, RunEventHook hook) {
  if (!gtk_ready_.load() || !main_.is_current())
    return Error{"the event loop must run on the application's main thread"};
  {
    std::lock_guard guard(exit_lock_);
    loop_.reset(g_main_loop_new(nullptr, FALSE));
  }
  // A fatal error in a callback (a hook's, or any exception) ends the loop
  // and leaves run() outside GTK's frames; its report is written already.
  ScopedFatalErrorHandler carry_out_of_the_loop([this](std::exception_ptr fatal) { fail(fatal); });
  // The session's end and the usual termination signals quit cleanly.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(signal_number, &GtkBackend::on_quit_signal, this);

  struct Start {
    GtkBackend* backend;
    AppHandle* app;
    RunEventHook* hook;
    std::optional<Error> error;
  } start{this, &app, &hook, std::nullopt};
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Start*>(data);
        run_guarded([&] {
          Status set_up = s->app->state().setup ? s->app->state().setup(*s->app) : Status{};
          if (!set_up) {
            s->error = set_up.error();
            g_main_loop_quit(s->backend->loop_.get());
          } else if (*s->hook) {
            (*s->hook)(*s->app, RunEvent{RunEventKind::Ready});
          }
        });
        return G_SOURCE_REMOVE;
      },
      &start, nullptr);

  bool exit_before_start;
  {
    std::lock_guard guard(exit_lock_);
    exit_before_start = exit_code_.has_value();
  }
  if (!exit_before_start) g_main_loop_run(loop_.get());
  // However the loop ended (a signal, a fatal error, an exit), the process
  // ends next without running destructors.
  close_frame_gate();
  // Replies already queued (say, to the tray menu click that asked to quit)
  // still reach the bus before the process ends.
  if (bus_ != nullptr) g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  if (failure_) std::rethrow_exception(failure_);
  if (start.error) return *start.error;
  if (hook) hook(app, RunEvent{RunEventKind::Exit});
  std::lock_guard guard(exit_lock_);
  return exit_code_.value_or(0);
}

void GtkBackend::exit(int code) {
  std::lock_guard guard(exit_lock_);
  if (!exit_code_) exit_code_ = code;
  // Queued rather than quitting at once: a quit that comes from another
  // thread just before the loop starts running is not lost.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        auto* backend = static_cast<GtkBackend*>(self);
        run_guarded([&] {
          std::lock_guard guard(backend->exit_lock_);
          if (backend->loop_ != nullptr) g_main_loop_quit(backend->loop_.get());
        });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

gboolean GtkBackend::on_quit_signal(gpointer self) {
  run_guarded([&] { static_cast<GtkBackend*>(self)->exit(0); });
  return G_SOURCE_CONTINUE;
}

void GtkBackend::fail(std::exception_ptr failure) {
  if (!failure_) failure_ = failure;
  if (loop_ != nullptr) g_main_loop_quit(loop_.get());
}

Result<WindowHandle> GtkBackend::create_window(WindowOptions options) {
  if (!gtk_ready_.load()) return Error{"the window system is not built"};
  return main_.run([&]() -> Result<WindowHandle> {
    if (windows_.find(options.label))
      return Error{"a window labelled \"" + options.label + "\" already exists"};
    auto base = parse_url(LOCAL_ASSET_ROOT);
    if (!base) return base.error();
    auto start = parse_url(options.page, base.value());
    if (!start) return Error{"the page \"" + options.page + "\" is not a valid address"};
    auto window = std::make_shared<WebWindow>(*this, std::move(options), std::move(start).value());
    windows_.add(window);
    window->open(settings_.get(), context_.get());
    return WindowHandle(window);
  });
}

std::optional<WindowHandle> GtkBackend::find_window(std::string_view label) {
  if (!gtk_ready_.load()) return std::nullopt;
  return main_.run([&]() -> std::optional<WindowHandle> {
    if (auto window = windows_.find(label)) return WindowHandle(window);
    return std::nullopt;
  });
}

void GtkBackend::forget_window(const WebWindow* window) { windows_.remove(window); }

Result<MenuItemHandle> GtkBackend::create_menu_item(MenuItem item) {
  if (!item.separator && item.id.empty()) return Error{"a menu item needs an id"};
  return MenuItemHandle(std::make_shared<const MenuItem>(std::move(item)));
}

Result<MenuHandle> GtkBackend::create_menu(std::vector<MenuItemHandle> items) {
  for (const auto& item : items)
    if (!item) return Error{"a menu item handle is empty"};
  return MenuHandle(std::make_shared<const Menu>(Menu{std::move(items)}));
}

Result<TrayHandle> GtkBackend::create_tray_icon(TrayOptions options, const AppHandle& app) {
  if (!gtk_ready_.load()) return Error{"the window system is not built"};
  return main_.run([&]() -> Result<TrayHandle> {
    if (auto connected = connect_session_bus(); !connected) return connected.error();
    auto tray = std::make_shared<Tray>(std::move(options), app);
    if (auto started = tray->start(bus_.get()); !started) return started.error();
    trays_.push_back(tray);
    return TrayHandle(tray);
  });
}

Status GtkBackend::connect_session_bus() {
  if (bus_ != nullptr) return {};
  g_autoptr(GError) error = nullptr;
  bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (bus_ == nullptr) return Error{std::string("cannot reach the session bus: ") + error->message};
  return {};
}

bool GtkBackend::tray_host_available() const {
  return std::any_of(trays_.begin(), trays_.end(),
                     [](const auto& tray) { return tray->host_registered(); });
}

Status GtkBackend::open_with_system_handler(std::string url, std::optional<std::string> program) {
  g_autofree char* scheme = g_uri_parse_scheme(url.c_str());
  if (scheme == nullptr) return Error{"not an absolute address: " + url};
  auto launch = [&]() -> Status {
    g_autoptr(GAppLaunchContext) launch_context =
        gtk_ready_.load() && gdk_display_get_default() != nullptr
            ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gdk_display_get_default()))
            : g_app_launch_context_new();
    // The user's browser gets the user's environment, not our engine switches.
    for (const auto& name : own_environment_)
      g_app_launch_context_unsetenv(launch_context, name.c_str());
    if (!program) {
      // The freedesktop default-application rules pick the handler.
      g_app_info_launch_default_for_uri_async(url.c_str(), launch_context, nullptr,
                                              &launch_finished, nullptr);
      return {};
    }
    // A named program is a desktop entry, launched with the address as one
    // argument: no shell and no command line built from the address.
    std::string id = *program;
    if (!id.ends_with(".desktop")) id += ".desktop";
    g_autoptr(GDesktopAppInfo) info =
        id.find('/') == std::string::npos ? g_desktop_app_info_new(id.c_str()) : nullptr;
    if (info == nullptr) return Error{"no application with the id \"" + *program + "\""};
    GList uris{url.data(), nullptr, nullptr};  // the list itself is ours, on the stack
    // The answer's callback owns the program's entry from here on.
    GAppInfo* launched = G_APP_INFO(g_steal_pointer(&info));
    g_app_info_launch_uris_async(launched, &uris, launch_context, nullptr, &launch_finished,
                                 launched);
    return {};
  };
  return gtk_ready_.load() ? main_.run(launch) : launch();
}

void GtkBackend::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  run_guarded([&] {
    auto* backend = static_cast<GtkBackend*>(self);
    auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
    auto host = url ? url_host(url.value()) : std::nullopt;
    if (!host || *host != LOCAL_ASSET_HOST) {
      finish_not_found(request);
      return;
    }
    const AssetProvider* assets =
        backend->app_.valid() ? backend->app_.state().context.assets.get() : nullptr;
    // Decoded on every request: nothing of the page is kept in memory.
    auto asset =
        assets != nullptr ? resolve_local_asset(*assets, url_path(url.value())) : std::nullopt;
    if (!asset) {
      finish_not_found(request);
      return;
    }
    finish_scheme_request(
        request, SchemeResponse{200, std::string(asset->mime_type), {}, std::move(asset->bytes)});
  });
}

}  // namespace ws::gtk
