// Runs every case of the web platform's URL test data through the parser.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/url/url.h"

namespace {

// Inputs knowingly left failing, each with its reason. Keep it empty if possible.
const std::map<std::string, std::string> kKnownFailures = {};

// Pages hand the parser well-formed text: a lone surrogate in a script string
// reaches it as U+FFFD. The test data spells such strings with lone \u escapes,
// which the JSON reader refuses, so they are rewritten the same way first.
std::string replace_lone_surrogates(const std::string& json) {
  auto surrogate_at = [&](size_t i) -> int {  // 1 high, 2 low, 0 neither
    if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return 0;
    const unsigned v = std::stoul(json.substr(i + 2, 4), nullptr, 16);
    return v >= 0xD800 && v <= 0xDBFF ? 1 : (v >= 0xDC00 && v <= 0xDFFF ? 2 : 0);
  };
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size();) {
    if (json[i] != '\\') {
      out += json[i++];
      continue;
    }
    const int kind = surrogate_at(i);
    if (kind == 1 && surrogate_at(i + 6) == 2) {
      out.append(json, i, 12);
      i += 12;
    } else if (kind != 0) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(json, i, 2);  // any other escape, "\\\\" included
      i += 2;
    }
  }
  return out;
}

std::string field_mismatch(const ws::Url& url, const nlohmann::json& want) {
  const std::pair<const char*, std::string_view> fields[] = {
      {"href", url.href()},         {"protocol", url.protocol()}, {"username", url.username()},
      {"password", url.password()}, {"host", url.host()},         {"hostname", url.hostname()},
      {"port", url.port()},         {"pathname", url.pathname()}, {"search", url.search()},
      {"hash", url.hash()},
  };
  std::string out;
  for (const auto& [name, got] : fields) {
    const std::string expected = want.at(name).get<std::string>();
    if (got != expected)
      out += std::string(name) + ": got \"" + std::string(got) + "\" want \"" + expected + "\"; ";
  }
  return out;
}

TEST(UrlConformance, WebPlatformTestData) {
  std::ifstream file(URL_TEST_DATA);
  ASSERT_TRUE(file) << "cannot read " << URL_TEST_DATA;
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  const auto data = nlohmann::json::parse(replace_lone_surrogates(text));

  int total = 0, passed = 0;
  std::map<std::string, std::string> failures;  // input -> what went wrong
  for (const auto& test : data) {
    if (!test.is_object()) continue;  // comments
    ++total;
    const std::string input = test.at("input").get<std::string>();
    const bool want_failure = test.value("failure", false);
    std::string problem;

    std::optional<ws::Result<ws::Url>> base;
    if (!test.at("base").is_null()) {
      base.emplace(ws::parse_url(test.at("base").get<std::string>()));
      if (!base->ok()) problem = "base did not parse";
    }
    if (problem.empty()) {
      auto url = base ? ws::parse_url(input, base->value()) : ws::parse_url(input);
      if (want_failure) {
        if (url.ok()) problem = "parsed as " + std::string(url.value().href()) + ", want failure";
      } else if (!url.ok()) {
        problem = "failed, want " + test.at("href").get<std::string>();
      } else {
        problem = field_mismatch(url.value(), test);
      }
    }
    if (problem.empty()) {
      ++passed;
    } else {
      failures[input + (base ? "  [base " + test.at("base").get<std::string>() + "]" : "")] =
          problem;
    }
  }
  std::printf("URL conformance: %d of %d cases pass\n", passed, total);

  for (const auto& [what, problem] : failures) {
    const std::string input = what.substr(0, what.find("  [base "));
    EXPECT_TRUE(kKnownFailures.count(input)) << "case " << what << ": " << problem;
  }
  EXPECT_GT(total, 500);
}

}  // namespace
