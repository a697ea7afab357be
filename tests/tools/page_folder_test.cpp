// The page folder as the asset table carries it: every file byte for byte,
// the address placeholders filled in the named file only.
#include "tools/page_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/common/asset_table.h"

namespace client {
AssetTable page_folder_asset_table();  // made by the build from data/page-folder
}  // namespace client

namespace {

using asset_build::fill_placeholders;
using asset_build::PlaceholderValues;

TEST(FillPlaceholders, OnlyNamesWithAValueAreReplaced) {
  const PlaceholderValues values{{"CONSOLE_URL", "https://c.test/x"}, {"CDN", "cdn.test"}};
  using namespace std::string_literals;
  struct Case {
    std::string text, filled;
  } cases[] = {
      {"", ""},
      {"@CONSOLE_URL@", "https://c.test/x"},
      {"a@CDN@b@CDN@c", "acdn.testbcdn.testc"},
      {"@CDN@@CDN@", "cdn.testcdn.test"},
      // Unknown names, other case, blanks: left as they stand, not emptied.
      {"@UNKNOWN@ @cdn@ @ CDN@ @CDN @", "@UNKNOWN@ @cdn@ @ CDN@ @CDN @"},
      // A stray "@" (a mail address) does not hide the placeholder after it.
      {"ops@@CDN@", "ops@cdn.test"},
      {"ops@example.com @CDN@", "ops@example.com cdn.test"},
      {"@", "@"},
      {"@@", "@@"},
      {"x@CDN", "x@CDN"},
      // Other template syntaxes mean nothing here.
      {"${CDN} #cmakedefine CDN\n#cmakedefine01 CDN",
       "${CDN} #cmakedefine CDN\n#cmakedefine01 CDN"},
      // Bytes, not text lines: NUL, CR LF and invalid UTF-8 pass through.
      {"\0@CDN@\r\n\xff\xfe"s, "\0cdn.test\r\n\xff\xfe"s},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_placeholders(c.text, values), c.filled) << c.text;
}

TEST(FillPlaceholders, AValueIsNotSearchedAgain) {
  const PlaceholderValues values{{"A", "@B@"}, {"B", "b"}};
  EXPECT_EQ(fill_placeholders("@A@|@B@", values), "@B@|b");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string fetched(const client::AssetTable& table, const std::string& key) {
  auto bytes = client::fetch_asset(table, key);
  if (!bytes) throw std::runtime_error("no asset " + key);
  return {bytes->begin(), bytes->end()};
}

TEST(PageFolderTable, EveryFileByteForByteAndPlaceholdersOnlyInTheNamedFile) {
  const client::AssetTable table = client::page_folder_asset_table();
  std::vector<std::string> keys;
  for (const auto& asset : client::list_assets(table)) keys.emplace_back(asset.key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"/fonts/glyphs.bin", "/fonts/sub/.hidden",
                                            "/index.html", "/other.html"}));

  // Not named for filling: as they stand, placeholders, NUL bytes and all.
  for (const char* key : {"/fonts/glyphs.bin", "/fonts/sub/.hidden", "/other.html"}) {
    const std::string source = read_file(std::string(PAGE_FOLDER) + key);
    ASSERT_FALSE(source.empty()) << key;
    EXPECT_EQ(fetched(table, key), source) << key;
  }

  // Named: the two placeholders with a value are filled, nothing else moves.
  EXPECT_EQ(fetched(table, "/index.html"),
            "<!doctype html>\n"
            "<a href=\"https://fill.test/app/\">@UNKNOWN_SETTING@ @download_center_url@ "
            "${CONSOLE_URL}</a>\n"
            "<script>var CONSOLE_URL = 'https://console.fill.test/c'; "
            "var MAIL = 'ops@https://console.fill.test/c';</script>\n"
            "#cmakedefine CONSOLE_URL\n");
}

TEST(PageFolderReader, ANamedFileThatIsNotInTheFolderIsAnError) {
  EXPECT_THROW(asset_build::read_page_folder(PAGE_FOLDER, {"index.htm"}, {}), std::runtime_error);
  EXPECT_THROW(asset_build::read_page_folder(PAGE_FOLDER, {"/index.html"}, {}), std::runtime_error);
  EXPECT_THROW(asset_build::read_page_folder(std::string(PAGE_FOLDER) + "/none", {}, {}),
               std::runtime_error);
}

}  // namespace
