// The tray item's menu, served over com.canonical.dbusmenu.
//
// The menu is flat and does not change: the root (id 0) holds the entries,
// and entry i of the list has id i + 1. The tray host draws the menu; this
// server only describes it and reports the entry the user chose.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/tray/dbus_export.h"
#include "platform/tray/status_notifier_item.h"

namespace ws {

class MenuServer {
 public:
  // `chosen` receives the id of each enabled entry the user clicks.
  MenuServer(std::vector<TrayMenuEntry> entries, std::function<void(const std::string& id)> chosen);

  // Exports the menu at `path`; it stays exported while this object lives.
  Status start(GDBusConnection* connection, const char* path);

 private:
  static const DBusMethod<MenuServer> METHODS[];
  static const DBusProperty<MenuServer> PROPERTIES[];

  void get_layout(GVariant* params, GDBusMethodInvocation* invocation);
  void get_group_properties(GVariant* params, GDBusMethodInvocation* invocation);
  void get_property(GVariant* params, GDBusMethodInvocation* invocation);
  void event(GVariant* params, GDBusMethodInvocation* invocation);
  void event_group(GVariant* params, GDBusMethodInvocation* invocation);
  void about_to_show(GVariant* params, GDBusMethodInvocation* invocation);
  void about_to_show_group(GVariant* params, GDBusMethodInvocation* invocation);

  int entry_count() const { return static_cast<int>(entries_.size()); }
  bool known_id(gint32 id) const { return id >= 0 && id <= entry_count(); }
  // The a{sv} properties of menu item `id`, only those in `names` unless it
  // is null or empty.
  GVariant* item_properties(gint32 id, GVariant* names) const;
  GVariant* layout_node(gint32 id, gint32 depth, GVariant* names) const;
  // The entry id an event chooses; empty unless it is a click on an enabled entry.
  std::string chosen_entry(gint32 id, const gchar* event) const;
  void report_chosen(const std::vector<std::string>& ids) const;

  std::vector<TrayMenuEntry> entries_;
  std::function<void(const std::string& id)> chosen_;
  DBusExport<MenuServer> export_;
};

}  // namespace ws
