// One D-Bus interface of a server object, exported at an object path: method
// calls and property reads are dispatched by name through the server's tables.
//
// GDBus checks each call's arguments against the interface's introspection
// data before a handler runs, so handlers may read their arguments with the
// declared signature.
#pragma once

#include <gio/gio.h>

#include <span>
#include <string>

#include "platform/core/result.h"
#include "platform/core/runtime.h"
#include "platform/glib/glib_ownership.h"

namespace ws {

template <typename Server>
struct DBusMethod {
  const char* name;
  // Answers through `invocation`, with a value or an error.
  void (Server::*handle)(GVariant* params, GDBusMethodInvocation* invocation);
};

template <typename Server>
struct DBusProperty {
  const char* name;
  GVariant* (*read)(const Server& server);
};

// The interface `name` of introspection XML of our own, or null when the XML
// does not parse. Callers keep it for the life of the process.
inline GDBusInterfaceInfo* parse_interface(const char* xml, const char* name) {
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(xml, nullptr);
  GDBusInterfaceInfo* info = node ? g_dbus_node_info_lookup_interface(node, name) : nullptr;
  return info ? g_dbus_interface_info_ref(info) : nullptr;
}

template <typename Server>
class DBusExport {
 public:
  DBusExport(Server& server, std::span<const DBusMethod<Server>> methods,
             std::span<const DBusProperty<Server>> properties)
      : server_(server), methods_(methods), properties_(properties) {}
  // GDBus holds this object's address while it is exported.
  DBusExport(const DBusExport&) = delete;
  DBusExport& operator=(const DBusExport&) = delete;

  // Exports `interface` at `path`; unexported when this object goes.
  Status start(GDBusConnection* connection, const char* path, GDBusInterfaceInfo* interface) {
    static const GDBusInterfaceVTable vtable = {
        &DBusExport::on_call, &DBusExport::on_get_property, nullptr, {}};
    g_autoptr(GError) error = nullptr;
    const guint id = g_dbus_connection_register_object(connection, path, interface, &vtable, this,
                                                       nullptr, &error);
    if (id == 0) return Error{error ? error->message : "unknown error"};
    registration_ = BusHandle::exported_object(connection, id);
    return {};
  }

 private:
  // Both run guarded: a method may run the program's hooks.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer self_ptr) {
    run_guarded([&] {
      auto* self = static_cast<DBusExport*>(self_ptr);
      for (const DBusMethod<Server>& entry : self->methods_)
        if (g_str_equal(entry.name, method))
          return (self->server_.*entry.handle)(params, invocation);
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "No method %s", method);
    });
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError** error, gpointer self_ptr) {
    GVariant* value = nullptr;
    run_guarded([&] {
      auto* self = static_cast<DBusExport*>(self_ptr);
      for (const DBusProperty<Server>& entry : self->properties_)
        if (g_str_equal(entry.name, name)) {
          value = entry.read(self->server_);
          return;
        }
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    });
    return value;
  }

  Server& server_;
  std::span<const DBusMethod<Server>> methods_;
  std::span<const DBusProperty<Server>> properties_;
  BusHandle registration_;
};

}  // namespace ws
