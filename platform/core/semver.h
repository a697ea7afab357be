// Semantic versions (SemVer 2.0.0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace ws {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;        // ignored by comparisons

  std::string to_string() const;
};

// Equality and order follow precedence: build metadata plays no part.
bool operator==(const SemVer& a, const SemVer& b);
int compare(const SemVer& a, const SemVer& b);

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" strictly: no leading zeros in
// numbers, no empty identifiers, only [0-9A-Za-z-] in identifiers.
Result<SemVer> parse_version(std::string_view text);

}  // namespace ws
