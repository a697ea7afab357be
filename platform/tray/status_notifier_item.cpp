#include "platform/tray/status_notifier_item.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <utility>

namespace ws {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

constexpr const char* kIntrospectionXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>
)XML";

GDBusNodeInfo* introspection() {
  // Parsed once and kept for the life of the process; the XML is ours.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospectionXml, nullptr);
  return info;
}

bool icon_is_valid(const IconImage& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.width > INT32_MAX || icon.height > INT32_MAX)
    return false;
  const std::uint64_t pixels = std::uint64_t{icon.width} * icon.height;
  return pixels <= icon.rgba.size() / 4 && icon.rgba.size() == pixels * 4;
}

// dbusmenu labels treat "_" as the mnemonic marker; a literal one is doubled.
std::string escape_label(const std::string& label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

bool wanted(GVariant* names, const char* name) {
  if (names == nullptr || g_variant_n_children(names) == 0) return true;
  const gchar** list = g_variant_get_strv(names, nullptr);
  bool found = false;
  for (const gchar** p = list; *p != nullptr && !found; ++p) found = g_str_equal(*p, name);
  g_free(list);
  return found;
}

}  // namespace

std::vector<std::uint8_t> icon_to_argb32(const IconImage& icon) {
  std::vector<std::uint8_t> out;
  if (!icon_is_valid(icon)) return out;
  out.resize(icon.rgba.size());
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    out[i] = icon.rgba[i + 3];      // alpha
    out[i + 1] = icon.rgba[i];      // red
    out[i + 2] = icon.rgba[i + 1];  // green
    out[i + 3] = icon.rgba[i + 2];  // blue
  }
  return out;
}

class StatusNotifierItem::Impl {
 public:
  Impl(GDBusConnection* connection, TrayItemSpec spec, TrayCallbacks callbacks)
      : connection_(G_DBUS_CONNECTION(g_object_ref(connection))),
        spec_(std::move(spec)),
        callbacks_(std::move(callbacks)),
        cancellable_(g_cancellable_new()) {
    static std::atomic<unsigned> counter{0};
    char name[96];
    std::snprintf(name, sizeof name, "org.kde.StatusNotifierItem-%d-%u", static_cast<int>(getpid()),
                  ++counter);
    bus_name_ = name;
  }

  ~Impl() {
    // Pending replies see the cancellation and no longer touch this object.
    g_cancellable_cancel(cancellable_);
    if (props_signal_id_ != 0) g_dbus_connection_signal_unsubscribe(connection_, props_signal_id_);
    if (watcher_signal_id_ != 0)
      g_dbus_connection_signal_unsubscribe(connection_, watcher_signal_id_);
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (own_id_ != 0) g_bus_unown_name(own_id_);
    if (menu_registration_ != 0)
      g_dbus_connection_unregister_object(connection_, menu_registration_);
    if (item_registration_ != 0)
      g_dbus_connection_unregister_object(connection_, item_registration_);
    g_object_unref(cancellable_);
    g_object_unref(connection_);
  }

  Status start() {
    GDBusNodeInfo* info = introspection();
    if (info == nullptr) return Error{"tray: introspection data does not parse"};
    static const GDBusInterfaceVTable item_vtable = {
        &Impl::on_item_call, &Impl::on_item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {
        &Impl::on_menu_call, &Impl::on_menu_property, nullptr, {}};
    GError* error = nullptr;
    item_registration_ = g_dbus_connection_register_object(
        connection_, kItemPath, g_dbus_node_info_lookup_interface(info, kItemInterface),
        &item_vtable, this, nullptr, &error);
    if (item_registration_ == 0) return take_error("tray: cannot export the item", error);
    menu_registration_ = g_dbus_connection_register_object(
        connection_, kMenuPath, g_dbus_node_info_lookup_interface(info, kMenuInterface),
        &menu_vtable, this, nullptr, &error);
    if (menu_registration_ == 0) return take_error("tray: cannot export the menu", error);

    watcher_signal_id_ = g_dbus_connection_signal_subscribe(
        connection_, kWatcherName, kWatcherInterface, nullptr, kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_watcher_signal, this, nullptr);
    props_signal_id_ = g_dbus_connection_signal_subscribe(
        connection_, kWatcherName, kPropertiesInterface, "PropertiesChanged", kWatcherPath,
        kWatcherInterface, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_watcher_signal, this, nullptr);
    own_id_ = g_bus_own_name_on_connection(
        connection_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        &Impl::on_name_acquired, &Impl::on_name_lost, this, nullptr);
    watch_id_ = g_bus_watch_name_on_connection(
        connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &Impl::on_watcher_appeared,
        &Impl::on_watcher_vanished, this, nullptr);
    return {};
  }

  bool host_registered() const { return watcher_present_ && watcher_has_host_; }
  const std::string& bus_name() const { return bus_name_; }

  void set_tooltip(std::string text) {
    spec_.tooltip = std::move(text);
    emit_item_signal("NewTitle");
    emit_item_signal("NewToolTip");
  }

  void set_icon(std::optional<IconImage> icon) {
    spec_.icon = std::move(icon);
    emit_item_signal("NewIcon");
    emit_item_signal("NewToolTip");
  }

 private:
  enum class NameState { kPending, kOwned, kLost };

  static Status take_error(const char* what, GError* error) {
    std::string message = std::string(what) + ": " + (error ? error->message : "unknown error");
    g_clear_error(&error);
    return Error{std::move(message)};
  }

  void emit_item_signal(const char* name) {
    g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, kItemInterface, name, nullptr,
                                  nullptr);
  }

  // ---- item properties and methods ----

  GVariant* pixmaps() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (spec_.icon) {
      std::vector<std::uint8_t> argb = icon_to_argb32(*spec_.icon);
      if (!argb.empty()) {
        g_variant_builder_add(
            &builder, "(ii@ay)", static_cast<gint32>(spec_.icon->width),
            static_cast<gint32>(spec_.icon->height),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
      }
    }
    return g_variant_builder_end(&builder);
  }

  GVariant* item_property(const gchar* name) const {
    if (g_str_equal(name, "Category")) return g_variant_new_string("ApplicationStatus");
    if (g_str_equal(name, "Id")) return g_variant_new_string(spec_.id.c_str());
    if (g_str_equal(name, "Title")) return g_variant_new_string(spec_.tooltip.c_str());
    if (g_str_equal(name, "Status")) return g_variant_new_string("Active");
    if (g_str_equal(name, "WindowId")) return g_variant_new_int32(0);
    if (g_str_equal(name, "IconName")) return g_variant_new_string("");
    if (g_str_equal(name, "IconPixmap")) return pixmaps();
    if (g_str_equal(name, "ToolTip"))
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps(), spec_.tooltip.c_str(), "");
    if (g_str_equal(name, "ItemIsMenu")) return g_variant_new_boolean(spec_.menu_on_left_click);
    if (g_str_equal(name, "Menu")) return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError** error, gpointer self) {
    GVariant* value = static_cast<Impl*>(self)->item_property(name);
    if (value == nullptr)
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return value;
  }

  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                           gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    // Answer first: a callback may end the program or drop this item.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_str_equal(method, "Activate") || g_str_equal(method, "ContextMenu")) {
      gint32 x = 0, y = 0;
      g_variant_get(params, "(ii)", &x, &y);
      const bool wants_menu = g_str_equal(method, "ContextMenu") || self->spec_.menu_on_left_click;
      auto callback = wants_menu ? self->callbacks_.context_menu : self->callbacks_.activate;
      if (callback) callback(x, y);
    }
    // SecondaryActivate (middle click) and Scroll mean nothing to this item.
  }

  // ---- menu ----

  int entry_count() const { return static_cast<int>(spec_.menu.size()); }
  bool known_id(gint32 id) const { return id >= 0 && id <= entry_count(); }

  GVariant* menu_item_properties(gint32 id, GVariant* names) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    auto add = [&](const char* name, GVariant* value) {
      if (wanted(names, name))
        g_variant_builder_add(&builder, "{sv}", name, value);
      else
        g_variant_unref(g_variant_ref_sink(value));
    };
    if (id == 0) {
      add("children-display", g_variant_new_string("submenu"));
    } else {
      const TrayMenuEntry& entry = spec_.menu[id - 1];
      if (entry.separator) {
        add("type", g_variant_new_string("separator"));
      } else {
        add("label", g_variant_new_string(escape_label(entry.label).c_str()));
        add("enabled", g_variant_new_boolean(entry.enabled));
      }
      add("visible", g_variant_new_boolean(true));
    }
    return g_variant_builder_end(&builder);
  }

  GVariant* layout_node(gint32 id, gint32 depth, GVariant* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
      for (gint32 child = 1; child <= entry_count(); ++child)
        g_variant_builder_add(&children, "v",
                              layout_node(child, depth < 0 ? depth : depth - 1, names));
    }
    return g_variant_new("(i@a{sv}av)", id, menu_item_properties(id, names), &children);
  }

  static void unknown_id(GDBusMethodInvocation* invocation, gint32 id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "Unknown menu item id %d", id);
  }

  // The entry ids to report for the "clicked" events among `events`.
  std::string chosen_entry(gint32 id, const gchar* event) const {
    if (id <= 0 || id > entry_count() || !g_str_equal(event, "clicked")) return {};
    const TrayMenuEntry& entry = spec_.menu[id - 1];
    return entry.separator || !entry.enabled ? std::string() : entry.id;
  }

  void report_chosen(const std::vector<std::string>& ids) {
    // Copies: the callback may drop this item.
    auto callback = callbacks_.menu_chosen;
    if (!callback) return;
    for (const std::string& id : ids)
      if (!id.empty()) callback(id);
  }

  void menu_call(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
    if (g_str_equal(method, "GetLayout")) {
      gint32 parent = 0, depth = 0;
      GVariant* names = nullptr;
      g_variant_get(params, "(ii@as)", &parent, &depth, &names);
      if (!known_id(parent)) {
        unknown_id(invocation, parent);
      } else {
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(u@(ia{sv}av))", revision_, layout_node(parent, depth, names)));
      }
      g_variant_unref(names);
    } else if (g_str_equal(method, "GetGroupProperties")) {
      GVariant* ids = nullptr;
      GVariant* names = nullptr;
      g_variant_get(params, "(@ai@as)", &ids, &names);
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
      gsize count = 0;
      const gint32* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, 4));
      if (count == 0) {
        for (gint32 id = 0; id <= entry_count(); ++id)
          g_variant_builder_add(&builder, "(i@a{sv})", id, menu_item_properties(id, names));
      }
      for (gsize i = 0; i < count; ++i) {
        if (known_id(list[i]))
          g_variant_builder_add(&builder, "(i@a{sv})", list[i],
                                menu_item_properties(list[i], names));
      }
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
      g_variant_unref(ids);
      g_variant_unref(names);
    } else if (g_str_equal(method, "GetProperty")) {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      if (!known_id(id)) return unknown_id(invocation, id);
      GVariant* props = menu_item_properties(id, nullptr);
      GVariant* value = g_variant_lookup_value(g_variant_ref_sink(props), name, nullptr);
      g_variant_unref(props);
      if (value == nullptr) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "Menu item %d has no property %s", id, name);
      } else {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
      }
    } else if (g_str_equal(method, "Event")) {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      if (!known_id(id)) return unknown_id(invocation, id);
      std::vector<std::string> chosen{chosen_entry(id, event)};
      g_dbus_method_invocation_return_value(invocation, nullptr);
      report_chosen(chosen);
    } else if (g_str_equal(method, "EventGroup")) {
      GVariantIter* iter = nullptr;
      g_variant_get(params, "(a(isvu))", &iter);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::vector<std::string> chosen;
      gsize events = 0, failed = 0;
      gint32 id = 0;
      const gchar* event = nullptr;
      while (g_variant_iter_next(iter, "(i&svu)", &id, &event, nullptr, nullptr)) {
        ++events;
        if (!known_id(id)) {
          ++failed;
          g_variant_builder_add(&errors, "i", id);
        } else {
          chosen.push_back(chosen_entry(id, event));
        }
      }
      g_variant_iter_free(iter);
      if (events > 0 && failed == events) {
        g_variant_builder_clear(&errors);
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "No menu item of the event group exists");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
      report_chosen(chosen);
    } else if (g_str_equal(method, "AboutToShow")) {
      gint32 id = 0;
      g_variant_get(params, "(i)", &id);
      if (!known_id(id)) return unknown_id(invocation, id);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (g_str_equal(method, "AboutToShowGroup")) {
      GVariant* ids = nullptr;
      g_variant_get(params, "(@ai)", &ids);
      gsize count = 0;
      const gint32* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, 4));
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      for (gsize i = 0; i < count; ++i)
        if (!known_id(list[i])) g_variant_builder_add(&errors, "i", list[i]);
      g_variant_unref(ids);
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), &errors));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "No method %s", method);
    }
  }

  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                           gpointer self) {
    static_cast<Impl*>(self)->menu_call(method, params, invocation);
  }

  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError** error, gpointer) {
    if (g_str_equal(name, "Version")) return g_variant_new_uint32(3);
    if (g_str_equal(name, "TextDirection")) return g_variant_new_string("ltr");
    if (g_str_equal(name, "Status")) return g_variant_new_string("normal");
    if (g_str_equal(name, "IconThemePath")) return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return nullptr;
  }

  // ---- the watcher ----

  // The name the watcher is given: ours once owned, the connection's unique
  // name if another process holds it.
  void register_with_watcher() {
    if (!watcher_present_ || name_state_ == NameState::kPending) return;
    const char* service = name_state_ == NameState::kOwned
                              ? bus_name_.c_str()
                              : g_dbus_connection_get_unique_name(connection_);
    g_dbus_connection_call(connection_, kWatcherName, kWatcherPath, kWatcherInterface,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", service), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &Impl::on_registered, this);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) g_variant_unref(reply);
    // A refused or lost registration is retried when a watcher next appears.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (!cancelled) static_cast<Impl*>(self)->query_host();
  }

  void query_host() {
    g_dbus_connection_call(
        connection_, kWatcherName, kWatcherPath, kPropertiesInterface, "Get",
        g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, &Impl::on_host_answer,
        this);
  }

  static void on_host_answer(GObject* source, GAsyncResult* result, gpointer self_ptr) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      if (!cancelled) static_cast<Impl*>(self_ptr)->watcher_has_host_ = false;
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    static_cast<Impl*>(self_ptr)->watcher_has_host_ =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }

  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*,
                                const gchar* interface, const gchar* signal, GVariant* params,
                                gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (g_str_equal(interface, kWatcherInterface)) {
      if (g_str_equal(signal, "StatusNotifierHostRegistered")) self->watcher_has_host_ = true;
      // Another host may still be there: ask.
      if (g_str_equal(signal, "StatusNotifierHostUnregistered")) self->query_host();
      return;
    }
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    GVariant* changed = g_variant_get_child_value(params, 1);
    GVariant* value =
        g_variant_lookup_value(changed, "IsStatusNotifierHostRegistered", G_VARIANT_TYPE_BOOLEAN);
    if (value != nullptr) {
      self->watcher_has_host_ = g_variant_get_boolean(value);
      g_variant_unref(value);
    } else {
      GVariant* invalidated = g_variant_get_child_value(params, 2);
      const gchar** names = g_variant_get_strv(invalidated, nullptr);
      for (const gchar** p = names; *p != nullptr; ++p)
        if (g_str_equal(*p, "IsStatusNotifierHostRegistered")) self->query_host();
      g_free(names);
      g_variant_unref(invalidated);
    }
    g_variant_unref(changed);
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    self->watcher_present_ = true;
    self->register_with_watcher();
    self->query_host();
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    self->watcher_present_ = false;
    self->watcher_has_host_ = false;
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    self->name_state_ = NameState::kOwned;
    self->register_with_watcher();
  }

  static void on_name_lost(GDBusConnection* connection, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    // Called with no connection when it closed; then there is nobody to tell.
    if (connection == nullptr) return;
    const bool first_answer = self->name_state_ == NameState::kPending;
    self->name_state_ = NameState::kLost;
    if (first_answer) self->register_with_watcher();
  }

  GDBusConnection* connection_;
  TrayItemSpec spec_;
  TrayCallbacks callbacks_;
  GCancellable* cancellable_;
  std::string bus_name_;
  guint32 revision_ = 1;
  guint item_registration_ = 0;
  guint menu_registration_ = 0;
  guint own_id_ = 0;
  guint watch_id_ = 0;
  guint watcher_signal_id_ = 0;
  guint props_signal_id_ = 0;
  NameState name_state_ = NameState::kPending;
  bool watcher_present_ = false;
  bool watcher_has_host_ = false;
};

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(GDBusConnection* connection,
                                                                       TrayItemSpec spec,
                                                                       TrayCallbacks callbacks) {
  if (connection == nullptr || g_dbus_connection_is_closed(connection))
    return Error{"tray: no open D-Bus connection"};
  auto impl = std::make_unique<Impl>(connection, std::move(spec), std::move(callbacks));
  Status started = impl->start();
  if (!started) return started.error();
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
}

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusNotifierItem::~StatusNotifierItem() = default;

bool StatusNotifierItem::host_registered() const { return impl_->host_registered(); }
const std::string& StatusNotifierItem::bus_name() const { return impl_->bus_name(); }
void StatusNotifierItem::set_tooltip(std::string text) { impl_->set_tooltip(std::move(text)); }
void StatusNotifierItem::set_icon(std::optional<IconImage> icon) {
  impl_->set_icon(std::move(icon));
}

}  // namespace ws
