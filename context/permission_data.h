// The compiled-in access-control data: the permission manifests and the
// command grants of the main window.
#pragma once

#include <span>
#include <string_view>

#include "platform/core/command_names.h"

namespace context {

inline constexpr std::string_view WINDOW_SHELL_VERSION_COMMAND = ws::WINDOW_SHELL_VERSION_COMMAND;

// One manifest. Each command gives an "allow-" and a "deny-" permission named
// by its hyphenated form; `scope_permission`, when set, is one more
// permission that allows no command and carries `scope_urls` as URL rules.
struct ManifestData {
  std::string_view key;
  std::span<const std::string_view> commands;     // bytewise order
  std::span<const std::string_view> default_set;  // stored order
  std::string_view scope_permission = {};
  std::span<const std::string_view> scope_urls = {};
};

// The eleven manifests in bytewise order of their keys.
std::span<const ManifestData> manifest_data();

// URL rules of the opener: its allow-default-urls permission and its global
// scope.
std::span<const std::string_view> opener_url_patterns();

// Commands of one plugin granted to local pages in the main window.
struct GrantGroup {
  std::string_view plugin;
  std::span<const std::string_view> commands;  // bytewise order
};

// The grants of the main window, in bytewise order of their command keys.
// Fixed data: the default sets of "core" and "opener" give the same rows, but
// nothing derives them at start.
std::span<const GrantGroup> main_window_grants();

}  // namespace context
