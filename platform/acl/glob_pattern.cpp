#include "platform/acl/glob_pattern.h"

#include <optional>
#include <utility>

#include "platform/text/utf8.h"

namespace ws {
namespace {

// Bytes that are not valid UTF-8 decode to values above the Unicode range,
// one per byte, so they still compare only with themselves.
constexpr char32_t INVALID_BYTE_BASE = 0x110000;

// Decodes the code point at `pos` and advances `pos` past it; a byte that
// does not start a well-formed sequence is one unit of its own.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const text::DecodedCodePoint decoded = text::decode_utf8(text, pos);
  if (!decoded.well_formed) return INVALID_BYTE_BASE + static_cast<unsigned char>(text[pos++]);
  pos += decoded.length;
  return decoded.value;
}

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_code_point(text, pos));
  return out;
}

Error syntax_error(std::string_view text, std::size_t position, std::string_view what) {
  return Error{"invalid pattern \"" + std::string(text) + "\": " + std::string(what) +
               " at position " + std::to_string(position)};
}

// Glob matching with one backtrack point: the last "*" seen. Each token
// other than "*" consumes exactly one unit, so retrying the last star with
// one more unit is enough and the match stays linear in practice.
template <class Unit, class MatchOne, class IsStar>
bool glob_match(std::size_t token_count, const std::vector<Unit>& subject, IsStar is_star,
                MatchOne match_one) {
  std::size_t t = 0, s = 0;
  std::optional<std::size_t> star_token;
  std::size_t star_subject = 0;
  while (s < subject.size()) {
    if (t < token_count && is_star(t)) {
      star_token = t++;
      star_subject = s;
    } else if (t < token_count && match_one(t, subject[s])) {
      ++t;
      ++s;
    } else if (star_token) {
      t = *star_token + 1;
      s = ++star_subject;
    } else {
      return false;
    }
  }
  while (t < token_count && is_star(t)) ++t;
  return t == token_count;
}

}  // namespace

Result<GlobPattern> compile_window_pattern(std::string_view text) {
  using Token = GlobPattern::Token;
  GlobPattern pattern;
  pattern.source_ = std::string(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    Token token;
    if (c == U'*') {
      token.kind = Token::Kind::AnyRun;
      // Consecutive stars mean the same as one.
      if (!pattern.tokens_.empty() && pattern.tokens_.back().kind == Token::Kind::AnyRun) continue;
    } else if (c == U'?') {
      token.kind = Token::Kind::AnyOne;
    } else if (c == U'[') {
      token.kind = Token::Kind::Class;
      if (pos < text.size() && (text[pos] == '!' || text[pos] == '^')) {
        token.negated = true;
        ++pos;
      }
      bool closed = false;
      bool first = true;
      while (pos < text.size()) {
        const std::size_t item_start = pos;
        const char32_t low = next_code_point(text, pos);
        if (low == U']' && !first) {
          closed = true;
          break;
        }
        first = false;
        char32_t high = low;
        // "a-z" is a range unless the "-" is the last character of the class.
        if (pos + 1 < text.size() && text[pos] == '-' && text[pos + 1] != ']') {
          ++pos;
          high = next_code_point(text, pos);
          if (high < low) return syntax_error(text, item_start, "reversed range in \"[...]\"");
        }
        token.ranges.emplace_back(low, high);
      }
      if (!closed) return syntax_error(text, start, "unclosed \"[\"");
    } else {
      token.literal = c;
    }
    pattern.tokens_.push_back(std::move(token));
  }
  return pattern;
}

bool GlobPattern::matches(std::string_view label) const {
  using Kind = Token::Kind;
  const std::vector<char32_t> subject = decode(label);
  return glob_match(
      tokens_.size(), subject, [&](std::size_t t) { return tokens_[t].kind == Kind::AnyRun; },
      [&](std::size_t t, char32_t c) {
        const Token& token = tokens_[t];
        switch (token.kind) {
          case Kind::Literal:
            return token.literal == c;
          case Kind::AnyOne:
            return true;
          case Kind::Class: {
            bool in = false;
            for (const auto& [low, high] : token.ranges) in = in || (c >= low && c <= high);
            return in != token.negated;
          }
          case Kind::AnyRun:
            break;
        }
        return false;
      });
}

bool UrlPattern::matches(std::string_view url) const {
  const std::vector<char> subject(url.begin(), url.end());
  return glob_match(
      source_.size(), subject, [&](std::size_t t) { return source_[t] == '*'; },
      [&](std::size_t t, char c) { return source_[t] == c; });
}

}  // namespace ws
