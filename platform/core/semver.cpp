/*
 * Parses, prints and orders semantic versions. parse_version cuts the build metadata off at the
 * first '+', then the pre-release at the first '-' of what is left, and requires exactly three
 * dot-separated numbers in the rest. compare orders by the three numbers, then by pre-release
 * identifiers through compare_identifier. Build metadata is kept and printed by to_string but
 * plays no part in compare or equality.
 */
#include "platform/core/semver.h"

#include <charconv>

namespace ws {
namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// An empty string is not numeric.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// A numeric part: digits only, no leading zero unless it is "0", fits 64 bits.
bool parse_number(std::string_view s, std::uint64_t& out) {
  // "0" passes, "007" fails. from_chars reports out-of-range for "18446744073709551616" (2^64), so
  // numbers above 64 bits are refused rather than wrapped.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Always returns at least one part. Empty input gives one empty part, and "a..b" gives "a", "",
// "b", so callers catch empty pieces by checking each part. When no separator is left, substr
// clamps the npos length to the rest of the string.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// On failure, `out` may already hold the identifiers accepted before the bad one. parse_version
// discards the whole value in that case.
bool parse_identifiers(std::string_view s, bool numeric_rule, std::vector<std::string>& out) {
  for (std::string_view id : split(s, '.')) {
    if (id.empty()) return false;
    for (char c : id)
      if (!is_identifier_char(c)) return false;
    // Pre-release numbers must not carry leading zeros; build metadata may.
    if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
    // Only reached once every character and the leading-zero rule have passed.
    out.emplace_back(id);
  }
  return true;
}

// Numeric identifiers never carry leading zeros, so a longer one is larger: "9" < "10". At equal
// length, character order is numeric order.
int compare_identifier(const std::string& a, const std::string& b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  // "1" sorts before "alpha".
  if (an != bn) return an ? -1 : 1;  // numeric identifiers sort first
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

Result<SemVer> parse_version(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  std::string_view build, pre;
  // Build metadata is cut off first, so "1.0.0+a-b" keeps "a-b" whole as its build and has no
  // pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    if (!parse_identifiers(build, false, v.build))
      return Error{"invalid build metadata in version \"" + std::string(text) + "\""};
  }
  // Only the first '-' splits: "1.0.0-rc-1" has the single pre-release identifier "rc-1".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (!parse_identifiers(pre, true, v.pre_release))
      return Error{"invalid pre-release in version \"" + std::string(text) + "\""};
  }
  auto numbers = split(core, '.');
  // "1.2" has two parts and is refused, as is "1.02.0" for its leading zero.
  if (numbers.size() != 3 || !parse_number(numbers[0], v.major) ||
      !parse_number(numbers[1], v.minor) || !parse_number(numbers[2], v.patch))
    return Error{"invalid version \"" + std::string(text) + "\": expected MAJOR.MINOR.PATCH"};
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) s += (i ? "." : "-") + pre_release[i];
  for (std::size_t i = 0; i < build.size(); ++i) s += (i ? "." : "+") + build[i];
  return s;
}

int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A version with a pre-release sorts before the same version without one.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i)
    if (int c = compare_identifier(a.pre_release[i], b.pre_release[i])) return c;
  // When one list is a prefix of the other, the shorter sorts first: "1.0.0-alpha" <
  // "1.0.0-alpha.1".
  if (a.pre_release.size() != b.pre_release.size())
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
  return 0;
}

// "1.0.0+a" == "1.0.0+b".
bool operator==(const SemVer& a, const SemVer& b) { return compare(a, b) == 0; }

}  // namespace ws
