#include "platform/gtk/core_commands.h"

#include <gtk/gtk.h>

#include "platform/gtk/web_window.h"
#include "platform/gtk/window_registry.h"

namespace ws::gtk {
namespace {

nlohmann::json size_of(int width, int height, int scale) {
  return {{"width", width * scale}, {"height", height * scale}};
}

void run_app_command(const CommandCall& call, const ReplyFn& reply) {
  const ConfigRecord& config = call.app.state().context.config;
  if (call.command == "name") return reply(CommandReply::ok(config.product_name));
  if (call.command == "version") return reply(CommandReply::ok(config.version));
  if (call.command == "identifier") return reply(CommandReply::ok(config.identifier));
  if (call.command == WINDOW_SHELL_VERSION_COMMAND)
    return reply(CommandReply::ok(WINDOW_SHELL_VERSION));
  reply(not_available(call));
}

// Sizes are physical pixels, as the window system counts them.
std::optional<nlohmann::json> window_state(std::string_view command, GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* surface = gtk_widget_get_window(widget);
  int scale = gtk_widget_get_scale_factor(widget);
  if (command == "title") {
    const char* title = gtk_window_get_title(window);
    return nlohmann::json(title != nullptr ? title : "");
  }
  if (command == "is_visible") return nlohmann::json(gtk_widget_get_visible(widget) != FALSE);
  if (command == "is_focused") return nlohmann::json(gtk_window_is_active(window) != FALSE);
  if (command == "is_maximized") return nlohmann::json(gtk_window_is_maximized(window) != FALSE);
  if (command == "is_minimized")
    return nlohmann::json(surface != nullptr &&
                          (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (command == "scale_factor") return nlohmann::json(scale);
  if (command == "inner_size" || command == "outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    if (command == "outer_size" && surface != nullptr) {
      // With the window manager's frame.
      GdkRectangle frame{};
      gdk_window_get_frame_extents(surface, &frame);
      width = frame.width;
      height = frame.height;
    }
    return size_of(width, height, scale);
  }
  return std::nullopt;
}

bool is_window_state_command(std::string_view command) {
  static const char* const known[] = {"title",        "is_visible",   "is_focused", "is_maximized",
                                      "is_minimized", "scale_factor", "inner_size", "outer_size"};
  for (const char* name : known)
    if (command == name) return true;
  return false;
}

void run_window_command(const CommandCall& call, const ReplyFn& reply) {
  if (!is_window_state_command(call.command)) return reply(not_available(call));
  std::string label = call.window_label;
  if (auto named = call.args.find("label"); named != call.args.end()) {
    if (!named->is_string()) return reply(bad_arguments(call, "\"label\" must be a text"));
    label = named->get<std::string>();
  }
  auto window = call.windows.find(label);
  GtkWindow* gtk_window = window ? window->gtk_window() : nullptr;
  if (gtk_window == nullptr)
    return reply(CommandReply::error(404, "no window labelled \"" + label + "\""));
  reply(CommandReply::ok(*window_state(call.command, gtk_window)));
}

}  // namespace

void run_core_command(const CommandCall& call, const ReplyFn& reply) {
  if (call.plugin == "app") return run_app_command(call, reply);
  if (call.plugin == "window") return run_window_command(call, reply);
  reply(not_available(call));
}

}  // namespace ws::gtk
