// Host parsing: domains (through IDNA), IPv4 and IPv6 addresses, opaque hosts.
#include <array>
#include <string>

#include "platform/text/ascii.h"
#include "platform/text/percent_decode.h"
#include "platform/url/url_internal.h"

namespace ws::url_detail {
namespace {

using text::hex_digit_value;
using text::is_ascii_digit;
using text::is_ascii_hex_digit;

// Bit sets of the host code points the standard forbids (ASCII; bytes of
// non-ASCII text never match).
constexpr EncodeSet FORBIDDEN_HOST =
    EncodeSet{}.with(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
// Domains also refuse '%', the other C0 controls and DEL. parse_host checks this set only on the
// ASCII text that domain_to_ascii produces, while opaque hosts are checked against FORBIDDEN_HOST
// alone.
constexpr EncodeSet FORBIDDEN_DOMAIN = FORBIDDEN_HOST.with("%").with(std::string_view(
    "\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17"
    "\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f"));

bool is_forbidden_host_char(unsigned char c) { return FORBIDDEN_HOST.has(c); }

// ---- IPv6 ----

using Ipv6 = std::array<uint16_t, 8>;

// Fills eight 16-bit pieces from text without brackets. compress is the piece index where a "::"
// begins, and pieces parsed after it are moved to the end of the array once parsing stops. For
// "::1", compress is 1 and address[1] = 1; one swap then moves the 1 into address[7].
bool parse_ipv6(std::string_view in, Ipv6& address) {
  address.fill(0);
  size_t n = in.size(), p = 0;
  int piece = 0, compress = -1;
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  // A leading ':' is accepted only as the first half of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Each piece takes at most four hex digits. A fifth digit is then neither '.', ':' nor the
    // end, so it fails in the final else branch.
    while (length < 4 && at(p) != -1 && is_ascii_hex_digit(at(p))) {
      value = value * 16 + hex_digit_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      // Rewinds over the digits just read so they are reread as the first decimal part of an
      // embedded IPv4 address. That address needs two free pieces, so piece may be at most 6.
      p -= length;
      if (piece > 6) return false;
      int seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return false;
        }
        if (at(p) == -1 || !is_ascii_digit(at(p))) return false;
        while (at(p) != -1 && is_ascii_digit(at(p))) {
          int digit = at(p) - '0';
          if (v4 == -1)
            v4 = digit;
          else if (v4 == 0)
            return false;
          else
            v4 = v4 * 10 + digit;
          if (v4 > 255) return false;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return false;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ':' must be followed by another piece, so a trailing lone ':' fails.
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // For "1::2", piece ends at 3 and compress is 2. One swap moves the 2 from address[2] to
    // address[7], giving 1:0:0:0:0:0:0:2.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

void serialize_ipv6(const Ipv6& a, std::string& out) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // The strict '>' keeps the first of two equally long runs. Because best starts at 1, a lone
    // zero piece is printed as "0" rather than compressed.
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  out += '[';
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    // For [1,0,0,0,0,0,0,2], "1:" is already written, so a single ':' here makes "1::"; the zeros
    // are then skipped and "2" follows, giving "[1::2]". At index 0 no colon precedes, so both are
    // written.
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[4];
    int len = 0;
    unsigned v = a[i];
    // Hex digits come out least significant first and are written in reverse. Leading zeros never
    // appear, so 0x00ab prints "ab".
    do {
      buf[len++] = text::lower_hex_digit(v);
      v >>= 4;
    } while (v);
    while (len) out += buf[--len];
    if (i != 7) out += ':';
  }
  out += ']';
}

// ---- IPv4 ----

// Parses one dotted part: decimal, 0x hex or 0 octal. Values past 2^32 saturate.
bool parse_ipv4_number(std::string_view in, uint64_t& value) {
  if (in.empty()) return false;
  int radix = 10;
  // (c | 0x20) accepts both 'x' and 'X'. An empty rest after the prefix yields 0, so "0x" alone is
  // the number zero.
  if (in.size() >= 2 && in[0] == '0' && (in[1] | 0x20) == 'x') {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  value = 0;
  for (unsigned char c : in) {
    int d;
    if (radix == 16 && is_ascii_hex_digit(c))
      d = hex_digit_value(c);
    else if (is_ascii_digit(c) && c - '0' < radix)
      d = c - '0';
    else
      return false;
    value = value * radix + d;
    // Capping at 2^40 keeps value * radix within 64 bits, while a capped value still exceeds every
    // limit parse_ipv4 accepts.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return true;
}

// Decides whether a host must be parsed as IPv4. After dropping one trailing dot, the last label
// must be all digits or parse as an IPv4 number: "a.0x1F" qualifies, "a.b" does not.
bool ends_in_a_number(std::string_view in) {
  if (!in.empty() && in.back() == '.') in.remove_suffix(1);
  size_t dot = in.rfind('.');
  std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (unsigned char c : last) digits = digits && is_ascii_digit(c);
  // All-digit labels count even when they are invalid octal, such as "09", so parse_ipv4 then
  // rejects the whole host.
  if (digits) return true;
  uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

bool parse_ipv4(std::string_view in, uint32_t& address) {
  if (!in.empty() && in.back() == '.') in.remove_suffix(1);
  uint64_t numbers[4];
  int count = 0;
  size_t start = 0;
  while (true) {
    size_t dot = in.find('.', start);
    std::string_view part = in.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (count == 4) return false;
    if (!parse_ipv4_number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (int i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return false;
  if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count)))) return false;
  uint64_t v = numbers[count - 1];
  for (int i = 0; i + 1 < count; ++i) v += numbers[i] << (8 * (3 - i));
  address = static_cast<uint32_t>(v);
  return true;
}

void serialize_ipv4(uint32_t a, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((a >> (8 * i)) & 255);
    if (i) out += '.';
  }
}

bool parse_opaque_host(std::string_view in, std::string& out) {
  for (unsigned char c : in)
    if (is_forbidden_host_char(c)) return false;
  append_encoded(out, in, C0_SET);
  return true;
}

}  // namespace

// Appends the serialised host to out, and every failure returns with out at its length on entry.
// Bracketed text is parsed as IPv6, and non-special schemes get an opaque host. Special schemes go
// through percent-decoding, domain_to_ascii, the forbidden check and, when the last label is
// numeric, IPv4 parsing.
HostResult parse_host(std::string_view input, bool is_special, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    // The size check rejects "[" alone, whose first and last character are the same byte.
    if (input.size() < 2 || input.back() != ']') return HostResult::Failure;
    Ipv6 address;
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return HostResult::Failure;
    serialize_ipv6(address, out);
    return HostResult::Ok;
  }
  if (!is_special) return parse_opaque_host(input, out) ? HostResult::Ok : HostResult::Failure;

  // Percent-decode first; most hosts have no '%' and skip the copy.
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = text::percent_decode(input);
    domain = decoded;
  }

  size_t start = out.size();
  if (!domain_to_ascii(domain, out)) {
    out.resize(start);
    return HostResult::Failure;
  }
  // The mapped domain is checked where it lies in out, so it is never copied.
  std::string_view ascii = std::string_view(out).substr(start);
  bool bad = ascii.empty();
  for (unsigned char c : ascii) bad |= FORBIDDEN_DOMAIN.has(c) || c >= 0x80;
  if (bad) {
    out.resize(start);
    return HostResult::Failure;
  }
  if (ends_in_a_number(ascii)) {
    uint32_t address;
    bool ok = parse_ipv4(ascii, address);
    out.resize(start);
    if (!ok) return HostResult::Failure;
    serialize_ipv4(address, out);
  }
  return HostResult::Ok;
}

}  // namespace ws::url_detail
