// ASCII character classes and case folding, for text whose syntax is ASCII
// (schemes, hosts, paths, file extensions). Bytes >= 0x80 belong to no class.
#pragma once

#include <string>
#include <string_view>

namespace ws::text {

constexpr bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex_digit(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The value of a hex digit, or -1 for any other byte.
constexpr int hex_digit_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (is_ascii_hex_digit(c)) return (c | 0x20) - 'a' + 10;
  return -1;
}

// The hex digit of a value 0-15, in upper case (percent-encoding) or lower
// case (IPv6 serialisation).
constexpr char upper_hex_digit(unsigned value) { return "0123456789ABCDEF"[value & 15]; }
constexpr char lower_hex_digit(unsigned value) { return "0123456789abcdef"[value & 15]; }

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lower-cases the ASCII letters of s in place; other bytes stay as they are.
inline void make_ascii_lower(std::string& s) {
  for (char& c : s) c = ascii_lower(c);
}

// Whether a equals b when ASCII letters are folded to lower case.
constexpr bool equals_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace ws::text
