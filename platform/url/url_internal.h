// Pieces of the URL parser shared between its source files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ws::url_detail {

// A percent-encode set over ASCII; every byte >= 0x80 is always encoded.
struct EncodeSet {
  uint64_t lo = 0, hi = 0;
  constexpr bool has(unsigned char c) const {
    return c >= 0x80 || (c < 64 ? (lo >> c) & 1 : (hi >> (c - 64)) & 1);
  }
  constexpr EncodeSet with(std::string_view chars) const {
    EncodeSet s = *this;
    for (unsigned char c : chars) {
      if (c < 64)
        s.lo |= uint64_t{1} << c;
      else
        s.hi |= uint64_t{1} << (c - 64);
    }
    return s;
  }
};

constexpr EncodeSet make_c0_set() {
  EncodeSet s;
  s.lo = 0xFFFFFFFFu;                 // C0 controls
  s.hi = uint64_t{1} << (0x7F - 64);  // DEL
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
  for (unsigned char c : text) {
    if (set.has(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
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
