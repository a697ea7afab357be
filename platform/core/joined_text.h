// Texts joined at compile time, so that a constant built from others (an
// origin from its scheme and host) does not write them a second time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace ws {

// A NUL-terminated text of N - 1 characters, fixed at compile time.
template <std::size_t N>
struct JoinedText {
  char chars[N] = {};

  constexpr const char* c_str() const { return chars; }
  constexpr std::string_view view() const { return {chars, N - 1}; }
  constexpr operator std::string_view() const { return view(); }
};

template <std::size_t... N>
constexpr JoinedText<(N + ...) - sizeof...(N) + 1> join_text(const char (&... parts)[N]) {
  JoinedText<(N + ...) - sizeof...(N) + 1> joined;
  std::size_t at = 0;
  ((std::copy_n(parts, N - 1, joined.chars + at), at += N - 1), ...);
  return joined;
}

}  // namespace ws
