// Runs every case of the web platform's URL test data (tests/url/data) through the parser.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "platform/url/url.h"
#include "tests/url/url_test_data.h"

namespace {

using ws::test::read_url_test_data;

// Cases knowingly left failing, by file and input, each with its reason.
struct KnownFailure {
  // Data file name, compared with the name passed to check_cases.
  const char* file;
  // Exact input text of the case; the base is not part of the match, so one entry covers that
  // input against any base.
  const char* input;
  const char* reason;
};
// Each entry must still fail when its file runs, or check_cases reports it as stale.
const KnownFailure KNOWN_FAILURES[] = {
    {"toascii.json", "1.\xD9\x8A",
     "The data expects the newer reading of the Bidi rule, under which a label of European "
     "digits may stand beside a right-to-left label. ICU 72, which the web engine links and "
     "maps hosts with, applies the rule's first condition to every label of a domain with a "
     "right-to-left label and fails \"1\"; the engine refuses the address, and so do we, "
     "since the policy must read every host as the engine does."},
};

// Runs every case of a data file through `problem_of` (empty when the case
// passes). Only the known failures may fail, and each of them must still fail.
void check_cases(const std::string& file,
                 const std::function<std::string(const nlohmann::json& test)>& problem_of) {
  int total = 0, passed = 0;
  // Keyed by input plus base, so a later case with the same input and base replaces the earlier
  // problem, and failures print in sorted order.
  std::map<std::string, std::string> failures;  // input (and base) -> what went wrong
  for (const auto& test : read_url_test_data(file)) {
    // Non-object entries are the data's comment strings and are not counted.
    if (!test.is_object()) continue;  // comments
    ++total;
    const std::string problem = problem_of(test);
    if (problem.empty()) {
      ++passed;
      continue;
    }
    std::string what = test.at("input").get<std::string>();
    // A null base means the case has none, so only a present, non-null base is shown.
    if (test.contains("base") && !test.at("base").is_null())
      what += "  [base " + test.at("base").get<std::string>() + "]";
    failures[what] = problem;
  }
  // Printed even on success, so the pass count shows in the log.
  std::printf("%s: %d of %d cases pass\n", file.c_str(), passed, total);
  // An unreadable file yields an empty list, which this catches.
  EXPECT_GT(total, 0);

  std::set<std::string> known;
  for (const KnownFailure& failure : KNOWN_FAILURES)
    if (failure.file == file) known.insert(failure.input);
  for (const auto& [what, problem] : failures) {
    // Recovers the bare input by cutting at the base marker added above, to match it against the
    // known list.
    const std::string input = what.substr(0, what.find("  [base "));
    EXPECT_TRUE(known.count(input)) << file << " case " << what << ": " << problem;
    // Erasing leaves only known failures that did not fail, reported by the loop below.
    known.erase(input);
  }
  for (const std::string& input : known)
    ADD_FAILURE() << file << ": known failure " << input << " passes now; drop it from the list";
}

std::string field_mismatch(const ws::Url& url, const nlohmann::json& want) {
  // The data's "host" field includes any port, hence host_with_port here.
  const std::pair<const char*, std::string_view> fields[] = {
      {"href", url.href()},         {"protocol", url.protocol()},   {"username", url.username()},
      {"password", url.password()}, {"host", url.host_with_port()}, {"hostname", url.hostname()},
      {"port", url.port()},         {"pathname", url.pathname()},   {"search", url.search()},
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
  check_cases("urltestdata.json", [](const nlohmann::json& test) -> std::string {
    const std::string input = test.at("input").get<std::string>();
    // Empty when the case has no base; kept here so the parsed base outlives the parse below.
    std::optional<ws::Result<ws::Url>> base;
    if (!test.at("base").is_null()) {
      base.emplace(ws::parse_url(test.at("base").get<std::string>()));
      // A base that fails is reported as the problem, not as the case's own result.
      if (!base->ok()) return "base did not parse";
    }
    auto url = base ? ws::parse_url(input, base->value()) : ws::parse_url(input);
    // A missing "failure" key means the case expects a successful parse.
    if (test.value("failure", false))
      return url.ok() ? "parsed as " + std::string(url.value().href()) + ", want failure" : "";
    if (!url.ok()) return "failed, want " + test.at("href").get<std::string>();
    return field_mismatch(url.value(), test);
  });
}

// Host cases: each input is the host of "https://{input}/x"; the output is the
// host it must read as, or null for a failure.
TEST(UrlConformance, HostToAsciiCases) {
  check_cases("toascii.json", [](const nlohmann::json& test) -> std::string {
    // Wrapping the input in a special-scheme address makes it go through domain-to-ASCII host
    // parsing.
    auto url = ws::parse_url("https://" + test.at("input").get<std::string>() + "/x");
    if (test.at("output").is_null())
      return url.ok() ? "parsed as " + std::string(url.value().href()) + ", want failure" : "";
    const std::string host = test.at("output").get<std::string>();
    if (!url.ok()) return "failed, want host " + host;
    const ws::Url& u = url.value();
    // Requiring both host forms to equal the output rules out a port, and the "/x" path and full
    // href rule out input that spilled into path, query or fragment.
    if (u.host_with_port() != host || u.hostname() != host || u.pathname() != "/x" ||
        u.href() != "https://" + host + "/x")
      return "read as " + std::string(u.href()) + ", want host " + host;
    return "";
  });
}

}  // namespace
