/*
 * Decides whether open_url may open a URL under JSON rule sets. The deny rules of every set are
 * checked before any allow rule. An allow rule admits the call only when both its URL glob and its
 * program agree with the call.
 */
#include "platform/acl/opener_scope.h"

#include <algorithm>
#include <vector>

#include "platform/acl/glob_pattern.h"

namespace ws {
namespace {

bool url_matches(const JsonValue& rule, std::string_view url) {
  if (!rule.is_object()) return false;
  const auto pattern = rule.find("url");
  if (pattern == rule.end() || !pattern->is_string()) return false;
  // The URL glob is built anew from the rule's text on every check.
  return UrlPattern(pattern->get<std::string>()).matches(url);
}

bool program_agrees(const JsonValue& rule, std::optional<std::string_view> program) {
  const auto wanted = rule.find("program");
  // A non-string "program" value never agrees, even when the call names a program.
  if (wanted == rule.end()) return !program.has_value();
  return program.has_value() && wanted->is_string() && wanted->get<std::string>() == *program;
}

bool decide(const std::vector<const ScopeRules*>& sets, std::string_view url,
            std::optional<std::string_view> program) {
  // Scanning the denies of every set first means a deny in the global scope beats an allow in a
  // command scope, and the other way round.
  for (const ScopeRules* rules : sets)
    for (const JsonValue& rule : rules->deny)
      if (url_matches(rule, url)) return false;
  for (const ScopeRules* rules : sets)
    for (const JsonValue& rule : rules->allow)
      if (url_matches(rule, url) && program_agrees(rule, program)) return true;
  return false;
}

}  // namespace

bool opener_url_allowed(const ScopeRules& rules, std::string_view url,
                        std::optional<std::string_view> program) {
  return decide({&rules}, url, program);
}

bool opener_url_allowed(const ResolvedScope& scope, std::string_view url,
                        std::optional<std::string_view> program) {
  std::vector<const ScopeRules*> sets;
  // The order of the sets changes no outcome, because any matching deny refuses and any agreeing
  // allow admits.
  if (scope.global) sets.push_back(scope.global);
  sets.insert(sets.end(), scope.commands.begin(), scope.commands.end());
  return decide(sets, url, program);
}

}  // namespace ws
