/*
 * Runs the built-in "app" and "window" commands. App commands answer from the configuration.
 * Window commands pick the target window by the caller's label, or by a "label" argument when one
 * is given, and take a WindowState snapshot of it. They then pass the snapshot to the reader that
 * WINDOW_STATE_COMMANDS lists under the command's name.
 */
#include "platform/gtk/core_commands.h"

#include <gtk/gtk.h>

#include <string_view>
#include <utility>

#include "platform/gtk/web_window.h"
#include "platform/gtk/window_registry.h"

namespace ws::gtk {
namespace {

// Converts GTK's logical sizes to physical pixels: 800x600 at scale 2 gives 1600x1200.
nlohmann::json size_of(int width, int height, int scale) {
  return {{"width", width * scale}, {"height", height * scale}};
}

void run_app_command(const CommandCall& call, const ReplyFn& reply) {
  const ConfigRecord& config = call.app.state().context.config;
  // Each answer is the configuration value as a JSON text.
  if (call.command == "name") return reply(CommandReply::ok(config.product_name));
  if (call.command == "version") return reply(CommandReply::ok(config.version));
  if (call.command == "identifier") return reply(CommandReply::ok(config.identifier));
  if (call.command == WINDOW_SHELL_VERSION_COMMAND)
    return reply(CommandReply::ok(WINDOW_SHELL_VERSION));
  // Unknown app commands answer 501.
  reply(not_available(call));
}

// What the window commands read of a window. Sizes are physical pixels, as
// the window system counts them.
struct WindowState {
  GtkWindow* window;
  GtkWidget* widget;
  // Readers that need the surface must cope with null.
  GdkWindow* surface;  // null until the window is realised
  // The widget's integer scale factor.
  int scale;
};

using StateReader = nlohmann::json (*)(const WindowState& state);

nlohmann::json inner_size(const WindowState& state) {
  int width = 0, height = 0;
  // Logical size, without the window manager's frame.
  gtk_window_get_size(state.window, &width, &height);
  return size_of(width, height, state.scale);
}

nlohmann::json outer_size(const WindowState& state) {
  // An unrealised window has no frame extents, so its inner size stands in.
  if (state.surface == nullptr) return inner_size(state);
  // With the window manager's frame.
  GdkRectangle frame{};
  gdk_window_get_frame_extents(state.surface, &frame);
  return size_of(frame.width, frame.height, state.scale);
}

// The window commands, each with what it reads.
constexpr std::pair<std::string_view, StateReader> WINDOW_STATE_COMMANDS[] = {
    {"title",
     [](const WindowState& state) {
       const char* title = gtk_window_get_title(state.window);
       return nlohmann::json(title != nullptr ? title : "");
     }},
    {"is_visible",
     [](const WindowState& state) {
       return nlohmann::json(gtk_widget_get_visible(state.widget) != FALSE);
     }},
    {"is_focused",
     [](const WindowState& state) {
       return nlohmann::json(gtk_window_is_active(state.window) != FALSE);
     }},
    {"is_maximized",
     [](const WindowState& state) {
       return nlohmann::json(gtk_window_is_maximized(state.window) != FALSE);
     }},
    {"is_minimized",
     [](const WindowState& state) {
       // An unrealised window counts as not minimised.
       return nlohmann::json(state.surface != nullptr && (gdk_window_get_state(state.surface) &
                                                          GDK_WINDOW_STATE_ICONIFIED) != 0);
     }},
    {"scale_factor", [](const WindowState& state) { return nlohmann::json(state.scale); }},
    {"inner_size", &inner_size},
    {"outer_size", &outer_size},
};

// Linear search over the table; returns null for a name it does not list.
StateReader window_state_reader(std::string_view command) {
  for (const auto& [name, reader] : WINDOW_STATE_COMMANDS)
    if (name == command) return reader;
  return nullptr;
}

void run_window_command(const CommandCall& call, const ReplyFn& reply) {
  StateReader read = window_state_reader(call.command);
  // An unknown command answers 501 before any label is looked at.
  if (read == nullptr) return reply(not_available(call));
  std::string label = call.window_label;
  // A "label" argument lets a caller read any window the registry knows, not only its own. A
  // non-text label is refused with 400.
  if (auto named = call.args.find("label"); named != call.args.end()) {
    if (!named->is_string()) return reply(bad_arguments(call, "\"label\" must be a text"));
    label = named->get<std::string>();
  }
  auto window = call.windows.find(label);
  GtkWindow* gtk_window = window ? window->gtk_window() : nullptr;
  // A label the registry does not find, or a window without a GtkWindow, answers 404.
  if (gtk_window == nullptr)
    return reply(CommandReply::error(404, "no window labelled \"" + label + "\""));
  GtkWidget* widget = GTK_WIDGET(gtk_window);
  // The surface is null until the window is realised, and the readers check for that.
  reply(CommandReply::ok(read(WindowState{gtk_window, widget, gtk_widget_get_window(widget),
                                          gtk_widget_get_scale_factor(widget)})));
}

}  // namespace

void run_core_command(const CommandCall& call, const ReplyFn& reply) {
  // The plugin selects app or window commands.
  if (call.plugin == "app") return run_app_command(call, reply);
  if (call.plugin == "window") return run_window_command(call, reply);
  reply(not_available(call));
}

}  // namespace ws::gtk
