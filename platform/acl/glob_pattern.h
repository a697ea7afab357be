// Label globs for window and web-view patterns, and the simpler URL globs of
// remote origins and URL scopes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace ws {

// A compiled label glob. Dialect: "*" any run of characters (empty too), "?"
// exactly one character, "[...]" one character from a class ("[!...]" or
// "[^...]" negates it, "a-z" is a range, a "]" right after the opening
// bracket or its negation is literal, a "-" first or last is literal); every
// other character stands for itself. Characters are UTF-8 code points;
// matching is case-sensitive and covers the whole label.
class GlobPattern {
 public:
  const std::string& source() const { return source_; }
  bool matches(std::string_view label) const;

  struct Token;  // one element of the compiled form

 private:
  friend Result<GlobPattern> compile_window_pattern(std::string_view text);
  std::string source_;
  std::vector<Token> tokens_;
};

struct GlobPattern::Token {
  enum class Kind { Literal, AnyOne, AnyRun, Class };
  Kind kind = Kind::Literal;
  char32_t literal = 0;                               // Literal
  bool negated = false;                               // Class
  std::vector<std::pair<char32_t, char32_t>> ranges;  // Class, inclusive
};

// Compiles a window or web-view label pattern. On a syntax error the error's
// message names the byte position in `text` and what is wrong, e.g.
// "invalid pattern \"a[bc\": unclosed \"[\" at position 1".
Result<GlobPattern> compile_window_pattern(std::string_view text);

// A URL glob: "*" stands for any run of bytes ("/" and the empty run
// included); every other byte stands for itself, case-sensitively. Matches
// the whole address. Every text is a valid pattern.
class UrlPattern {
 public:
  explicit UrlPattern(std::string text) : source_(std::move(text)) {}
  const std::string& source() const { return source_; }
  bool matches(std::string_view url) const;

 private:
  std::string source_;
};

}  // namespace ws
