// The tray item's presence on the bus: it claims the item's well-known name,
// registers the item with the StatusNotifierWatcher whenever one appears, and
// follows whether the watcher says a tray host is registered with it.
//
// Lives on the GLib main context that is the thread default when start()
// runs.
#pragma once

#include <gio/gio.h>

#include <string>

#include "platform/glib/glib_ownership.h"

namespace ws {

class WatcherRegistration {
 public:
  // Picks the name org.kde.StatusNotifierItem-<pid>-<n>, new in this process.
  explicit WatcherRegistration(GDBusConnection* connection);
  ~WatcherRegistration();
  WatcherRegistration(const WatcherRegistration&) = delete;
  WatcherRegistration& operator=(const WatcherRegistration&) = delete;

  void start();

  // A watcher is on the bus and says a tray host is registered with it.
  bool host_registered() const { return watcher_present_ && watcher_has_host_; }
  const std::string& bus_name() const { return bus_name_; }

 private:
  enum class NameState { Pending, Owned, Lost };

  void register_with_watcher();
  void query_host();

  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
  static void on_host_answer(GObject* source, GAsyncResult* result, gpointer self);
  static void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* signal, GVariant*, gpointer self);
  static void on_properties_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar*, GVariant* params, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self);
  static void on_name_lost(GDBusConnection* connection, const gchar*, gpointer self);

  // Declared in the order of set-up; they are given up in reverse.
  ObjectPtr<GDBusConnection> connection_;
  ObjectPtr<GCancellable> cancellable_;
  std::string bus_name_;
  BusHandle host_signals_;
  BusHandle properties_signal_;
  BusHandle name_owner_;
  BusHandle watcher_watch_;
  NameState name_state_ = NameState::Pending;
  bool watcher_present_ = false;
  bool watcher_has_host_ = false;
};

}  // namespace ws
