#include "platform/gtk/tray.h"

#include "platform/core/runtime.h"
#include "platform/tray/status_notifier_item.h"

namespace ws::gtk {

Tray::Tray(TrayOptions options, AppHandle app)
    : options_(std::move(options)), app_(std::move(app)) {}

Tray::~Tray() {
  // The menu's popup window holds it too; destroying lets go of that.
  if (menu_ != nullptr) gtk_widget_destroy(menu_.get());
}

Status Tray::start(GDBusConnection* connection) {
  TrayItemSpec spec;
  spec.id = options_.id;
  spec.tooltip = options_.tooltip;
  spec.icon = options_.icon;
  spec.menu_on_left_click = options_.menu_on_left_click;

  // The host draws the exported menu; the same entries are kept as a GTK menu
  // for hosts that ask the item to show its menu itself (ContextMenu).
  menu_.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  if (options_.menu) {
    for (const auto& item : options_.menu->items) {
      spec.menu.push_back(TrayMenuEntry{item->id, item->label, item->separator, item->enabled});
      GtkWidget* widget = item->separator ? gtk_separator_menu_item_new()
                                          : gtk_menu_item_new_with_label(item->label.c_str());
      gtk_widget_set_sensitive(widget, item->enabled);
      if (!item->separator) {
        // The id lives in the menu item, which lives in the immutable menu.
        g_object_set_data(G_OBJECT(widget), "ws-tray", this);
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer id) {
                           run_guarded([&] {
                             auto* tray =
                                 static_cast<Tray*>(g_object_get_data(G_OBJECT(w), "ws-tray"));
                             tray->choose(*static_cast<const std::string*>(id));
                           });
                         }),
                         const_cast<std::string*>(&item->id));
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), widget);
    }
  }
  gtk_widget_show_all(menu_.get());

  // The tray item calls these from its D-Bus handlers, which run guarded.
  std::weak_ptr<Tray> weak = weak_from_this();
  TrayCallbacks callbacks;
  callbacks.activate = [weak](int x, int y) {
    if (auto tray = weak.lock()) tray->activate(x, y);
  };
  callbacks.menu_chosen = [weak](const std::string& id) {
    if (auto tray = weak.lock()) tray->choose(id);
  };
  callbacks.context_menu = [weak](int x, int y) {
    if (auto tray = weak.lock()) tray->popup_menu(x, y);
  };
  auto item = StatusNotifierItem::create(connection, std::move(spec), std::move(callbacks));
  if (!item) return item.error();
  item_ = std::move(item).value();
  return {};
}

bool Tray::host_registered() const { return item_ && item_->host_registered(); }

void Tray::activate(int x, int y) {
  if (!options_.event_hook) return;
  TrayHandle self = shared_from_this();
  TrayPointerEvent event;
  event.kind = PointerKind::Click;
  event.button = MouseButton::Left;
  event.state = ButtonState::Up;
  event.position = {static_cast<double>(x), static_cast<double>(y)};
  event.tray_id = options_.id;
  options_.event_hook(self, std::move(event));
}

void Tray::choose(const std::string& id) {
  if (!options_.menu_hook) return;
  AppHandle app = clone_app_handle(app_);
  options_.menu_hook(app, TrayMenuEvent{id});
}

void Tray::popup_menu(int x, int y) {
  if (menu_ == nullptr || !options_.menu || options_.menu->items.empty()) return;
  GdkWindow* root = gdk_get_default_root_window();
  GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu_.get()), root, &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
}

}  // namespace ws::gtk
