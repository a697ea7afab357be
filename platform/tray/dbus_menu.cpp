/*
 * Serves a fixed tray menu over the dbusmenu D-Bus interface through a DBusExport: the host reads
 * the layout and item properties, and click events become entry ids passed to the chosen callback.
 * Item 0 is the root and item n stands for entries_[n - 1], so ids run from 0 to entry_count().
 * Handlers check ids with known_id before reading entries, and each answers its invocation before
 * any callback runs. The layout never changes, so AboutToShow never asks for an update.
 */
#include "platform/tray/dbus_menu.h"

#include <utility>

namespace ws {
namespace {

// Must match the interface name in MENU_XML, or parse_interface finds nothing and start fails.
constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";
// The menu never changes, so its layout keeps its first revision.
constexpr guint32 LAYOUT_REVISION = 1;

// GDBus checks each call against these signatures, so the format strings the handlers pass to
// g_variant_get must match the in arguments here.
constexpr const char* MENU_XML = R"XML(
<node>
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

// dbusmenu labels treat "_" as the mnemonic marker; a literal one is doubled.
std::string escape_label(const std::string& label) {
  // "Save_As" becomes "Save__As", so the host shows an underscore instead of a mnemonic.
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Whether property `name` is asked for; no names at all asks for every one.
bool wanted(GVariant* names, const char* name) {
  // A null list comes from get_property, which wants every property; an empty array is how the
  // host asks for all.
  if (names == nullptr || g_variant_n_children(names) == 0) return true;
  // g_variant_get_strv returns strings borrowed from the variant, so only the array itself is
  // freed.
  g_autofree const gchar** list = g_variant_get_strv(names, nullptr);
  for (const gchar** p = list; *p != nullptr; ++p)
    if (g_str_equal(*p, name)) return true;
  return false;
}

void return_unknown_id(GDBusMethodInvocation* invocation, gint32 id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "Unknown menu item id %d", id);
}

}  // namespace

// Names must match the methods of MENU_XML; on_call searches this table in order and answers an
// unknown name with an error.
const DBusMethod<MenuServer> MenuServer::METHODS[] = {
    {"GetLayout", &MenuServer::get_layout},
    {"GetGroupProperties", &MenuServer::get_group_properties},
    {"GetProperty", &MenuServer::get_property},
    {"Event", &MenuServer::event},
    {"EventGroup", &MenuServer::event_group},
    {"AboutToShow", &MenuServer::about_to_show},
    {"AboutToShowGroup", &MenuServer::about_to_show_group},
};

const DBusProperty<MenuServer> MenuServer::PROPERTIES[] = {
    {"Version", [](const MenuServer&) { return g_variant_new_uint32(3); }},
    {"TextDirection", [](const MenuServer&) { return g_variant_new_string("ltr"); }},
    {"Status", [](const MenuServer&) { return g_variant_new_string("normal"); }},
    {"IconThemePath", [](const MenuServer&) { return g_variant_new_strv(nullptr, 0); }},
};

// The export keeps a reference to this server, but nothing is exported until start succeeds.
MenuServer::MenuServer(std::vector<TrayMenuEntry> entries,
                       std::function<void(const std::string& id)> chosen)
    : entries_(std::move(entries)),
      chosen_(std::move(chosen)),
      export_(*this, METHODS, PROPERTIES) {}

Status MenuServer::start(GDBusConnection* connection, const char* path) {
  // Parsed once and kept for the life of the process; the XML is ours.
  static GDBusInterfaceInfo* const interface = parse_interface(MENU_XML, MENU_INTERFACE);
  // A parse failure stays cached as null, so every later start fails the same way.
  if (interface == nullptr) return Error{"introspection data does not parse"};
  return export_.start(connection, path, interface);
}

// ---- what the host reads ----

GVariant* MenuServer::item_properties(gint32 id, GVariant* names) const {
  g_auto(GVariantBuilder) builder = G_VARIANT_BUILDER_INIT(G_VARIANT_TYPE_VARDICT);
  auto add = [&](const char* name, GVariant* value) {
    // Sinking the floating value means an unwanted property is freed here rather than leaked; the
    // builder takes its own reference.
    g_autoptr(GVariant) owned = g_variant_ref_sink(value);
    if (wanted(names, name)) g_variant_builder_add(&builder, "{sv}", name, owned);
  };
  if (id == 0) {
    // Tells the host that the root holds the entries as its submenu.
    add("children-display", g_variant_new_string("submenu"));
  } else {
    // Requires 1 <= id <= entry_count(), which every caller ensures with known_id or its loop
    // bounds.
    const TrayMenuEntry& entry = entries_[id - 1];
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

GVariant* MenuServer::layout_node(gint32 id, gint32 depth, GVariant* names) const {
  g_auto(GVariantBuilder) children = G_VARIANT_BUILDER_INIT(G_VARIANT_TYPE("av"));
  // A negative depth means every level and 0 means the root alone; only the root has children, so
  // the recursion goes one level down and a positive depth reaching 0 there changes nothing.
  if (id == 0 && depth != 0) {
    for (gint32 child = 1; child <= entry_count(); ++child)
      g_variant_builder_add(&children, "v",
                            layout_node(child, depth < 0 ? depth : depth - 1, names));
  }
  // "@a{sv}" takes the new dictionary as it is, and passing the builder for "av" ends it.
  return g_variant_new("(i@a{sv}av)", id, item_properties(id, names), &children);
}

void MenuServer::get_layout(GVariant* params, GDBusMethodInvocation* invocation) {
  gint32 parent = 0, depth = 0;
  g_autoptr(GVariant) names = nullptr;
  g_variant_get(params, "(ii@as)", &parent, &depth, &names);
  // A known non-root parent gets its own node with no children.
  if (!known_id(parent)) return return_unknown_id(invocation, parent);
  g_dbus_method_invocation_return_value(
      invocation,
      g_variant_new("(u@(ia{sv}av))", LAYOUT_REVISION, layout_node(parent, depth, names)));
}

void MenuServer::get_group_properties(GVariant* params, GDBusMethodInvocation* invocation) {
  g_autoptr(GVariant) ids = nullptr;
  g_autoptr(GVariant) names = nullptr;
  g_variant_get(params, "(@ai@as)", &ids, &names);
  g_auto(GVariantBuilder) builder = G_VARIANT_BUILDER_INIT(G_VARIANT_TYPE("a(ia{sv})"));
  gsize count = 0;
  // Element size 4 matches gint32; count is the number of ids.
  const auto* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, 4));
  // No ids asks for every item; unknown ids are left out.
  if (count == 0) {
    for (gint32 id = 0; id <= entry_count(); ++id)
      g_variant_builder_add(&builder, "(i@a{sv})", id, item_properties(id, names));
  }
  for (gsize i = 0; i < count; ++i) {
    if (known_id(list[i]))
      g_variant_builder_add(&builder, "(i@a{sv})", list[i], item_properties(list[i], names));
  }
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&builder)));
}

void MenuServer::get_property(GVariant* params, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const gchar* name = nullptr;
  g_variant_get(params, "(i&s)", &id, &name);
  if (!known_id(id)) return return_unknown_id(invocation, id);
  // Null names yields every property, from which the one asked for is picked; asking for "label"
  // of a separator finds nothing and gives an error.
  g_autoptr(GVariant) properties = g_variant_ref_sink(item_properties(id, nullptr));
  g_autoptr(GVariant) value = g_variant_lookup_value(properties, name, nullptr);
  if (value == nullptr) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "Menu item %d has no property %s", id, name);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

void MenuServer::about_to_show(GVariant* params, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  g_variant_get(params, "(i)", &id);
  if (!known_id(id)) return return_unknown_id(invocation, id);
  // The menu is fixed, so there is never anything to refresh.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
}

void MenuServer::about_to_show_group(GVariant* params, GDBusMethodInvocation* invocation) {
  g_autoptr(GVariant) ids = nullptr;
  g_variant_get(params, "(@ai)", &ids);
  gsize count = 0;
  const auto* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, 4));
  g_auto(GVariantBuilder) errors = G_VARIANT_BUILDER_INIT(G_VARIANT_TYPE("ai"));
  // No id ever needs an update; only unknown ids are listed, as errors.
  for (gsize i = 0; i < count; ++i)
    if (!known_id(list[i])) g_variant_builder_add(&errors, "i", list[i]);
  g_dbus_method_invocation_return_value(
      invocation,
      g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), &errors));
}

// ---- what the user chose ----

std::string MenuServer::chosen_entry(gint32 id, const gchar* event) const {
  // Only "clicked" on an enabled entry that is not a separator gives its id; anything else gives
  // an empty string, which report_chosen skips.
  if (id <= 0 || id > entry_count() || !g_str_equal(event, "clicked")) return {};
  const TrayMenuEntry& entry = entries_[id - 1];
  return entry.separator || !entry.enabled ? std::string() : entry.id;
}

void MenuServer::report_chosen(const std::vector<std::string>& ids) const {
  // A copy: the callback may drop this server.
  auto callback = chosen_;
  if (!callback) return;
  // One call for each chosen entry, in the order of the events.
  for (const std::string& id : ids)
    if (!id.empty()) callback(id);
}

void MenuServer::event(GVariant* params, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const gchar* event = nullptr;
  // Null targets skip the event data and timestamp, which no handler uses.
  g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
  if (!known_id(id)) return return_unknown_id(invocation, id);
  std::vector<std::string> chosen{chosen_entry(id, event)};
  // Replies before report_chosen, so the host's call is answered whatever the callback does.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  report_chosen(chosen);
}

void MenuServer::event_group(GVariant* params, GDBusMethodInvocation* invocation) {
  g_autoptr(GVariantIter) iter = nullptr;
  g_variant_get(params, "(a(isvu))", &iter);
  g_auto(GVariantBuilder) errors = G_VARIANT_BUILDER_INIT(G_VARIANT_TYPE("ai"));
  std::vector<std::string> chosen;
  gsize events = 0, failed = 0;
  gint32 id = 0;
  const gchar* event = nullptr;
  // The borrowed event string is used only within its own iteration, since chosen_entry copies the
  // id out at once.
  while (g_variant_iter_next(iter, "(i&svu)", &id, &event, nullptr, nullptr)) {
    ++events;
    if (!known_id(id)) {
      ++failed;
      g_variant_builder_add(&errors, "i", id);
    } else {
      chosen.push_back(chosen_entry(id, event));
    }
  }
  // Only a group whose every event names an unknown id fails: with three events and one unknown id
  // the reply lists that id and the other two are reported. An empty group succeeds with no
  // errors.
  if (events > 0 && failed == events) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "No menu item of the event group exists");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
  // Runs after the reply, as in event.
  report_chosen(chosen);
}

}  // namespace ws
