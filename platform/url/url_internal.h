// Pieces of the URL parser shared between its source files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/ascii.h"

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

inline constexpr EncodeSet C0_SET = make_c0_set();
inline constexpr EncodeSet FRAGMENT_SET = C0_SET.with(" \"<>`");
inline constexpr EncodeSet QUERY_SET = C0_SET.with(" \"#<>");
inline constexpr EncodeSet SPECIAL_QUERY_SET = QUERY_SET.with("'");
inline constexpr EncodeSet PATH_SET = QUERY_SET.with("?`{}");
inline constexpr EncodeSet USERINFO_SET = PATH_SET.with("/:;=@[\\]^|");

// Appends text to out, percent-encoding the bytes in set (input is valid UTF-8).
inline void append_encoded(std::string& out, std::string_view text, const EncodeSet& set) {
  size_t i = 0, n = text.size();
  while (i < n) {
    size_t run = i;
    while (run < n && !set.has(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    if (run == n) break;
    auto c = static_cast<unsigned char>(text[run]);
    const char esc[3] = {'%', text::upper_hex_digit(c >> 4), text::upper_hex_digit(c & 15)};
    out.append(esc, 3);
    i = run + 1;
  }
}

enum class HostResult { Ok, Failure };

// Domain to ASCII (UTS #46 ToASCII with the URL Standard's options): appends the
// ASCII form of domain (any bytes; ill-formed UTF-8 fails) to out, or gives false
// and leaves out as it was.
bool domain_to_ascii(std::string_view domain, std::string& out);

// Host parser: appends the serialised host of input to out. Special schemes get
// domains (IDNA, IPv4); others get opaque hosts. IPv6 in brackets for both.
HostResult parse_host(std::string_view input, bool is_special, std::string& out);

}  // namespace ws::url_detail
