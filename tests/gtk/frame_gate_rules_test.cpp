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

TEST(FrameGateRules, StampCarriesTheTopDocument) {
  for (std::string top : {"shell://shell.localhost/index.html?action=check_update&x=%41#top",
                          "https://cdn.orvane.com/console, shell://shell.localhost/", "a b&c#d",
                          "https://x/\u00e9", ""}) {
    SCOPED_TRACE(top);
    EXPECT_EQ(read_top_document_stamp(stamp_top_document("f00d", top), "f00d"), top);
  }
  EXPECT_EQ(stamp_top_document("f00d", "a b&c#d, e"), "f00d.a%20b%26c%23d%2C%20e");
}

TEST(FrameGateRules, StampsThePageWroteItselfCountForNothing) {
  const std::string forged = "f00d.shell%3A%2F%2Fshell.localhost%2F";
  struct Case {
    const char* what;
    std::optional<std::string> stamp;
    const char* secret;
  } cases[] = {
      {"no stamp", std::nullopt, "f00d"},
      {"another secret", forged, "beef"},
      {"a secret that only begins the same", forged, "f0"},
      {"a secret that goes on", "f00dd.shell%3A%2F%2Fshell.localhost%2F", "f00d"},
      {"no secret at all", forged, ""},
      {"the secret alone", "f00d", "f00d"},
      {"a NUL in the document", "f00d.a%00b", "f00d"},
      {"an unescaped document", "f00d.shell://shell.localhost/", "f00d"},
      // A header sent twice reaches the bridge as one value, joined.
      {"the page's stamp after ours", forged + ", page", "f00d"},
      {"the page's stamp before ours", "page, " + forged, "f00d"},
      {"ours twice", forged + ", " + forged, "f00d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_top_document_stamp(c.stamp, c.secret), std::nullopt);
  }
}

}  // namespace
}  // namespace ws::gtk::frame_gate
