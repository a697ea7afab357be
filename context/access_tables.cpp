/*
 * Turns the compiled-in permission data into the tables the command bridge enforces.
 * build_manifest makes one manifest per ManifestData: its default set, an optional scope
 * permission, and an allow and a deny permission for each command. build_access_tables collects
 * those manifests, adds one local-origin grant for each main-window command, and adds the opener's
 * global scope. build_access_authority then hands the result to ws::build_command_authority.
 */
#include "context/access_tables.h"

#include <algorithm>
#include <string>
#include <utility>

#include "src/common/product.h"

namespace context {
namespace {

// Permission names use hyphens where command names use underscores, so "remove_at" becomes
// "remove-at".
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// {"url": pattern}, made anew for every holder.
std::vector<ws::JsonValue> url_rules(std::span<const std::string_view> patterns) {
  std::vector<ws::JsonValue> rules;
  rules.reserve(patterns.size());
  for (std::string_view pattern : patterns) {
    ws::JsonValue rule = ws::JsonValue::object();
    rule["url"] = std::string(pattern);
    rules.push_back(std::move(rule));
  }
  return rules;
}

void insert_permission(ws::OrderedMap<ws::PermissionEntry>& map, ws::PermissionEntry entry) {
  // The identifier is copied out first because entry is moved in the same call, and the move may
  // leave it empty.
  std::string key = entry.identifier;
  // Keys never repeat; whatever came back would be dropped here.
  (void)ws::ordered_map_insert(map, std::move(key), std::move(entry));
}

ws::PluginPermissions build_manifest(const ManifestData& data) {
  ws::PluginPermissions manifest;
  manifest.default_set = ws::DefaultPermissionList{
      "default", "", std::vector<std::string>(data.default_set.begin(), data.default_set.end())};

  if (!data.scope_permission.empty()) {
    ws::PermissionEntry entry;
    entry.identifier = std::string(data.scope_permission);
    entry.scope_allow = url_rules(data.scope_urls);
    insert_permission(manifest.permissions, std::move(entry));
  }
  // Every allow- entry is inserted before any deny- entry. For the opener the order is
  // allow-default-urls, then allow-open-path, allow-open-url and allow-reveal-item-in-dir, then
  // the three deny- entries.
  for (std::string_view command : data.commands) {
    ws::PermissionEntry entry;
    entry.identifier = "allow-" + hyphenated(command);
    entry.commands_allowed.emplace_back(command);
    insert_permission(manifest.permissions, std::move(entry));
  }
  for (std::string_view command : data.commands) {
    ws::PermissionEntry entry;
    entry.identifier = "deny-" + hyphenated(command);
    entry.commands_denied.emplace_back(command);
    insert_permission(manifest.permissions, std::move(entry));
  }
  return manifest;
}

}  // namespace

ws::Result<AccessTables> build_access_tables() {
  AccessTables tables;
  for (const ManifestData& data : manifest_data())
    (void)ws::ordered_map_insert(tables.manifests, std::string(data.key), build_manifest(data));

  for (const GrantGroup& group : main_window_grants()) {
    for (std::string_view command : group.commands) {
      // Every row compiles its own pattern; no row shares one.
      auto pattern = ws::compile_window_pattern(client::MAIN_WINDOW_LABEL);
      // The first pattern that fails to compile ends the build, and the partly filled tables are
      // discarded.
      if (!pattern) return pattern.error();
      // Each grant covers local pages only, in windows matching the main-window pattern, with an
      // empty web-view list and no scope id. Each command key gets a list of exactly one grant.
      ws::CommandGrant grant{ws::LocalOrigin{}, {std::move(pattern).value()}, {}, std::nullopt};
      std::vector<ws::CommandGrant> grants;
      grants.push_back(std::move(grant));
      (void)ws::ordered_map_insert(tables.resolved.allowed, ws::command_key(group.plugin, command),
                                   std::move(grants));
    }
  }

  (void)ws::ordered_map_insert(tables.resolved.global_scopes, std::string("opener"),
                               ws::ScopeRules{url_rules(opener_url_patterns()), {}});
  tables.resolved.flag = false;
  // The denied table and the command scopes are returned empty.
  return tables;
}

ws::Result<ws::CommandAuthority> build_access_authority() {
  auto tables = build_access_tables();
  if (!tables) return tables.error();
  AccessTables& built = tables.value();
  // An error from build_access_tables is passed on as it is. On success both tables are moved into
  // the authority, which leaves built moved-from.
  return ws::build_command_authority(std::move(built.manifests), std::move(built.resolved));
}

}  // namespace context
