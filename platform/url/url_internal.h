// Pieces of the URL parser shared between its source files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ws::url_detail {

// A percent-encode set (or any set of bytes): a table indexed by byte, so a test
// is one load. Percent-encode sets always hold every byte >= 0x80.
struct EncodeSet {
  std::array<bool, 256> bits{};
  constexpr bool has(unsigned char c) const { return bits[c]; }
  constexpr EncodeSet with(std::string_view chars) const {
    EncodeSet s = *this;
    for (unsigned char c : chars) s.bits[c] = true;
    return s;
  }
};

constexpr EncodeSet make_c0_set() {
  EncodeSet s;
  for (int c = 0; c < 256; ++c) s.bits[c] = c < 0x20 || c >= 0x7F;
  return s;
}

inline constexpr EncodeSet kC0Set = make_c0_set();
inline constexpr EncodeSet kFragmentSet = kC0Set.with(" \"<>`");
inline constexpr EncodeSet kQuerySet = kC0Set.with(" \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr EncodeSet kPathSet = kQuerySet.with("?`{}");
inline constexpr EncodeSet kUserinfoSet = kPathSet.with("/:;=@[\\]^|");

// Appends text to out, percent-encoding the bytes in set (input is valid UTF-8).
inline void append_encoded(std::string& out, std::string_view text, const EncodeSet& set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t i = 0, n = text.size();
  while (i < n) {
    size_t run = i;
    while (run < n && !set.has(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    if (run == n) break;
    auto c = static_cast<unsigned char>(text[run]);
    const char esc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out.append(esc, 3);
    i = run + 1;
  }
}

inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline int hex_value(unsigned char c) {
  return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

enum class HostResult { ok, failure };

// Host parser: appends the serialised host of input to out. Special schemes get
// domains (IDNA, IPv4); others get opaque hosts. IPv6 in brackets for both.
HostResult parse_host(std::string_view input, bool is_special, std::string& out);

}  // namespace ws::url_detail
