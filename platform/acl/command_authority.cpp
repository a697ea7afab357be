/*
 * Decides whether a caller may run a plugin command, using the denied and allowed grant tables
 * that the authority owns. authorize looks up the key in the denied table first, and any denied
 * grant that covers the caller refuses the call. Otherwise an allowed grant must cover the caller.
 * The result carries the command scopes of the covering grants, plus the plugin's global scope
 * when one exists. A grant covers a caller when its origin matches and a web-view or window
 * pattern matches the caller's label.
 */
#include "platform/acl/command_authority.h"

#include <algorithm>
#include <utility>

namespace ws {
namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";

bool origin_covers(const GrantOrigin& origin, const CallerIdentity& caller) {
  // A local origin covers only local callers; a remote one needs a non-local caller, a matcher
  // that is present, and a URL that matches it.
  if (std::holds_alternative<LocalOrigin>(origin)) return caller.local;
  const auto& remote = std::get<RemoteOrigin>(origin);
  return !caller.local && remote.matcher && remote.matcher->matches(caller.url);
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const GlobPattern& p) { return p.matches(label); });
}

// Both lists are checked, so an empty webviews list still admits a window match; grants with both
// lists empty cover nobody.
bool grant_covers(const CommandGrant& grant, const CallerIdentity& caller) {
  return origin_covers(grant.origin, caller) &&
         (any_matches(grant.webviews, caller.webview_label) ||
          any_matches(grant.windows, caller.window_label));
}

// The plugin part of "plugin:<name>|<command>", or empty for other keys.
std::string_view plugin_name(std::string_view key) {
  if (!key.starts_with(PLUGIN_PREFIX)) return {};
  key.remove_prefix(PLUGIN_PREFIX.size());
  // "plugin:opener|open_url" gives "opener", while "plugin:opener" with no bar gives an empty
  // view.
  const auto bar = key.find('|');
  return bar == std::string_view::npos ? std::string_view{} : key.substr(0, bar);
}

}  // namespace

CommandAuthority build_command_authority(Manifests manifests, ResolvedTables tables) {
  CommandAuthority authority;
  authority.manifests_ = std::move(manifests);
  authority.tables_ = std::move(tables);
  return authority;
}

std::string command_key(std::string_view plugin, std::string_view command) {
  std::string key;
  key.reserve(PLUGIN_PREFIX.size() + plugin.size() + 1 + command.size());
  key.append(PLUGIN_PREFIX).append(plugin).append("|").append(command);
  return key;
}

Result<ResolvedScope> authorize(const CommandAuthority& authority, std::string_view key,
                                const CallerIdentity& caller) {
  const ResolvedTables& tables = authority.tables();
  const Error refusal{"Command " + std::string(key) + " not allowed by ACL"};

  // Denials are checked before any allowance, so a covering deny wins even when an allowed grant
  // also covers the caller.
  if (auto denied = tables.denied.find(key); denied != tables.denied.end()) {
    for (const CommandGrant& grant : denied->second)
      if (grant_covers(grant, caller)) return refusal;
  }
  const auto allowed = tables.allowed.find(key);
  if (allowed == tables.allowed.end()) return refusal;

  ResolvedScope scope;
  bool covered = false;
  for (const CommandGrant& grant : allowed->second) {
    if (!grant_covers(grant, caller)) continue;
    covered = true;
    // A covering grant without a scope id still admits the call, and a scope id missing from
    // command_scopes is skipped without error.
    if (!grant.scope_id) continue;
    if (auto rules = tables.command_scopes.find(*grant.scope_id);
        rules != tables.command_scopes.end())
      scope.commands.push_back(&rules->second);
  }
  if (!covered) return refusal;

  // The global scope depends only on the plugin named in the key, not on which grants covered the
  // caller.
  if (auto global = tables.global_scopes.find(plugin_name(key));
      global != tables.global_scopes.end())
    scope.global = &global->second;
  return scope;
}

}  // namespace ws
