#include "tests/url/url_test_data.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace ws::test {
namespace {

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

}  // namespace

nlohmann::json read_url_test_data(const std::string& name) {
  const std::string path = std::string(URL_TEST_DATA_DIR) + "/" + name;
  std::ifstream file(path);
  if (!file) {
    ADD_FAILURE() << "cannot read " << path;
    return nlohmann::json::array();
  }
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  return nlohmann::json::parse(replace_lone_surrogates(text));
}

}  // namespace ws::test
