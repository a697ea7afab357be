// The URL scope of the system opener's open_url command.
#pragma once

#include <optional>
#include <string_view>

#include "platform/acl/access_records.h"
#include "platform/acl/command_authority.h"

namespace ws {

// Decides whether open_url may open `url`, optionally with a named program.
// Rules are JSON objects {"url": <URL glob>} with an optional "program"
// text. A deny rule whose URL glob matches refuses, whatever the program.
// Otherwise an allow rule admits the call when its URL glob matches the whole
// address and its program agrees: a rule without "program" admits only calls
// that name none, a rule with one admits only calls that name that program.
// Anything that is not such an object matches nothing.
bool opener_url_allowed(const ScopeRules& rules, std::string_view url,
                        std::optional<std::string_view> program);

// The same over every set of rules that goes with an admitted call: deny
// rules of all sets first, then the allow rules of any.
bool opener_url_allowed(const ResolvedScope& scope, std::string_view url,
                        std::optional<std::string_view> program);

}  // namespace ws
