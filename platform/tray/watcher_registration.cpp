/*
 * Keeps the tray item registered with the StatusNotifierWatcher and tracks whether that watcher
 * has a tray host. start() subscribes to the watcher's own signals and to its PropertiesChanged,
 * claims the item's bus name and watches the watcher's name; GDBus then drives everything through
 * the static callbacks, which receive this object as user data. Registration waits until both a
 * watcher is present and the name claim has an answer, whichever comes later. After each
 * registration the host flag is asked for with a Get, and signals keep it current. Every
 * asynchronous call shares one cancellable, which the destructor cancels.
 */
#include "platform/tray/watcher_registration.h"

#include <unistd.h>

#include <atomic>

#include "platform/core/runtime.h"

namespace ws {
namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
constexpr const char* HOST_PROPERTY = "IsStatusNotifierHostRegistered";

// The counter is shared by the whole process, so a second item gets a new name: with pid 4242 the
// names are ...-4242-1, then ...-4242-2.
std::string new_bus_name() {
  static std::atomic<unsigned> counter{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// A cancelled call means the destructor has run, so its callback must not touch the object.
bool cancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

// The callbacks of the bus below run guarded, as every call from C frames.

WatcherRegistration::WatcherRegistration(GDBusConnection* connection)
    : connection_(share_object(connection)),
      cancellable_(g_cancellable_new()),
      bus_name_(new_bus_name()) {}

WatcherRegistration::~WatcherRegistration() {
  // Pending replies see the cancellation and no longer touch this object.
  g_cancellable_cancel(cancellable_.get());
}

void WatcherRegistration::start() {
  GDBusConnection* connection = connection_.get();
  // No member is given, so every signal of the watcher interface from the watcher's path arrives,
  // and on_host_signal picks the two it cares about.
  host_signals_ = BusHandle::signal_subscription(
      connection, g_dbus_connection_signal_subscribe(
                      connection, WATCHER_NAME, WATCHER_INTERFACE, nullptr, WATCHER_PATH, nullptr,
                      G_DBUS_SIGNAL_FLAGS_NONE, &on_host_signal, this, nullptr));
  // The interface filter matches the first argument of PropertiesChanged, so only changes to the
  // watcher interface arrive.
  properties_signal_ = BusHandle::signal_subscription(
      connection, g_dbus_connection_signal_subscribe(connection, WATCHER_NAME, PROPERTIES_INTERFACE,
                                                     "PropertiesChanged", WATCHER_PATH,
                                                     WATCHER_INTERFACE, G_DBUS_SIGNAL_FLAGS_NONE,
                                                     &on_properties_changed, this, nullptr));
  // With DO_NOT_QUEUE a name already held elsewhere produces on_name_lost instead of a wait in the
  // queue, and the item then registers under its unique name.
  name_owner_ = BusHandle::owned_name(g_bus_own_name_on_connection(
      connection, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, &on_name_acquired,
      &on_name_lost, this, nullptr));
  watcher_watch_ = BusHandle::watched_name(
      g_bus_watch_name_on_connection(connection, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &on_watcher_appeared, &on_watcher_vanished, this, nullptr));
}

// The name the watcher is given: ours once owned, the connection's unique
// name if another process holds it.
void WatcherRegistration::register_with_watcher() {
  // If the watcher appears while the claim is still pending, nothing is sent here;
  // on_name_acquired or on_name_lost calls again once the claim is answered.
  if (!watcher_present_ || name_state_ == NameState::Pending) return;
  const char* service = name_state_ == NameState::Owned
                            ? bus_name_.c_str()
                            : g_dbus_connection_get_unique_name(connection_.get());
  g_dbus_connection_call(connection_.get(), WATCHER_NAME, WATCHER_PATH, WATCHER_INTERFACE,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", service), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), &on_registered, this);
}

// The reply itself is discarded; on success or failure alike the host flag is asked for, except
// after cancellation.
void WatcherRegistration::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
  run_guarded([&] {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // A refused or lost registration is retried when a watcher next appears.
    if (!cancelled(error)) static_cast<WatcherRegistration*>(self)->query_host();
  });
}

void WatcherRegistration::query_host() {
  // Requiring the reply type (v) makes GDBus turn any other reply into an error, which
  // on_host_answer treats as no host.
  g_dbus_connection_call(connection_.get(), WATCHER_NAME, WATCHER_PATH, PROPERTIES_INTERFACE, "Get",
                         g_variant_new("(ss)", WATCHER_INTERFACE, HOST_PROPERTY),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                         &on_host_answer, this);
}

void WatcherRegistration::on_host_answer(GObject* source, GAsyncResult* result, gpointer self_ptr) {
  run_guarded([&] {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) return;
    auto* self = static_cast<WatcherRegistration*>(self_ptr);
    // Any error other than cancellation, such as the watcher going away, counts as no host.
    if (reply == nullptr) {
      self->watcher_has_host_ = false;
      return;
    }
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A value that is not a boolean also counts as no host.
    self->watcher_has_host_ =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  });
}

void WatcherRegistration::on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar* signal, GVariant*, gpointer self_ptr) {
  run_guarded([&] {
    auto* self = static_cast<WatcherRegistration*>(self_ptr);
    if (g_str_equal(signal, "StatusNotifierHostRegistered")) self->watcher_has_host_ = true;
    // Another host may still be there: ask.
    if (g_str_equal(signal, "StatusNotifierHostUnregistered")) self->query_host();
  });
}

void WatcherRegistration::on_properties_changed(GDBusConnection*, const gchar*, const gchar*,
                                                const gchar*, const gchar*, GVariant* params,
                                                gpointer self_ptr) {
  run_guarded([&] {
    auto* self = static_cast<WatcherRegistration*>(self_ptr);
    // The type is checked before any child is read, so a malformed signal is ignored.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    g_autoptr(GVariant) changed = g_variant_get_child_value(params, 1);
    g_autoptr(GVariant) value =
        g_variant_lookup_value(changed, HOST_PROPERTY, G_VARIANT_TYPE_BOOLEAN);
    // A new value sent with the signal is used directly; only a property listed as invalidated
    // needs a Get.
    if (value != nullptr) {
      self->watcher_has_host_ = g_variant_get_boolean(value);
      return;
    }
    g_autoptr(GVariant) invalidated = g_variant_get_child_value(params, 2);
    // g_variant_get_strv returns a null-terminated array whose strings belong to the variant, so
    // only the array is freed.
    g_autofree const gchar** names = g_variant_get_strv(invalidated, nullptr);
    for (const gchar** p = names; *p != nullptr; ++p)
      if (g_str_equal(*p, HOST_PROPERTY)) self->query_host();
  });
}

void WatcherRegistration::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*,
                                              gpointer self_ptr) {
  run_guarded([&] {
    auto* self = static_cast<WatcherRegistration*>(self_ptr);
    // Each appearance, including a restarted watcher, registers again and asks about a host again.
    self->watcher_present_ = true;
    self->register_with_watcher();
    self->query_host();
  });
}

void WatcherRegistration::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self_ptr) {
  run_guarded([&] {
    auto* self = static_cast<WatcherRegistration*>(self_ptr);
    self->watcher_present_ = false;
    // Without a watcher there is no host to report; registration is repeated when a watcher next
    // appears.
    self->watcher_has_host_ = false;
  });
}

void WatcherRegistration::on_name_acquired(GDBusConnection*, const gchar*, gpointer self_ptr) {
  run_guarded([&] {
    auto* self = static_cast<WatcherRegistration*>(self_ptr);
    self->name_state_ = NameState::Owned;
    self->register_with_watcher();
  });
}

void WatcherRegistration::on_name_lost(GDBusConnection* connection, const gchar*,
                                       gpointer self_ptr) {
  run_guarded([&] {
    auto* self = static_cast<WatcherRegistration*>(self_ptr);
    // Called with no connection when it closed; then there is nobody to tell.
    if (connection == nullptr) return;
    // Only a loss that is the first answer registers here, under the unique name; losing a name
    // that was once owned only changes the state, and the item is registered again the next time a
    // watcher appears.
    const bool first_answer = self->name_state_ == NameState::Pending;
    self->name_state_ = NameState::Lost;
    if (first_answer) self->register_with_watcher();
  });
}

}  // namespace ws
