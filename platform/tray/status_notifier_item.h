// The tray icon on Linux desktops: a StatusNotifierItem with its menu exported
// over com.canonical.dbusmenu, both served straight from GDBus.
//
// The item lives on the GLib main context that is the thread default when
// create() runs; every callback is invoked from that context. The menu itself
// is drawn by the tray host; the item only describes it and reports the
// entry the user chose.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/icon_image.h"
#include "platform/core/result.h"

namespace ws {

struct TrayMenuEntry {
  std::string id;     // reported through menu_chosen; empty for a separator
  std::string label;  // UTF-8, shown as it stands
  bool separator = false;
  bool enabled = true;
};

struct TrayItemSpec {
  std::string id;       // the item's Id property
  std::string tooltip;  // also the item's Title
  std::optional<IconImage> icon;
  std::vector<TrayMenuEntry> menu;
  bool menu_on_left_click = false;
};

struct TrayCallbacks {
  // Left click (Activate). With menu_on_left_click set, a left click asks for
  // the menu instead and goes to context_menu.
  std::function<void(int x, int y)> activate;
  // An enabled menu entry was clicked; receives the entry's id.
  std::function<void(const std::string& id)> menu_chosen;
  // Optional: a host asked the item itself to pop up its menu (ContextMenu).
  // Hosts normally draw the exported menu and never ask.
  std::function<void(int x, int y)> context_menu;
};

class StatusNotifierItem {
 public:
  static constexpr const char* ITEM_PATH = "/StatusNotifierItem";
  static constexpr const char* MENU_PATH = "/MenuBar";

  // Exports the item and its menu on `connection`, claims the bus name
  // org.kde.StatusNotifierItem-<pid>-<n> and registers with the
  // StatusNotifierWatcher whenever one is on the bus.
  static Result<std::unique_ptr<StatusNotifierItem>> create(GDBusConnection* connection,
                                                            TrayItemSpec spec,
                                                            TrayCallbacks callbacks);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // A watcher is on the bus and says a tray host is registered with it.
  bool host_registered() const;
  // The well-known name this item claims.
  const std::string& bus_name() const;

  // Change the tooltip (and title) or the icon; hosts are told by signal.
  void set_tooltip(std::string text);
  void set_icon(std::optional<IconImage> icon);

  class Impl;

 private:
  explicit StatusNotifierItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The icon as the item's a(iiay) pixmap data: ARGB32, network byte order.
std::vector<std::uint8_t> icon_to_argb32(const IconImage& icon);

}  // namespace ws
