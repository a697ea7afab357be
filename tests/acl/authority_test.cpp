/*
 * Checks ws::authorize against the command authority built from the program's compiled-in access
 * tables, and against one built from hand-made tables. The program's authority is built once per
 * suite and shared by every TEST_F through a static pointer. Each case pairs a command key with a
 * caller identity and expects one of two outcomes. An admission hands back the plugin's global
 * scope and any command scopes. A refusal carries exactly the text refusal() builds.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "build_settings.h"
#include "context/access_tables.h"
#include "platform/acl/command_authority.h"

namespace {

// Compiles a window-label pattern and records a non-fatal failure if it does not compile; every
// pattern passed in here is valid.
ws::GlobPattern glob(const char* text) {
  auto pattern = ws::compile_window_pattern(text);
  EXPECT_TRUE(pattern.ok());
  return std::move(pattern).value();
}

// The one refusal text every test compares against, e.g. refusal("plugin:app|exit") gives "Command
// plugin:app|exit not allowed by ACL".
std::string refusal(const std::string& key) { return "Command " + key + " not allowed by ACL"; }

// Fields are the local flag, URL, window label and webview label. Both pages share the labels
// "main", so only the local flag and URL tell them apart.
constexpr ws::CallerIdentity SHELL_PAGE{true, "app://localhost/index.html", "main", "main"};
constexpr ws::CallerIdentity CONSOLE_PAGE{false, build_settings::CONSOLE_URL, "main", "main"};

class AuthorityOfTheProgram : public testing::Test {
 protected:
  // Built once for the whole suite; the authority is owned through authority_ and freed in
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    auto built = context::build_access_authority();
    ASSERT_TRUE(built.ok()) << built.error().message;
    authority_ = new ws::CommandAuthority(std::move(built).value());
  }
  static void TearDownTestSuite() { delete authority_; }
  static ws::CommandAuthority* authority_;
};
ws::CommandAuthority* AuthorityOfTheProgram::authority_ = nullptr;

// Only local callers whose window label is exactly "main" are admitted. The last two cases show
// that the webview label plays no part: webview "main" in window "other" is refused, window "main"
// with webview "other" is admitted.
TEST_F(AuthorityOfTheProgram, AdmitsOnlyLocalPagesInWindowMain) {
  struct {
    ws::CallerIdentity caller;
    bool admitted;
  } cases[] = {
      {SHELL_PAGE, true},
      {CONSOLE_PAGE, false},                                          // remote, same window
      {{true, "app://localhost/index.html", "Main", "Main"}, false},  // case matters
      {{true, "app://localhost/index.html", "main2", "main2"}, false},
      {{true, "app://localhost/index.html", "other", "other"}, false},
      {{true, "app://localhost/index.html", "other", "main"}, false},  // webview label alone
      {{true, "app://localhost/index.html", "main", "other"}, true},   // window label suffices
  };
  // Every case is run against both keys, and each refusal must also carry the exact message.
  for (const std::string key : {"plugin:window|title", "plugin:opener|open_url"}) {
    for (const auto& c : cases) {
      auto result = ws::authorize(*authority_, key, c.caller);
      EXPECT_EQ(result.ok(), c.admitted)
          << key << " from " << c.caller.url << " in " << c.caller.window_label;
      if (!result.ok()) {
        EXPECT_EQ(result.error().message, refusal(key));
      }
    }
  }
}

// Keys with no granted row are refused to both pages alike. This includes keys without the
// "plugin:" prefix, an unknown plugin and the empty key.
TEST_F(AuthorityOfTheProgram, RefusesCommandsWithoutARowFromEveryPage) {
  for (const std::string key :
       {"plugin:window|set_title", "plugin:app|exit", "plugin:opener|open_path",
        "plugin:window|close", "plugin:webview|print", "plugin:nope|title", "window|title", ""}) {
    for (const auto& caller : {SHELL_PAGE, CONSOLE_PAGE}) {
      auto result = ws::authorize(*authority_, key, caller);
      ASSERT_FALSE(result.ok()) << key;
      EXPECT_EQ(result.error().message, refusal(key));
    }
  }
}

// The opener's global scope has four allow rules and no command scopes. The window plugin has no
// global scope, so its result holds null.
TEST_F(AuthorityOfTheProgram, HandsBackThePluginsGlobalScope) {
  auto opener = ws::authorize(*authority_, "plugin:opener|open_url", SHELL_PAGE);
  ASSERT_TRUE(opener.ok());
  ASSERT_NE(opener.value().global, nullptr);
  EXPECT_EQ(opener.value().global->allow.size(), 4u);
  EXPECT_TRUE(opener.value().commands.empty());

  auto window = ws::authorize(*authority_, "plugin:window|title", SHELL_PAGE);
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(window.value().global, nullptr);
}

// Hand-made tables for what the program's own tables leave empty: remote
// grants, web-view patterns, denied rows and command scopes.
TEST(Authority, DeniedRowsWinAndRemoteGrantsMatchTheirUrlPattern) {
  // One compiled URL pattern shared by the allowed and the denied remote rows.
  auto shared = std::make_shared<const ws::UrlPattern>("https://console.example/*");
  ws::ResolvedTables tables;
  std::vector<ws::CommandGrant> allowed;
  // Remote grant: origin pattern, no window patterns, webview pattern "view-*", command scope id
  // 7.
  allowed.push_back(
      {ws::RemoteOrigin{"https://console.example/*", shared}, {}, {glob("view-*")}, 7});
  // Local grant for window "main" only, with no command scope.
  allowed.push_back({ws::LocalOrigin{}, {glob("main")}, {}, std::nullopt});
  (void)ws::ordered_map_insert(tables.allowed, "plugin:x|run", std::move(allowed));
  std::vector<ws::CommandGrant> denied;
  // Denied row for webview "view-bad": it also matches the allowed "view-*" row, and the denial
  // wins.
  denied.push_back({ws::RemoteOrigin{"https://console.example/*", shared},
                    {},
                    {glob("view-bad")},
                    std::nullopt});
  (void)ws::ordered_map_insert(tables.denied, "plugin:x|run", std::move(denied));
  // Scope 7 gives the remote grant one command scope set, so the admitted remote case expects 1.
  tables.command_scopes[7] = ws::ScopeRules{{ws::JsonValue{{"url", "https://*"}}}, {}};
  (void)ws::ordered_map_insert(tables.global_scopes, "x", ws::ScopeRules{});
  const auto authority = ws::build_command_authority({}, std::move(tables));

  // Traces: a remote caller in window "main" with webview "x" is refused. The local row needs a
  // local caller, and "x" does not match "view-*". A local caller at the remote URL is refused
  // because a local caller does not fit the remote row.
  struct {
    ws::CallerIdentity caller;
    bool admitted;
    std::size_t command_scopes;
  } cases[] = {
      {{false, "https://console.example/page", "w", "view-1"}, true, 1},
      {{false, "https://console.example/page", "w", "view-bad"}, false, 0},  // denied row
      {{false, "https://other.example/page", "w", "view-1"}, false, 0},
      {{true, "https://console.example/page", "w", "view-1"}, false, 0},  // local is not remote
      {{true, "app://localhost/", "main", "x"}, true, 0},
      {{false, "https://console.example/page", "main", "x"}, false, 0},
  };
  for (const auto& c : cases) {
    auto result = ws::authorize(authority, "plugin:x|run", c.caller);
    ASSERT_EQ(result.ok(), c.admitted) << c.caller.url << " " << c.caller.webview_label;
    if (!result.ok()) {
      EXPECT_EQ(result.error().message, refusal("plugin:x|run"));
      // Refused calls have no scope to check.
      continue;
    }
    EXPECT_NE(result.value().global, nullptr);
    EXPECT_EQ(result.value().commands.size(), c.command_scopes);
  }
}

}  // namespace
