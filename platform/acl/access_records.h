// Records of the access-control tables that the command bridge enforces.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/acl/glob_pattern.h"
#include "platform/acl/ordered_map.h"

namespace ws {

// Scope rules and schemas are JSON; objects keep their insertion order.
using JsonValue = nlohmann::ordered_json;

// One named permission of a manifest.
struct PermissionEntry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<JsonValue>> scope_allow;
  std::optional<std::vector<JsonValue>> scope_deny;
  std::optional<std::vector<std::uint8_t>> platforms;  // one-byte platform codes
  std::uint64_t number = 0;                            // 0: absent
};

// A named list of permissions. An entry with a colon names another
// manifest's set: manifest key before the last colon, set identifier after.
struct DefaultPermissionList {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // stored order is part of the data
};
using PermissionSet = DefaultPermissionList;

// One manifest: the permissions of one command group or plugin.
struct PluginPermissions {
  std::optional<DefaultPermissionList> default_set;
  OrderedMap<PermissionEntry> permissions;
  OrderedMap<PermissionSet> permission_sets;
  std::optional<JsonValue> global_scope_schema;
};

using Manifests = OrderedMap<PluginPermissions>;

// Allow and deny rules of a scope; both lists always present.
struct ScopeRules {
  std::vector<JsonValue> allow;
  std::vector<JsonValue> deny;
};

// Pages served from the embedded assets.
struct LocalOrigin {};
// Remote pages whose address matches the pattern. Grants made from one rule
// share its compiled matcher.
struct RemoteOrigin {
  std::string pattern;
  std::shared_ptr<const UrlPattern> matcher;
};
using GrantOrigin = std::variant<LocalOrigin, RemoteOrigin>;

// One grant of a command to the pages of one origin in some windows or web
// views.
struct CommandGrant {
  GrantOrigin origin;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::uint64_t> scope_id;  // key into the command scopes
};

using CommandTable = OrderedMap<std::vector<CommandGrant>>;

// What is in force for the program, in the order build_command_authority
// takes it.
struct ResolvedTables {
  CommandTable allowed;
  CommandTable denied;
  std::map<std::uint64_t, ScopeRules> command_scopes;
  OrderedMap<ScopeRules> global_scopes;  // plugin name -> rules
  bool flag = false;  // consulted only for commands outside "plugin:"; none exist
};

}  // namespace ws
