/*
 * Checks the access tables built from the permission data. The tests cover the manifests with
 * their sizes, the allow/deny naming rule, the default sets, the bytewise walk order of the maps,
 * the opener URL scope, and the 99 grants for window "main". The tables are built once and shared
 * by all tests. One test re-derives the grant rows by expanding the default sets.
 */
#include "context/access_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using context::AccessTables;

const AccessTables& tables() {
  // A function-local static builds the tables once for the whole run; ASSERT_* cannot be used in a
  // lambda that returns a value, so EXPECT_TRUE reports a failed build.
  static const AccessTables built = [] {
    auto result = context::build_access_tables();
    EXPECT_TRUE(result.ok()) << result.error().message;
    return std::move(result).value();
  }();
  return built;
}

template <class V>
std::vector<std::string> keys_of(const ws::OrderedMap<V>& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

// Turns a command name such as "set_icon" into the "set-icon" used in permission ids.
std::string hyphenated(std::string text) {
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// The rows follow the manifest map's walk order. Each command has an allow and a deny permission,
// so the permission count is twice the command count, except opener's 7 = 2*3 plus
// allow-default-urls. The totals are the column sums: 351 permissions, 109 default entries and 175
// commands.
TEST(AccessTables, ManifestsInKeyOrderWithTheirSizes) {
  struct {
    const char* key;
    std::size_t commands, permissions, defaults;
  } expected[] = {
      {"core", 0, 0, 9},           {"core:app", 18, 36, 8},
      {"core:event", 4, 8, 4},     {"core:image", 5, 10, 5},
      {"core:menu", 22, 44, 22},   {"core:path", 9, 18, 9},
      {"core:resources", 1, 2, 1}, {"core:tray", 16, 32, 16},
      {"core:webview", 18, 36, 4}, {"core:window", 79, 158, 28},
      {"opener", 3, 7, 3},
  };
  const auto& manifests = tables().manifests;
  ASSERT_EQ(manifests.size(), std::size(expected));
  std::size_t permissions = 0, defaults = 0;
  std::set<std::string> commands;
  auto it = manifests.begin();
  for (const auto& e : expected) {
    const auto& [key, manifest] = *it++;
    EXPECT_EQ(key, e.key);
    ASSERT_TRUE(manifest.default_set.has_value()) << key;
    EXPECT_EQ(manifest.permissions.size(), e.permissions) << key;
    EXPECT_EQ(manifest.default_set->permissions.size(), e.defaults) << key;
    std::set<std::string> own;
    for (const auto& [id, entry] : manifest.permissions)
      for (const auto& c : entry.commands_allowed) own.insert(c);
    EXPECT_EQ(own.size(), e.commands) << key;
    // Each command is prefixed with its manifest key, so a name shared by two manifests counts
    // twice and 175 is the sum of the per-manifest counts.
    for (const auto& c : own) commands.insert(key + "|" + c);
    permissions += manifest.permissions.size();
    defaults += manifest.default_set->permissions.size();
  }
  EXPECT_EQ(permissions, 351u);
  EXPECT_EQ(defaults, 109u);
  EXPECT_EQ(commands.size(), 175u);
}

// Every permission except opener's allow-default-urls names exactly one command. That command sits
// in commands_allowed when the id starts with "allow-" and in commands_denied otherwise. The id is
// that prefix plus the hyphenated command, and the same command also has a row under the other
// prefix.
TEST(AccessTables, EveryPermissionFollowsTheAllowDenyRule) {
  for (const auto& [key, manifest] : tables().manifests) {
    SCOPED_TRACE(key);
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema.has_value());
    std::size_t allows = 0, denies = 0;
    for (const auto& [id, entry] : manifest.permissions) {
      SCOPED_TRACE(id);
      EXPECT_EQ(entry.identifier, id);
      EXPECT_FALSE(entry.description || entry.scope_deny || entry.platforms || entry.number);
      if (key == "opener" && id == "allow-default-urls") continue;
      EXPECT_FALSE(entry.scope_allow.has_value());
      // Any id without "allow-" is read as a deny row, so the id check below then requires
      // "deny-".
      const bool allow = id.starts_with("allow-");
      const auto& named = allow ? entry.commands_allowed : entry.commands_denied;
      const auto& other = allow ? entry.commands_denied : entry.commands_allowed;
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE(other.empty());
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + hyphenated(named[0]));
      // Each command has both of its rows.
      const std::string twin = (allow ? "deny-" : "allow-") + hyphenated(named[0]);
      EXPECT_TRUE(manifest.permissions.contains(twin));
      (allow ? allows : denies)++;
    }
    if (key != "opener") {
      EXPECT_EQ(allows, denies);
    }
    // The core default set names other manifests' sets rather than its own permissions, so the
    // membership check is skipped for it.
    if (key == "core") continue;
    for (const auto& entry : manifest.default_set->permissions) {
      EXPECT_TRUE(entry.starts_with("allow-")) << entry;
      EXPECT_TRUE(manifest.permissions.contains(entry)) << entry;
    }
  }
}

// The list is compared as a vector, so the order of the nine group sets, which is not sorted, is
// checked too.
TEST(AccessTables, CoreNamesTheNineGroupDefaultSets) {
  const auto& core = tables().manifests.at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
}

// Neighbours in the walk of a permission map, and the ends of the walks.
TEST(AccessTables, PermissionMapsWalkInBytewiseOrder) {
  // Each run lists keys that must follow one another in the walk. Bytewise order puts a key before
  // its extensions, so "allow-emit" comes before "allow-emit-to". It also puts '-' (0x2D) before
  // any letter, so "allow-set-as-window-menu" comes before "allow-set-as-windows-menu-for-nsapp".
  // The last allow- key is directly followed by the first deny- key.
  struct {
    const char* manifest;
    std::vector<std::string> run;  // consecutive keys
  } runs[] = {
      {"core:event",
       {"allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten", "deny-emit"}},
      {"core:menu", {"allow-remove", "allow-remove-at"}},
      {"core:menu", {"allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"}},
      {"core:menu", {"allow-text", "deny-append"}},
      {"core:tray",
       {"allow-set-icon", "allow-set-icon-as-template", "allow-set-icon-templated",
        "allow-set-icon-with-as-template", "allow-set-menu"}},
      {"core:window", {"allow-is-maximizable", "allow-is-maximized"}},
      {"core:window", {"allow-unminimize", "deny-activity-name"}},
      {"core:app",
       {"allow-set-dock-visibility", "allow-shell-version", "allow-supports-multiple-windows"}},
      {"opener",
       {"allow-default-urls", "allow-open-path", "allow-open-url", "allow-reveal-item-in-dir",
        "deny-open-path", "deny-open-url", "deny-reveal-item-in-dir"}},
  };
  for (const auto& r : runs) {
    const auto keys = keys_of(tables().manifests.at(r.manifest).permissions);
    auto at = std::find(keys.begin(), keys.end(), r.run.front());
    ASSERT_NE(at, keys.end()) << r.run.front();
    ASSERT_LE(r.run.size(), static_cast<std::size_t>(keys.end() - at));
    EXPECT_EQ(std::vector<std::string>(at, at + r.run.size()), r.run) << r.manifest;
  }
  // Default sets keep their own written order, not the map's: opener's default set ends with
  // allow-default-urls, which is the first key of its permission map.
  struct {
    const char* manifest;
    const char *first_key, *last_key, *first_default, *last_default;
  } ends[] = {
      {"core:menu", "allow-append", "deny-text", "allow-new", "allow-set-icon"},
      {"core:tray", "allow-get-by-id", "deny-show-menu", "allow-new",
       "allow-set-icon-with-as-template"},
      {"core:window", "allow-activity-name", "deny-unminimize", "allow-get-all-windows",
       "allow-internal-toggle-maximize"},
      {"opener", "allow-default-urls", "deny-reveal-item-in-dir", "allow-open-url",
       "allow-default-urls"},
  };
  for (const auto& e : ends) {
    const auto& manifest = tables().manifests.at(e.manifest);
    EXPECT_EQ(manifest.permissions.begin()->first, e.first_key);
    EXPECT_EQ(manifest.permissions.rbegin()->first, e.last_key);
    EXPECT_EQ(manifest.default_set->permissions.front(), e.first_default);
    EXPECT_EQ(manifest.default_set->permissions.back(), e.last_default);
  }
}

// allow-default-urls grants no command, only the four URL rules in scope_allow. The resolved
// global scopes hold just an opener entry, with those same rules as allow and nothing as deny.
TEST(AccessTables, OpenerUrlRulesInTheManifestAndTheGlobalScope) {
  const auto& entry = tables().manifests.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(entry.commands_allowed.empty());
  EXPECT_TRUE(entry.commands_denied.empty());
  ASSERT_TRUE(entry.scope_allow.has_value());
  const std::vector<ws::JsonValue> expected = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(*entry.scope_allow, expected);
  for (const auto& rule : *entry.scope_allow) EXPECT_EQ(rule.size(), 1u);

  const auto& global = tables().resolved.global_scopes;
  ASSERT_EQ(keys_of(global), std::vector<std::string>{"opener"});
  EXPECT_EQ(global.at("opener").allow, expected);
  EXPECT_TRUE(global.at("opener").deny.empty());
}

// Each of the 99 keys, of the form "plugin:<plugin>|<command>", has exactly one grant: local
// origin, window "main", no webviews and no scope id. The neighbour pairs cross plugin boundaries
// and check bytewise order; for example, "remove_listener" comes before "shell_version" because
// 'r' precedes 's'.
TEST(AccessTables, NinetyNineLocalGrantsForWindowMain) {
  const auto& resolved = tables().resolved;
  ASSERT_EQ(resolved.allowed.size(), 99u);
  for (const auto& [key, grants] : resolved.allowed) {
    SCOPED_TRACE(key);
    ASSERT_EQ(grants.size(), 1u);
    const auto& grant = grants[0];
    EXPECT_TRUE(std::holds_alternative<ws::LocalOrigin>(grant.origin));
    ASSERT_EQ(grant.windows.size(), 1u);
    EXPECT_EQ(grant.windows[0].source(), "main");
    EXPECT_TRUE(grant.webviews.empty());
    EXPECT_FALSE(grant.scope_id.has_value());
  }
  EXPECT_TRUE(resolved.denied.empty());
  EXPECT_TRUE(resolved.command_scopes.empty());
  EXPECT_FALSE(resolved.flag);

  const auto keys = keys_of(resolved.allowed);
  EXPECT_EQ(keys.front(), "plugin:app|bundle_type");
  EXPECT_EQ(keys.back(), "plugin:window|title");
  const std::pair<const char*, const char*> neighbours[] = {
      {"plugin:menu|text", "plugin:opener|open_url"},
      {"plugin:opener|reveal_item_in_dir", "plugin:path|basename"},
      {"plugin:app|remove_listener", "plugin:app|shell_version"},
      {"plugin:event|emit", "plugin:event|emit_to"},
      {"plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp"},
      {"plugin:window|is_maximizable", "plugin:window|is_maximized"},
  };
  for (const auto& [before, after] : neighbours) {
    auto at = std::find(keys.begin(), keys.end(), before);
    ASSERT_NE(at, keys.end()) << before;
    ASSERT_NE(at + 1, keys.end()) << before;
    EXPECT_EQ(*(at + 1), after);
  }
}

// The fixed grant rows equal what the default sets of "core" and "opener"
// give when expanded through the manifests.
TEST(AccessTables, ExpandingTheDefaultSetsGivesExactlyTheGrantRows) {
  const auto& manifests = tables().manifests;
  std::vector<std::string> derived;
  std::size_t permissions_reached = 0;
  // Counts each permission reached and turns its allowed commands into grant keys. "core:window"
  // loses its "core:" prefix to give "plugin:window|...", while "opener" is used as it stands.
  auto reach = [&](const std::string& manifest_key, const std::string& id) {
    ++permissions_reached;
    const auto& entry = manifests.at(manifest_key).permissions.at(id);
    EXPECT_TRUE(entry.commands_denied.empty()) << id;
    const std::string plugin =
        manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key;
    for (const auto& command : entry.commands_allowed)
      derived.push_back("plugin:" + plugin + "|" + command);
  };
  for (const std::string manifest_key : {"core", "opener"}) {
    for (const auto& entry : manifests.at(manifest_key).default_set->permissions) {
      // An entry without a colon is a permission of the manifest being walked. Otherwise the text
      // before the last colon names a manifest whose default set is expanded one level deep, and a
      // nested set fails the test.
      const auto colon = entry.rfind(':');
      if (colon == std::string::npos) {
        reach(manifest_key, entry);
        continue;
      }
      const std::string named = entry.substr(0, colon);
      ASSERT_EQ(entry.substr(colon + 1), "default");
      for (const auto& id : manifests.at(named).default_set->permissions) {
        ASSERT_EQ(id.find(':'), std::string::npos) << "nested set " << id;
        reach(named, id);
      }
    }
  }
  // The nine group default sets give 8+4+5+22+9+1+16+4+28 = 97 permissions and opener's own set
  // gives 3, so 100 in all. allow-default-urls adds no command, which leaves 99 keys.
  EXPECT_EQ(permissions_reached, 100u);
  std::sort(derived.begin(), derived.end());
  // After sorting, no key may appear twice, and the list must equal the grant map's walk.
  EXPECT_EQ(std::adjacent_find(derived.begin(), derived.end()), derived.end());
  EXPECT_EQ(derived, keys_of(tables().resolved.allowed));
}

// The data tables are written in the order they are inserted in.
TEST(PermissionData, TablesAreWrittenInBytewiseOrder) {
  // The grant groups, expanded in their written order, must already be sorted and must equal the
  // resolved map's walk, so the written order and the map order agree. Each manifest's command
  // list must also be sorted, and the manifests must appear in map order.
  std::vector<std::string> grant_keys;
  for (const auto& group : context::main_window_grants())
    for (auto command : group.commands)
      grant_keys.push_back(ws::command_key(group.plugin, command));
  EXPECT_TRUE(std::is_sorted(grant_keys.begin(), grant_keys.end()));
  EXPECT_EQ(grant_keys, keys_of(tables().resolved.allowed));

  std::vector<std::string> manifest_keys;
  for (const auto& manifest : context::manifest_data()) {
    manifest_keys.emplace_back(manifest.key);
    EXPECT_TRUE(std::is_sorted(manifest.commands.begin(), manifest.commands.end())) << manifest.key;
  }
  EXPECT_EQ(manifest_keys, keys_of(tables().manifests));
}

// The shell-version command may use only lowercase letters and underscores and must end in
// "_version". Its allow row must be the third entry of the core:app default set, and a deny row
// for it must exist.
TEST(PermissionData, ShellVersionCommandIsNamedByTheRule) {
  const std::string command(context::WINDOW_SHELL_VERSION_COMMAND);
  EXPECT_TRUE(command.ends_with("_version"));
  EXPECT_TRUE(std::all_of(command.begin(), command.end(),
                          [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }));
  const auto& app = tables().manifests.at("core:app");
  EXPECT_EQ(app.default_set->permissions.at(2), "allow-" + hyphenated(command));
  EXPECT_TRUE(app.permissions.contains("deny-" + hyphenated(command)));
}

// The authority's counts match the tables above: 11 manifests, 99 grants and the single opener
// global scope.
TEST(AccessAuthority, HoldsTheManifestsBesideTheResolvedTables) {
  auto authority = context::build_access_authority();
  ASSERT_TRUE(authority.ok());
  EXPECT_EQ(authority.value().manifests().size(), 11u);
  EXPECT_EQ(authority.value().tables().allowed.size(), 99u);
  EXPECT_EQ(authority.value().tables().global_scopes.size(), 1u);
}

}  // namespace
