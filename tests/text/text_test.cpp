// The text helpers the URL parser, the access tables and the asset resolver share.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/text/ascii.h"
#include "platform/text/percent_decode.h"
#include "platform/text/utf8.h"

namespace {

using namespace std::string_view_literals;

// Each sequence decodes to one code point, or to U+FFFD over the bytes one
// U+FFFD replaces when the web decodes UTF-8 (the maximal subpart).
TEST(Utf8, DecodesOneCodePointOrTheMaximalIllFormedSubpart) {
  const struct {
    std::string_view bytes;
    char32_t value;
    std::size_t length;
    bool well_formed;
  } cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF0\x9F\x92\xA9", 0x1F4A9, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xEF\xBF\xBD", 0xFFFD, 3, true},       // U+FFFD itself is well formed
      {"\x80", 0xFFFD, 1, false},              // a stray continuation byte
      {"\xC0\xAF", 0xFFFD, 1, false},          // overlong lead bytes never start a sequence
      {"\xE0\x80\xAF", 0xFFFD, 1, false},      // overlong: second byte out of range
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // a surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // past U+10FFFF
      {"\xF5\x80", 0xFFFD, 1, false},
      {"\xE2\x82", 0xFFFD, 2, false},   // cut off at the end
      {"\xE2\x82x", 0xFFFD, 2, false},  // cut off by an ASCII byte
      {"\xF0\x9F\x92", 0xFFFD, 3, false},
      {"\xC3", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    const ws::text::DecodedCodePoint got = ws::text::decode_utf8(c.bytes, 0);
    EXPECT_EQ(got.value, c.value) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got.well_formed, c.well_formed) << testing::PrintToString(c.bytes);
  }
  // Decoding starts where it is asked to.
  EXPECT_EQ(ws::text::decode_utf8("a\xC3\xA9", 1).value, 0xE9u);
}

TEST(PercentDecode, DecodesTwoHexDigitsAndKeepsEverythingElse) {
  const struct {
    std::string_view text, decoded;
  } cases[] = {
      {"a%20b", "a b"}, {"%41%4a%4A", "AJJ"}, {"%C3%A9", "\xC3\xA9"}, {"%00", "\0"sv},
      {"%FF", "\xFF"},  {"%", "%"},           {"%4", "%4"},           {"%zz%4g", "%zz%4g"},
      {"100%", "100%"}, {"%%41", "%A"},       {"%2541", "%41"},  // one pass only
  };
  for (const auto& c : cases) EXPECT_EQ(ws::text::percent_decode(c.text), c.decoded) << c.text;
}

TEST(Ascii, FoldsOnlyAsciiLetters) {
  std::string text = "Orvane.COM/\xC3\x89-_[]";
  ws::text::make_ascii_lower(text);
  EXPECT_EQ(text, "orvane.com/\xC3\x89-_[]");
  EXPECT_TRUE(ws::text::equals_ascii_folded("CDN.Orvane.com", "cdn.orvane.COM"));
  EXPECT_FALSE(ws::text::equals_ascii_folded("orvane.com", "orvane.co"));
  EXPECT_FALSE(ws::text::equals_ascii_folded("[", "{"));  // 0x5B and 0x7B differ by 0x20
  EXPECT_EQ(ws::text::hex_digit_value('f'), 15);
  EXPECT_EQ(ws::text::hex_digit_value('G'), -1);
  EXPECT_EQ(ws::text::hex_digit_value('/'), -1);
}

}  // namespace
