#include "platform/gtk/web_window.h"

#include <cmath>
#include <memory>

#include "platform/core/runtime.h"
#include "platform/glib/glib_ownership.h"
#include "platform/gtk/command_bridge.h"
#include "platform/gtk/frame_gate/frame_gate.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/x11.h"

namespace ws::gtk {
namespace {

int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

ObjectPtr<GdkPixbuf> pixbuf_from_icon(const IconImage& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return nullptr;
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  return ObjectPtr<GdkPixbuf>(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4));
}

// A reference of our own to `object` that the hook it is handed gives up.
template <class T>
PlatformRef platform_ref(T* object) {
  auto held = std::make_shared<ObjectPtr<T>>(share_object(object));
  return PlatformRef([held] { held->reset(); });
}

// A popup opened by a page and allowed by the new-window hook. It belongs to
// the web engine's page, not to the application: no hook of ours applies.
void on_popup_ready(WebKitWebView* view, gpointer) {
  run_guarded([&] {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GdkRectangle geometry{0, 0, 0, 0};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    gtk_window_set_default_size(GTK_WINDOW(window), geometry.width > 0 ? geometry.width : 800,
                                geometry.height > 0 ? geometry.height : 600);
    if (geometry.width > 0 && geometry.height > 0 && (geometry.x != 0 || geometry.y != 0))
      gtk_window_move(GTK_WINDOW(window), geometry.x, geometry.y);
    g_object_bind_property(view, "title", window, "title", G_BINDING_SYNC_CREATE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
  });
}

void on_popup_close(WebKitWebView* view, gpointer) {
  run_guarded([&] {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(toplevel))
      gtk_widget_destroy(toplevel);
    else
      gtk_widget_destroy(GTK_WIDGET(view));
  });
}

}  // namespace

WebWindow::WebWindow(GtkBackend& backend, WindowOptions options, Url start_url)
    : backend_(backend),
      label_(std::move(options.label)),
      app_(std::move(options.app)),
      navigation_hook_(std::move(options.navigation_hook)),
      new_window_hook_(std::move(options.new_window_hook)),
      start_url_(std::move(start_url)),
      title_(std::move(options.title)),
      inner_size_(options.inner_size),
      min_inner_size_(options.min_inner_size),
      resizable_(options.resizable),
      centered_(options.centered) {}

WebWindow::~WebWindow() = default;

void WebWindow::open(WebKitSettings* settings, WebKitWebContext* context) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, title_.c_str());
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  add_plugin_scripts(view_, app_);
  // The hook decides the main frame's navigations, asked before a request of
  // the main frame leaves where the engine says which frame sends it, and
  // where a document would commit; the iframes' are not its business.
  if (navigation_hook_)
    guard_main_frame(view_, [this](std::string_view uri) {
      bool proceed = false;
      run_guarded([&] {
        auto target = parse_url(uri);
        proceed = target && navigation_hook_(target.value());
      });
      return proceed;
    });

  // Sizes are logical pixels, which is what GTK measures in.
  gtk_window_set_default_size(window_, pixels(inner_size_.width), pixels(inner_size_.height));
  if (!resizable_) {
    // GTK gives a fixed window its content's size, not the default size.
    gtk_widget_set_size_request(GTK_WIDGET(view_), pixels(inner_size_.width),
                                pixels(inner_size_.height));
  } else if (min_inner_size_) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), pixels(min_inner_size_->width),
                                pixels(min_inner_size_->height));
  }
  gtk_window_set_resizable(window_, resizable_);
  if (centered_) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (const auto& icon = app_default_icon(app_)) {
    if (auto pixbuf = pixbuf_from_icon(*icon)) gtk_window_set_icon(window_, pixbuf.get());
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&WebWindow::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&WebWindow::on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&WebWindow::on_configure), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&WebWindow::on_create), this);

  std::string start(url_text(start_url_));
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

template <class F>
Status WebWindow::with_widgets(F&& work) const {
  return backend_.main().run([&]() -> Status {
    if (window_ == nullptr) return Error{"the window \"" + label_ + "\" is closed"};
    work();
    return {};
  });
}

Status WebWindow::unminimize() {
  return with_widgets([&] { gtk_window_deiconify(window_); });
}

Status WebWindow::show() {
  return with_widgets([&] { gtk_window_present(window_); });
}

Status WebWindow::hide() {
  return with_widgets([&] {
    // Hidden, the window comes back only through the tray. While no tray
    // host shows our icon (a desktop without a tray), hiding would lose the
    // window, so it is minimised to the task bar instead.
    if (backend_.tray_host_available())
      gtk_widget_hide(GTK_WIDGET(window_));
    else
      gtk_window_iconify(window_);
  });
}

Status WebWindow::focus() {
  return with_widgets([&] {
    guint32 time = gtk_get_current_event_time();
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    // Requests from the tray come without an input event; a real timestamp
    // keeps the window manager's focus-stealing prevention from refusing.
    if (time == GDK_CURRENT_TIME) time = x11_server_time(gdk_window);
    gtk_window_present_with_time(window_, time);
  });
}

Status WebWindow::navigate(const Url& url) {
  std::string text(url_text(url));
  return with_widgets([&] { webkit_web_view_load_uri(view_, text.c_str()); });
}

Status WebWindow::eval_script(std::string script) {
  return with_widgets([&] {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

Result<Url> WebWindow::url() const {
  return backend_.main().run([&]() -> Result<Url> {
    if (view_ == nullptr) return Error{"the window \"" + label_ + "\" is closed"};
    // The address of the document the window shows, as the history has it:
    // updated when a document commits and by the page's own history changes,
    // never by a load that is still on its way (or refused on it), unlike
    // the view's address.
    WebKitBackForwardListItem* shown =
        webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_));
    const char* uri = shown != nullptr ? webkit_back_forward_list_item_get_uri(shown) : nullptr;
    // Before the first document commits the window shows none of its own.
    if (uri == nullptr || *uri == '\0') return start_url_;
    return parse_url(uri);
  });
}

// Every signal handler below runs guarded: a fatal error in it, or in a hook
// it runs, ends the event loop (GtkBackend::run) instead of unwinding GTK.
void WebWindow::emit(WindowEventKind kind, CloseRequest* request) {
  WindowHandle self = shared_from_this();
  WindowEvent event{kind, request};
  for (const auto& hook : app_.state().window_event_hooks)
    if (hook) hook(self, event);
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  CloseRequest request;
  run_guarded(
      [&] { static_cast<WebWindow*>(self)->emit(WindowEventKind::CloseRequested, &request); });
  return request.vetoed() ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
  run_guarded([&] {
    auto* window = static_cast<WebWindow*>(data);
    auto keep = window->shared_from_this();
    window->window_ = nullptr;
    window->view_ = nullptr;
    window->backend_.forget_window(window);
    window->emit(WindowEventKind::Destroyed);
  });
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  run_guarded([&] { static_cast<WebWindow*>(self)->emit(WindowEventKind::Focused); });
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  run_guarded([&] { static_cast<WebWindow*>(self)->emit(WindowEventKind::Unfocused); });
  return FALSE;
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEvent* event, gpointer data) {
  run_guarded([&] {
    auto* window = static_cast<WebWindow*>(data);
    const GdkEventConfigure& c = event->configure;
    bool resized = c.width != window->last_width_ || c.height != window->last_height_;
    bool moved = c.x != window->last_x_ || c.y != window->last_y_;
    window->last_x_ = c.x;
    window->last_y_ = c.y;
    window->last_width_ = c.width;
    window->last_height_ = c.height;
    if (resized) window->emit(WindowEventKind::Resized);
    if (moved) window->emit(WindowEventKind::Moved);
  });
  return FALSE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
  gboolean decided = FALSE;  // new windows are decided in "create"; responses take the default
  run_guarded([&] {
    auto* window = static_cast<WebWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !window->navigation_hook_) return;
    // The engine does not say here which frame navigates, so the hook is
    // asked later, by the frame gate, for the main frame's requests only.
    // Without the gate nothing would hold those requests: then nothing loads
    // at all.
    if (main_frame_guarded(view))
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    decided = TRUE;
  });
  return decided;
}

GtkWidget* WebWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                gpointer data) {
  GtkWidget* popup = nullptr;  // none: the page gets no window
  run_guarded([&] {
    auto* window = static_cast<WebWindow*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto target = parse_url(uri != nullptr ? uri : "");
    if (!target) return;
    if (window->new_window_hook_) {
      NewWindowRequest request{std::move(target).value(), {}};
      // The engine fixes the popup's size and position only after it exists.
      request.features.requesting_webview = platform_ref(view);
      request.features.webview_environment = platform_ref(webkit_web_view_get_context(view));
      if (window->new_window_hook_(std::move(request)) == NewWindowDecision::Deny) return;
    }
    popup = webkit_web_view_new_with_related_view(view);
    g_signal_connect(popup, "ready-to-show", G_CALLBACK(&on_popup_ready), nullptr);
    g_signal_connect(popup, "close", G_CALLBACK(&on_popup_close), nullptr);
  });
  return popup;
}

WebKitWebView* web_view_of(const WindowHandle& window) {
  const auto* web_window = dynamic_cast<const WebWindow*>(window.get());
  return web_window != nullptr ? web_window->web_view() : nullptr;
}

}  // namespace ws::gtk
