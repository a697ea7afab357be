// A tray icon of the GTK backend: the tray item over D-Bus, and the same menu
// as a GTK menu for hosts that ask the item to show it itself.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/glib/glib_ownership.h"
#include "platform/window_shell/backend.h"

namespace ws {
class StatusNotifierItem;
}

namespace ws::gtk {

class Tray final : public BackendTray, public std::enable_shared_from_this<Tray> {
 public:
  Tray(TrayOptions options, AppHandle app);
  ~Tray() override;

  // Exports the item on `connection` (main thread).
  Status start(GDBusConnection* connection);
  std::string_view id() const override { return options_.id; }
  AppHandle app() const override { return app_; }
  bool host_registered() const;

 private:
  void activate(int x, int y);
  void choose(const std::string& id);
  void popup_menu(int x, int y);

  TrayOptions options_;
  AppHandle app_;
  std::unique_ptr<StatusNotifierItem> item_;
  ObjectPtr<GtkWidget> menu_;
};

}  // namespace ws::gtk
