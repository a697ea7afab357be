// The command authority: decides whether a page may call a host command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/acl/access_records.h"
#include "platform/core/result.h"

namespace ws {

class CommandAuthority {
 public:
  const Manifests& manifests() const { return manifests_; }
  const ResolvedTables& tables() const { return tables_; }

 private:
  friend CommandAuthority build_command_authority(Manifests, ResolvedTables);
  Manifests manifests_;
  ResolvedTables tables_;
};

// Takes ownership of both; the authority keeps the manifests beside the
// resolved tables, which alone decide calls.
CommandAuthority build_command_authority(Manifests manifests, ResolvedTables tables);

// "plugin:" + plugin name + "|" + command name.
std::string command_key(std::string_view plugin, std::string_view command);

// Who is calling: whether the page was served from the embedded assets, its
// address, and the labels of its window and web view.
struct CallerIdentity {
  bool local = false;
  std::string_view url;
  std::string_view window_label;
  std::string_view webview_label;
};

// The scope rules that go with an admitted call. Pointers into the
// authority, valid as long as it lives.
struct ResolvedScope {
  const ScopeRules* global = nullptr;       // the plugin's global scope, if any
  std::vector<const ScopeRules*> commands;  // command scopes of the covering grants
};

// Admits a call only when an allowed grant of `command_key` covers the caller
// and no denied grant does. The refusal's message is exactly
// "Command <command_key> not allowed by ACL".
Result<ResolvedScope> authorize(const CommandAuthority& authority, std::string_view command_key,
                                const CallerIdentity& caller);

}  // namespace ws
