/*
 * Tests the label glob from compile_window_pattern and the URL glob UrlPattern. A parameterised
 * suite compiles each GlobCase, checks that source() gives the pattern text back unchanged, and
 * matches it against one label. Syntax errors are checked by their exact message, which names the
 * pattern and the byte offset of the offending "[". UrlPattern treats only "*" as special, so "?"
 * and "[...]" stand for themselves.
 */
#include "platform/acl/glob_pattern.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct GlobCase {
  const char* pattern;
  const char* label;
  bool matches;
};

// Lets gtest print a failing parameter as its pattern and label.
void PrintTo(const GlobCase& c, std::ostream* os) {
  *os << '"' << c.pattern << "\" vs \"" << c.label << '"';
}

class LabelGlob : public testing::TestWithParam<GlobCase> {};

TEST_P(LabelGlob, Matches) {
  const GlobCase& c = GetParam();
  auto pattern = ws::compile_window_pattern(c.pattern);
  ASSERT_TRUE(pattern.ok()) << pattern.error().message;
  EXPECT_EQ(pattern.value().source(), c.pattern);
  EXPECT_EQ(pattern.value().matches(c.label), c.matches) << c.pattern << " vs " << c.label;
}

// Notes on the cases below. "a**b" matches "ab" because each star may match nothing. In
// "w\xC3\xA9n" the two-byte sequence is one code point, so "?" takes both bytes. A "]" first in a
// class and a "-" last in one are literal. "[!" and "[^" both negate. A lone 0xFF byte still
// matches itself literally.
INSTANTIATE_TEST_SUITE_P(Cases, LabelGlob,
                         testing::Values(
                             // "main": exactly the label main, case-sensitive, whole label.
                             GlobCase{"main", "main", true}, GlobCase{"main", "Main", false},
                             GlobCase{"main", "MAIN", false}, GlobCase{"main", "main2", false},
                             GlobCase{"main", "mainwindow", false},
                             GlobCase{"main", "xmain", false}, GlobCase{"main", "mai", false},
                             GlobCase{"main", "", false},
                             // "*" any run, empty included.
                             GlobCase{"*", "", true}, GlobCase{"*", "anything/at all", true},
                             GlobCase{"main-*", "main-", true}, GlobCase{"main-*", "main-2", true},
                             GlobCase{"main-*", "main", false},
                             GlobCase{"*-tool*", "a-b-toolbar", true},
                             GlobCase{"a*b*c", "abbbc", true}, GlobCase{"a*b*c", "acb", false},
                             GlobCase{"a**b", "ab", true},
                             // "?" exactly one character, a UTF-8 code point counting as one.
                             GlobCase{"w?n", "win", true}, GlobCase{"w?n", "wn", false},
                             GlobCase{"w?n", "wiin", false}, GlobCase{"w?n", "w\xC3\xA9n", true},
                             // Classes, ranges, negation, literal "]" and "-".
                             GlobCase{"w[0-9]", "w7", true}, GlobCase{"w[0-9]", "wa", false},
                             GlobCase{"w[!0-9]", "wa", true}, GlobCase{"w[^0-9]", "w7", false},
                             GlobCase{"[]a]", "]", true}, GlobCase{"[a-]", "-", true},
                             GlobCase{"[a-]", "b", false}, GlobCase{"[ab]x", "bx", true},
                             // Non-ASCII literals, and stray bytes that are not UTF-8.
                             GlobCase{"主窗口", "主窗口", true}, GlobCase{"主窗?", "主窗口", true},
                             GlobCase{"a\xFF", "a\xFF", true}, GlobCase{"a\xFF", "a\xFE", false}));

// "[]" is unclosed because its "]" is taken as a class member. "x[z-a]" reports position 2, the
// offset of its "[".
TEST(LabelGlob, SyntaxErrorsCarryPositionAndMessage) {
  struct {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"a[bc", "invalid pattern \"a[bc\": unclosed \"[\" at position 1"},
      {"[", "invalid pattern \"[\": unclosed \"[\" at position 0"},
      {"[]", "invalid pattern \"[]\": unclosed \"[\" at position 0"},
      {"ab[!", "invalid pattern \"ab[!\": unclosed \"[\" at position 2"},
      {"x[z-a]", "invalid pattern \"x[z-a]\": reversed range in \"[...]\" at position 2"},
  };
  for (const auto& c : cases) {
    auto pattern = ws::compile_window_pattern(c.pattern);
    ASSERT_FALSE(pattern.ok()) << c.pattern;
    EXPECT_EQ(pattern.error().message, c.expected);
  }
}

TEST(UrlGlob, StarIsTheOnlySpecialCharacter) {
  struct {
    const char* pattern;
    const char* url;
    bool matches;
  } cases[] = {
      {"https://*", "https://", true},
      {"https://*", "https://a.example/b/c?d=e#f", true},
      {"https://*", "HTTPS://a.example/", false},
      {"https://*", "http://a.example/", false},
      {"https://*.example/*", "https://a.b.example/x", true},
      {"https://*.example/*", "https://example/x", false},
      {"http://?", "http://?", true},
      {"http://?", "http://a", false},
      {"[a]", "[a]", true},
      {"[a]", "a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ws::UrlPattern(c.pattern).matches(c.url), c.matches) << c.pattern << " vs " << c.url;
}

}  // namespace
