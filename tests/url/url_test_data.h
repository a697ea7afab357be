// The web platform's URL test data in tests/url/data, as the tests read it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace ws::test {

// Reads data/<name>. A file that cannot be read fails the current test and
// gives an empty list.
nlohmann::json read_url_test_data(const std::string& name);

}  // namespace ws::test
