// Which requests the frame gate holds for the hook, and the stamp that tells
// the command bridge which top-level page calls.
#include <gtest/gtest.h>

#include "platform/gtk/frame_gate/request_rules.h"

namespace ws::gtk::frame_gate {
namespace {

TEST(FrameGateRules, HoldsOnlyWhatTheEngineNamesAMainFrameNavigation) {
  struct Case {
    const char* what;
    std::optional<std::string_view> fetch_destination;
    bool main_frame;
  } cases[] = {
      {"main frame (first request or redirect)", "document", true},
      {"iframe", "iframe", false},
      {"fetch", "empty", false},
      {"image", "image", false},
      {"object", "object", false},
      {"a destination in other letters", "Document", false},
      // Plain http, custom schemes: the engine does not say; the UI process
      // checks those where their document would commit.
      {"no destination", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_main_frame_request(c.fetch_destination), c.main_frame);
  }
}

TEST(FrameGateRules, StampCarriesTheTopDocumentAndLeavesTheCallAsThePageMadeIt) {
  const std::string top = "shell://shell.localhost/index.html?action=check_update&x=%41#top";
  for (std::string call : {"shell-ipc://localhost/app/name", "shell-ipc://localhost/app/name?x=1",
                           "shell-ipc://localhost/app/name#x", "shell-ipc://localhost/a/b?q#f"}) {
    SCOPED_TRACE(call);
    std::string stamped = stamp_top_document(call, "f00d", top);
    auto read = read_top_document_stamp(stamped, "f00d");
    EXPECT_EQ(read.uri, call);
    EXPECT_EQ(read.top_document, top);
  }
  EXPECT_EQ(stamp_top_document("shell-ipc://localhost/app/name", "f00d", "a b&c#d"),
            "shell-ipc://localhost/app/name?top-document=f00d.a%20b%26c%23d");
}

TEST(FrameGateRules, StampsThePageWroteItselfCountForNothing) {
  const std::string forged =
      "shell-ipc://localhost/app/name?top-document=f00d.shell%3A%2F%2Fshell.localhost%2F";
  struct Case {
    const char* what;
    std::string uri;
    const char* token;
  } cases[] = {
      {"another token", forged, "beef"},
      {"a token that only begins the same", forged, "f0"},
      {"no token at all", forged, ""},
      {"not the last component", forged + "&x=1", "f00d"},
      {"a NUL in the document", "shell-ipc://localhost/a/b?top-document=f00d.a%00b", "f00d"},
      {"no query", "shell-ipc://localhost/app/name", "f00d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_top_document_stamp(c.uri, c.token);
    EXPECT_EQ(read.uri, c.uri);
    EXPECT_EQ(read.top_document, std::nullopt);
  }
  // The gate's own stamp goes last: one the page wrote stays in the address,
  // which the bridge then refuses as malformed.
  auto read = read_top_document_stamp(stamp_top_document(forged, "f00d", "https://x/"), "f00d");
  EXPECT_EQ(read.uri, forged);
  EXPECT_EQ(read.top_document, "https://x/");
}

}  // namespace
}  // namespace ws::gtk::frame_gate
