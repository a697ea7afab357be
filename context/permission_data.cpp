/*
 * Holds the access-control data as constant arrays of names. For each command group there are its
 * commands in bytewise order and a default set of permission names; from these comes the manifest
 * list, and for each plugin there are the commands granted to the main window. build_manifest
 * derives an "allow-" and a "deny-" permission from each command, so every default-set name must
 * be such a derived name ("allow-" plus the command with underscores turned to hyphens) or the
 * opener's scope permission. The accessors return spans over static arrays, so the spans and their
 * string views stay valid for the whole run.
 */
#include "context/permission_data.h"

namespace context {
namespace {

using Names = const std::string_view[];

// ---- core: names only the default sets of the nine command groups.
constexpr Names CORE_DEFAULT = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// ---- core:app
constexpr Names APP_COMMANDS = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "exit",
    "fetch_data_store_identifiers",
    "fetch_profile_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "remove_profile",
    "set_app_theme",
    "set_dock_visibility",
    WINDOW_SHELL_VERSION_COMMAND,
    "supports_multiple_windows",
    "version",
};
// Only eight of the eighteen app commands are in the default set; app_hide, app_show, exit,
// remove_data_store and remove_profile, among others, are not. Entries keep this listed order,
// which differs from the bytewise order of APP_COMMANDS.
constexpr Names APP_DEFAULT = {
    "allow-version",
    "allow-name",
    "allow-shell-version",  // WINDOW_SHELL_VERSION_COMMAND
    "allow-identifier",
    "allow-bundle-type",
    "allow-register-listener",
    "allow-remove-listener",
    "allow-supports-multiple-windows",
};

// ---- core:event
constexpr Names EVENT_COMMANDS = {"emit", "emit_to", "listen", "unlisten"};
// Names every event command in its allow- form, so "emit_to" gives "allow-emit-to".
constexpr Names EVENT_DEFAULT = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

// ---- core:image
constexpr Names IMAGE_COMMANDS = {"from_bytes", "from_path", "new", "rgba", "size"};
// Covers all five image commands.
constexpr Names IMAGE_DEFAULT = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                                 "allow-size"};

// ---- core:menu
constexpr Names MENU_COMMANDS = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
// Lists the allow- permission of every menu command, in an order of its own rather than bytewise.
constexpr Names MENU_DEFAULT = {
    "allow-new",
    "allow-append",
    "allow-prepend",
    "allow-insert",
    "allow-remove",
    "allow-remove-at",
    "allow-items",
    "allow-get",
    "allow-popup",
    "allow-create-default",
    "allow-set-as-app-menu",
    "allow-set-as-window-menu",
    "allow-text",
    "allow-set-text",
    "allow-is-enabled",
    "allow-set-enabled",
    "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked",
    "allow-set-checked",
    "allow-set-icon",
};

// ---- core:path
constexpr Names PATH_COMMANDS = {
    "basename",  "dirname", "extname",           "is_absolute",          "join",
    "normalize", "resolve", "resolve_directory", "resolve_external_bin",
};
// Holds every path command's allow- permission; "resolve_external_bin" appears as
// "allow-resolve-external-bin".
constexpr Names PATH_DEFAULT = {
    "allow-resolve-directory",
    "allow-resolve-external-bin",
    "allow-resolve",
    "allow-normalize",
    "allow-join",
    "allow-dirname",
    "allow-extname",
    "allow-basename",
    "allow-is-absolute",
};

// ---- core:resources
constexpr Names RESOURCES_COMMANDS = {"close"};
// The single resources command, close, is allowed by default.
constexpr Names RESOURCES_DEFAULT = {"allow-close"};

// ---- core:tray
constexpr Names TRAY_COMMANDS = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_templated",
    "set_icon_with_as_template",
    "set_menu",
    "set_native_icon",
    "set_show_menu_on_left_click",
    "set_show_menu_on_right_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
    "show_menu",
};
// Holds the allow- permissions of all sixteen tray commands.
constexpr Names TRAY_DEFAULT = {
    "allow-new",
    "allow-get-by-id",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-menu",
    "allow-set-tooltip",
    "allow-set-title",
    "allow-set-visible",
    "allow-set-temp-dir-path",
    "allow-set-icon-templated",
    "allow-set-native-icon",
    "allow-set-show-menu-on-left-click",
    "allow-set-show-menu-on-right-click",
    "allow-show-menu",
    "allow-set-icon-as-template",
    "allow-set-icon-with-as-template",
};

// ---- core:webview
constexpr Names WEBVIEW_COMMANDS = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
// Only get_all_webviews, webview_position, webview_size and internal_toggle_devtools are in the
// default set. create_webview, print, webview_close and every set_webview_ command are left out.
constexpr Names WEBVIEW_DEFAULT = {
    "allow-get-all-webviews",
    "allow-webview-position",
    "allow-webview-size",
    "allow-internal-toggle-devtools",
};

// ---- core:window
constexpr Names WINDOW_COMMANDS = {
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_fullscreen_on_monitor",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
// Allows the window queries (the is_ commands, positions, sizes, monitors, title, theme and the
// like) plus internal_toggle_maximize. Every set_ command is left out, as are create, close, show,
// hide, maximize and minimize.
constexpr Names WINDOW_DEFAULT = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize",
};

// ---- opener
constexpr Names OPENER_COMMANDS = {"open_path", "open_url", "reveal_item_in_dir"};
// "allow-default-urls" belongs to no command. It must equal the opener manifest's scope_permission
// below, which build_manifest turns into an entry carrying OPENER_URLS as URL rules. open_path is
// not listed here, so its allow- and deny- permissions exist but are not in the default set.
constexpr Names OPENER_DEFAULT = {"allow-open-url", "allow-reveal-item-in-dir",
                                  "allow-default-urls"};
// Each pattern becomes a rule such as {"url": "mailto:*"}, made once for the allow-default-urls
// permission through the manifest below and once more for the opener's global scope through
// opener_url_patterns.
constexpr Names OPENER_URLS = {"mailto:*", "tel:*", "http://*", "https://*"};

// Keys are in bytewise order: "core" sorts before "core:app" because it is a prefix of it, and
// "core:window" sorts before "opener". "core" has no commands, so it yields only a default set
// naming other manifests' sets; "core:path:default" names set "default" of manifest "core:path".
// Only the opener entry fills the two scope fields.
constexpr ManifestData MANIFESTS[] = {
    {"core", {}, CORE_DEFAULT},
    {"core:app", APP_COMMANDS, APP_DEFAULT},
    {"core:event", EVENT_COMMANDS, EVENT_DEFAULT},
    {"core:image", IMAGE_COMMANDS, IMAGE_DEFAULT},
    {"core:menu", MENU_COMMANDS, MENU_DEFAULT},
    {"core:path", PATH_COMMANDS, PATH_DEFAULT},
    {"core:resources", RESOURCES_COMMANDS, RESOURCES_DEFAULT},
    {"core:tray", TRAY_COMMANDS, TRAY_DEFAULT},
    {"core:webview", WEBVIEW_COMMANDS, WEBVIEW_DEFAULT},
    {"core:window", WINDOW_COMMANDS, WINDOW_DEFAULT},
    {"opener", OPENER_COMMANDS, OPENER_DEFAULT, "allow-default-urls", OPENER_URLS},
};

// ---- grants of the main window, by plugin name in bytewise order
constexpr Names GRANT_APP = {
    "bundle_type",
    "identifier",
    "name",
    "register_listener",
    "remove_listener",
    WINDOW_SHELL_VERSION_COMMAND,
    "supports_multiple_windows",
    "version",
};
// Matches EVENT_DEFAULT, which allows every event command.
constexpr Names GRANT_EVENT = {"emit", "emit_to", "listen", "unlisten"};
// Matches IMAGE_DEFAULT, which allows every image command.
constexpr Names GRANT_IMAGE = {"from_bytes", "from_path", "new", "rgba", "size"};
// The same names as MENU_COMMANDS, since the menu default set allows all of them.
constexpr Names GRANT_MENU = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
// The two opener commands allowed in OPENER_DEFAULT. open_path is not granted.
constexpr Names GRANT_OPENER = {"open_url", "reveal_item_in_dir"};
// All path commands, as in PATH_DEFAULT.
constexpr Names GRANT_PATH = {
    "basename",  "dirname", "extname",           "is_absolute",          "join",
    "normalize", "resolve", "resolve_directory", "resolve_external_bin",
};
// close, the only resources command.
constexpr Names GRANT_RESOURCES = {"close"};
// All tray commands, since TRAY_DEFAULT allows each of them.
constexpr Names GRANT_TRAY = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_templated",
    "set_icon_with_as_template",
    "set_menu",
    "set_native_icon",
    "set_show_menu_on_left_click",
    "set_show_menu_on_right_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
    "show_menu",
};
// The four commands of WEBVIEW_DEFAULT, sorted bytewise.
constexpr Names GRANT_WEBVIEW = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                 "webview_size"};
// The commands of WINDOW_DEFAULT sorted bytewise, from "activity_name" first to "title" last.
constexpr Names GRANT_WINDOW = {
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title",
};

// Plugin names carry no "core:" prefix, so "opener" sorts between "menu" and "path".
// build_access_tables makes one main-window grant for each command listed here, so a command added
// to a default set but not here gets no grant.
constexpr GrantGroup GRANTS[] = {
    {"app", GRANT_APP},
    {"event", GRANT_EVENT},
    {"image", GRANT_IMAGE},
    {"menu", GRANT_MENU},
    {"opener", GRANT_OPENER},
    {"path", GRANT_PATH},
    {"resources", GRANT_RESOURCES},
    {"tray", GRANT_TRAY},
    {"webview", GRANT_WEBVIEW},
    {"window", GRANT_WINDOW},
};

}  // namespace

// A span over MANIFESTS; the static array outlives every caller.
std::span<const ManifestData> manifest_data() { return MANIFESTS; }
// The same array the opener manifest uses for its scope permission's URL rules.
std::span<const std::string_view> opener_url_patterns() { return OPENER_URLS; }
// A span over GRANTS, in the order build_access_tables inserts their rows.
std::span<const GrantGroup> main_window_grants() { return GRANTS; }

}  // namespace context
