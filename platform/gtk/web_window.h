// A window of the GTK backend: a GTK window holding one WebKit web view, with
// the application's window-event, navigation and new-window hooks.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_shell/backend.h"

namespace ws::gtk {

class GtkBackend;

class WebWindow final : public BackendWindow, public std::enable_shared_from_this<WebWindow> {
 public:
  WebWindow(GtkBackend& backend, WindowOptions options, Url start_url);
  ~WebWindow() override;

  // Builds the widgets and starts loading the page (main thread).
  void open(WebKitSettings* settings, WebKitWebContext* context);

  std::string_view label() const override { return label_; }
  // The window's widgets; null once it is closed. Main thread.
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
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
  // Owned by GTK (the window by its toplevels, the view by the window);
  // cleared when the window is destroyed.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int last_x_ = 0, last_y_ = 0, last_width_ = 0, last_height_ = 0;
};

// The web view of `window`, a window of the GTK backend; null once it is
// closed. Main thread.
WebKitWebView* web_view_of(const WindowHandle& window);

}  // namespace ws::gtk
