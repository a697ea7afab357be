// The embedded asset table: SipHash, the perfect-hash lookup, decoding.
#include "src/common/asset_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "build_settings.h"

namespace client {
AssetTable fixture_asset_table();  // made by the build from a folder of many files
AssetTable empty_asset_table();    // made from an empty folder
}  // namespace client

// Counts allocations, so a test can show that a miss allocates nothing.
static std::atomic<long> allocations{0};
// Replaces the global allocator for the whole test binary, so every allocation through new,
// including the library's and gtest's own, bumps the counter; a zero-byte request is rounded up to
// one byte so each call still gets its own non-null pointer.
void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both delete forms free through std::free to pair with the std::malloc above; the sized form is
// needed too, since the compiler may call it instead of the unsized one.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using client::AssetTable;

// Views the string's own storage without copying, so the span is only valid while that string
// lives; the temporaries passed in below last until the end of their full expression.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Gives the bytes 0, 1, …, n-1 (wrapping past 255); for example, sequence(3) is 00 01 02, the
// message form the reference vectors use.
std::string sequence(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// Writes h1 and then h2, each least significant byte first, giving 32 hex digits in byte order;
// for example, a word of 0x0100 becomes "0001" followed by twelve zeros.
std::string to_hex(const client::Hash128& h) {
  std::string out;
  char buf[3];
  for (std::uint64_t word : {h.h1, h.h2})
    for (int i = 0; i < 8; ++i) {
      std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>((word >> (8 * i)) & 0xff));
      out += buf;
    }
  return out;
}

constexpr std::uint64_t K0 = 0x0706050403020100ULL, K1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash, PublishedVectors128) {
  // The reference vectors: key 00..0f, message 00 01 02 ... of length n.
  struct Case {
    std::size_t length;
    const char* hex;
  } cases[] = {
      {0, "a3817f04ba25a8e66df67214c7550293"},  {1, "da87c1d86b99af44347659119b22fc45"},
      {7, "a1f1ebbed8dbc153c0b84aa61ff08239"},  {8, "3b62a9ba6258f5610f83e264f31497b4"},
      {15, "5493e99933b0a8117e08ec0f97cfc3d9"}, {63, "5150d1772f50834a503e069a973fbd7c"},
  };
  // The lengths sit around the 8-byte block: empty, a lone byte, one short of a block, exactly one
  // block, one short of two blocks, and many blocks plus a 7-byte tail.
  for (const auto& c : cases) {
    std::string msg = sequence(c.length);
    EXPECT_EQ(to_hex(client::siphash128<2, 4>(K0, K1, {bytes_of(msg)})), c.hex) << c.length;
  }
}

TEST(SipHash, PublishedVectors64AndOneThreeRounds) {
  EXPECT_EQ((client::siphash64<2, 4>(K0, K1, bytes_of(sequence(0)))), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ((client::siphash64<2, 4>(K0, K1, bytes_of(sequence(8)))), 0x93f5f5799a932462ULL);
  EXPECT_EQ((client::siphash64<2, 4>(K0, K1, bytes_of(sequence(15)))), 0xa129ca6149be45e5ULL);
  // SipHash-1-3 with a zero key, as a widely deployed string hash computes it.
  EXPECT_EQ(static_cast<std::int64_t>(client::siphash64<1, 3>(0, 0, bytes_of("abc"))),
            -4594863902769663758LL);
}

TEST(SipHash, SplitMessageEqualsWhole) {
  std::string msg = sequence(37);
  // Cuts 0 and 37 leave one piece empty, 3 and 11 fall inside a block and 8 falls on a block
  // boundary, so a match shows that bytes left over from one piece carry into the next.
  for (std::size_t cut : {0u, 3u, 8u, 11u, 37u}) {
    auto whole = client::siphash128<1, 3>(1, 2, {bytes_of(msg)});
    auto split =
        client::siphash128<1, 3>(1, 2, {bytes_of(msg).subspan(0, cut), bytes_of(msg).subspan(cut)});
    EXPECT_EQ(to_hex(whole), to_hex(split)) << cut;
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page as the folder holds it, with its four address placeholders filled
// from the build settings.
std::string expected_shell_page() {
  std::string page = read_file(SOURCE_PAGE);
  const std::pair<std::string, std::string> settings[] = {
      {"@CDN_ORIGIN@", build_settings::CDN_ORIGIN},
      {"@CONSOLE_URL@", build_settings::CONSOLE_URL},
      {"@DOWNLOAD_CENTER_URL@", build_settings::DOWNLOAD_CENTER_URL},
      {"@CHECK_BASE@", build_settings::CHECK_BASE},
  };
  for (const auto& [placeholder, value] : settings) {
    std::size_t at = page.find(placeholder);
    // EXPECT rather than ASSERT, so a missing placeholder is reported but the remaining ones are
    // still filled.
    EXPECT_NE(at, std::string::npos) << placeholder;
    // The search resumes just past the inserted value, so every occurrence is replaced once, and
    // text inside a value is never searched again.
    for (; at != std::string::npos; at = page.find(placeholder, at + value.size()))
      page.replace(at, placeholder.size(), value);
  }
  return page;
}

TEST(EmbeddedAssets, ShellPageComesBackByteForByte) {
  AssetTable table = client::embedded_asset_table();
  auto first = client::fetch_asset(table, "/index.html");
  auto second = client::fetch_asset(table, "/index.html");
  ASSERT_TRUE(first && second);
  std::string page = expected_shell_page();
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(std::string(first->begin(), first->end()), page);
  EXPECT_EQ(*first, *second);
  // Equal contents in different buffers show that each fetch hands back its own decoded copy.
  EXPECT_NE(first->data(), second->data());
  // Stored compressed, and decoded again on every fetch.
  auto listed = client::list_assets(table);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].key, "/index.html");
  EXPECT_LT(listed[0].stored_bytes.size(), page.size());
  EXPECT_TRUE(client::content_policy_hashes(table, "/index.html").empty());
  EXPECT_TRUE(client::content_policy_hashes(table, "/other.html").empty());
}

TEST(EmbeddedAssets, NearMissKeysFindNothingAndAllocateNothing) {
  AssetTable table = client::embedded_asset_table();
  for (const char* key :
       {"index.html", "/Index.html", "/index.html/", "/index.html?x=1", "/", "", "/index.htm"}) {
    // A miss that built any heap object, such as a string made from the key, would change the
    // count between these two reads.
    long before = allocations.load();
    EXPECT_FALSE(client::fetch_asset(table, key)) << key;
    EXPECT_EQ(allocations.load(), before) << key;
  }
}

TEST(PerfectHash, EveryKeyOfALargeFolderLandsOnItsOwnRow) {
  AssetTable table = client::fixture_asset_table();
  ASSERT_EQ(table.assets.entries.size(), FIXTURE_FILES);
  std::set<const client::AssetEntry*> rows;
  for (int i = 0; i < FIXTURE_FILES; ++i) {
    // Keys spread over five folders; for example, i = 7 gives "/dir2/file7.txt".
    std::string key = "/dir" + std::to_string(i % 5) + "/file" + std::to_string(i) + ".txt";
    const client::AssetEntry* row = client::perfect_hash_lookup(table.assets, key);
    ASSERT_NE(row, nullptr) << key;
    EXPECT_EQ(row->key, key);
    rows.insert(row);
    auto content = client::fetch_asset(table, key);
    ASSERT_TRUE(content);
    EXPECT_EQ(std::string(content->begin(), content->end()),
              "content of file " + std::to_string(i));
    // One extra character must miss, so a lookup has to compare the stored key and not only land
    // on a row.
    EXPECT_FALSE(client::perfect_hash_lookup(table.assets, key + "x"));
  }
  // As many distinct row pointers as files proves that no two keys share a row.
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(FIXTURE_FILES));
}

TEST(PerfectHash, EmptyMapsMissEverything) {
  AssetTable table = client::empty_asset_table();
  EXPECT_TRUE(table.assets.displacements.empty());
  EXPECT_FALSE(client::fetch_asset(table, "/index.html"));
  EXPECT_TRUE(client::list_assets(table).empty());
}

TEST(PerfectHash, OneRowWithPairZeroSendsEveryKeyToRowZero) {
  static const std::uint8_t bytes[] = {0};
  static const client::AssetEntry rows[] = {{"/index.html", bytes}};
  static const client::Displacement pairs[] = {{0, 0}};
  client::AssetMap map{pairs, rows, 0xe207de9eb6020399ULL};
  for (const char* key : {"/a", "/index.html", "", "/index.html?"}) {
    auto h = client::hash_asset_key(key, map.hash_key);
    // With a single row, displaced_row over a size of 1 gives row 0 for every hash, empty key
    // included.
    EXPECT_EQ(client::displaced_row(h, pairs[0], 1), 0u);
  }
  EXPECT_NE(client::perfect_hash_lookup(map, "/index.html"), nullptr);
}

TEST(BrotliDecoding, CutOrDamagedStreamsGiveNothing) {
  auto stored = client::list_assets(client::embedded_asset_table()).at(0).stored_bytes;
  std::vector<std::uint8_t> stream(stored.begin(), stored.end());
  // The intact stream must decode first, so the failures below come from the cutting and damage
  // alone.
  ASSERT_TRUE(client::decode_brotli_stream(stream));

  // Cuts cover an empty stream, a single byte, half the stream and all but the last byte.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, stream.size() / 2, stream.size() - 1}) {
    std::vector<std::uint8_t> shorter(stream.begin(), stream.begin() + cut);
    EXPECT_FALSE(client::decode_brotli_stream(shorter)) << "cut at " << cut;
  }
  std::vector<std::uint8_t> damaged = stream;
  damaged[0] ^= 0xff;  // the window-size header
  damaged[damaged.size() / 3] ^= 0x5a;
  EXPECT_FALSE(client::decode_brotli_stream(damaged));
}

}  // namespace
