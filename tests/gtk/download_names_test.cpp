// The name a download is offered under keeps nothing of a folder that the
// server or page put into its suggestion.
#include <gtest/gtest.h>

#include "platform/gtk/downloads.h"

namespace ws::gtk {
namespace {

TEST(DownloadNames, SuggestionsAreReducedToAPlainFileName) {
  struct Case {
    const char* suggested;
    const char* offered;
  } cases[] = {
      {"report.csv", "report.csv"},
      {"报表 2024.xlsx", "报表 2024.xlsx"},
      {".profile", ".profile"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/cron.d/job", "job"},
      {"C:\\Users\\me\\report.csv", "report.csv"},
      {"..\\..\\start.bat", "start.bat"},
      {"folder/", "download"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"a/..", "download"},
      {"a\\.", "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_file_name(c.suggested), c.offered) << c.suggested;
}

}  // namespace
}  // namespace ws::gtk
