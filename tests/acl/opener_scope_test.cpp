/*
 * Tests opener_url_allowed, which decides whether the opener may open an address, optionally with
 * a named program. The program's own opener global scope is read once from the compiled access
 * tables and cached. Hand-made rules show that deny rules win and that a rule with a "program" key
 * admits only calls naming that program. They also show that rules that are not an object with a
 * text "url" match nothing. Across a ResolvedScope, a deny rule in any of its sets refuses.
 */
#include "platform/acl/opener_scope.h"

#include <gtest/gtest.h>

#include "context/access_tables.h"

namespace {

// Initialised once on first use by copying the "opener" entry out of the built tables.
const ws::ScopeRules& opener_global_scope() {
  static const ws::ScopeRules rules = [] {
    auto tables = context::build_access_tables();
    EXPECT_TRUE(tables.ok());
    return tables.value().resolved.global_scopes.at("opener");
  }();
  return rules;
}

// Scheme and prefix must match exactly: upper-case schemes, a leading space and "https:" without
// "//" are refused.
TEST(OpenerScope, AdmitsOnlyTheFourSchemesWithoutAProgram) {
  struct {
    const char* url;
    bool admitted;
  } cases[] = {
      {"https://example.com/path?q=1#x", true},
      {"https://", true},
      {"http://192.168.1.1:8080/", true},
      {"mailto:someone@example.com", true},
      {"tel:+861234567", true},
      {"HTTPS://example.com/", false},
      {"Mailto:someone@example.com", false},
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {" https://example.com/", false},
      {"https:example.com", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ws::opener_url_allowed(opener_global_scope(), c.url, std::nullopt), c.admitted)
        << c.url;
}

// With the program's own scope, naming any program refuses even addresses admitted without one.
TEST(OpenerScope, ACallNamingAProgramIsRefusedWhateverTheAddress) {
  for (const char* url : {"https://example.com/", "mailto:a@b.c", "ftp://x/"})
    EXPECT_FALSE(ws::opener_url_allowed(opener_global_scope(), url, "firefox")) << url;
}

TEST(OpenerScope, DenyRulesComeFirstAndProgramRulesNeedThatProgram) {
  ws::ScopeRules rules;
  // Allow rules: any https address, a tools address only with program "browser", a bare string,
  // and a rule whose "url" is a number.
  rules.allow = {ws::JsonValue{{"url", "https://*"}},
                 ws::JsonValue{{"url", "https://tools.example/*"}, {"program", "browser"}},
                 ws::JsonValue("https://*"), ws::JsonValue{{"url", 3}}};
  rules.deny = {ws::JsonValue{{"url", "https://bad.example/*"}}};
  struct {
    const char* url;
    std::optional<std::string_view> program;
    bool admitted;
  } cases[] = {
      {"https://good.example/", std::nullopt, true},
      {"https://bad.example/x", std::nullopt, false},
      {"https://tools.example/a", "browser", true},
      {"https://tools.example/a", "other", false},
      {"https://good.example/", "browser", false},
      {"http://good.example/", std::nullopt, false},  // malformed rules match nothing
  };
  for (const auto& c : cases)
    EXPECT_EQ(ws::opener_url_allowed(rules, c.url, c.program), c.admitted) << c.url;

  // Over several sets: a deny rule of any set refuses.
  ws::ScopeRules command_scope{{}, {ws::JsonValue{{"url", "https://good.example/*"}}}};
  // Global rules plus one command scope set whose only rule is a deny, which refuses good.example
  // while other https addresses pass.
  ws::ResolvedScope scope{&rules, {&command_scope}};
  EXPECT_FALSE(ws::opener_url_allowed(scope, "https://good.example/", std::nullopt));
  EXPECT_TRUE(ws::opener_url_allowed(scope, "https://fine.example/", std::nullopt));
}

}  // namespace
