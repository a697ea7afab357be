// The package version: SemVer 2.0.0 parsing, printing and precedence.
#include "platform/core/semver.h"

#include <gtest/gtest.h>

namespace {

// Each text must parse and print back unchanged, so hyphen-only pre-release identifiers, numeric
// build identifiers with leading zeros and the largest major that fits in 64 unsigned bits
// (18446744073709551615) all survive a round trip.
TEST(SemVer, AcceptsWhatTheGrammarAllowsAndPrintsItBack) {
  for (const char* text :
       {"1.0.0", "0.0.0", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
        "1.0.0-x.7.z.92", "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
        "1.0.0+001", "18446744073709551615.0.0"}) {
    auto v = ws::parse_version(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v.value().to_string(), text);
  }
  // The fields of a plain release are checked apart from printing, so a parser that only kept the
  // text could not pass.
  auto v = ws::parse_version("1.0.0").value();
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 0u);
  EXPECT_EQ(v.patch, 0u);
  EXPECT_TRUE(v.pre_release.empty() && v.build.empty());
}

// Leading zeros in numeric parts or numeric pre-release identifiers, empty identifiers, blanks
// around the text, a "v" prefix, non-ASCII letters and a major one past 18446744073709551615 are
// all refused.
TEST(SemVer, RejectsWhatItMust) {
  for (const char* text :
       {"",           "1",      "1.0",      "1.0.0.0",    "01.0.0",
        "1.00.0",     "1.0.00", "v1.0.0",   " 1.0.0",     "1.0.0 ",
        "1.0.0-",     "1.0.0+", "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b",
        "1.0.0+a..b", "-1.0.0", "1.-0.0",   "a.b.c",      "18446744073709551616.0.0",
        "1.0.0-é"}) {
    auto v = ws::parse_version(text);
    EXPECT_FALSE(v) << text;
    if (!v) {
      // Every refusal must name "version" in its message; the check runs only when parsing failed,
      // so a wrongly accepted text fails just the line above.
      EXPECT_NE(v.error().message.find("version"), std::string::npos) << text;
    }
  }
}

// Numeric identifiers compare as numbers (beta.2 below beta.11), a shorter run of identifiers
// sorts first, and any pre-release sorts below its release.
TEST(SemVer, PrecedenceFollowsTheStandard) {
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                             "1.1.0",       "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = ws::parse_version(ascending[i]).value();
    auto b = ws::parse_version(ascending[i + 1]).value();
    // Each neighbouring pair is checked both ways, so compare must change sign when its arguments
    // swap.
    EXPECT_LT(ws::compare(a, b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(ws::compare(b, a), 0);
  }
  // Build metadata plays no part in equality.
  EXPECT_EQ(ws::parse_version("1.0.0+build.1").value(), ws::parse_version("1.0.0").value());
}

}  // namespace
