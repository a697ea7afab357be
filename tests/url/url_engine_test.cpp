// Our parser against the web engine's own: a corpus of addresses is read by
// JavaScript's URL in a real WebKitGTK view (engine_url_reader, on an X server
// of the test's own) and by ws::parse_url, and every href and host must agree.
// The navigation policy judges the host we read; the engine loads the host it
// reads, so the two must be the same for every address.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/utf8.h"
#include "platform/url/url.h"
#include "tests/gtk/desktop_fixture.h"
#include "tests/url/url_test_data.h"

namespace {

using ws::test::Child;
using ws::test::Desktop;
using ws::test::TempDir;

struct Address {
  std::string input;
  std::optional<std::string> base = std::nullopt;
};

// ---- the corpus ----

std::vector<Address> web_platform_addresses() {
  std::vector<Address> out;
  for (const auto& test : ws::test::read_url_test_data("urltestdata.json")) {
    if (!test.is_object()) continue;
    Address address{test.at("input").get<std::string>(), std::nullopt};
    if (!test.at("base").is_null()) address.base = test.at("base").get<std::string>();
    out.push_back(std::move(address));
  }
  for (const auto& test : ws::test::read_url_test_data("toascii.json"))
    if (test.is_object()) out.push_back({"https://" + test.at("input").get<std::string>() + "/x"});
  return out;
}

// Text as a page's script holds it: ill-formed UTF-8 replaced by U+FFFD, as
// the web decodes it (our parser does the same with such bytes).
std::string as_script_text(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const ws::text::DecodedCodePoint decoded = ws::text::decode_utf8(bytes, i);
    if (decoded.well_formed)
      out.append(bytes.substr(i, decoded.length));
    else
      out += ws::text::REPLACEMENT_CHARACTER_UTF8;
    i += decoded.length;
  }
  return out;
}

// The fuzzer's seed inputs, alone and against the bases it parses them with.
std::vector<Address> fuzz_seed_addresses() {
  const char* bases[] = {
      "https://user:pw@cdn.orvane.com:8443/api/wxapi/view/index.php?a=1#top",
      "file:///C:/Users/x/file.txt",
      "sc://host/a/b/c?q",
      "about:blank",
  };
  std::vector<Address> out;
  for (const auto& entry : std::filesystem::directory_iterator(FUZZ_SEED_DIR)) {
    const std::string seed = as_script_text(ws::test::read_file(entry.path().string()));
    out.push_back({seed});
    for (const char* base : bases) out.push_back({seed, base});
  }
  return out;
}

// Labels of every kind the host step meets.
const std::vector<std::string> LABELS = {
    // ASCII, and characters UTS #46 maps, keeps or refuses.
    "a", "Orvane", "EXAMPLE", "bücher", "MÜNCHEN", "例え", "пример", "ＡＢ", "Ⅻ", "ﬀ",
    "\u212A" /* Kelvin */, "İ", "≠", "☃", "💩", "\uFFFD", "\u2488" /* maps to "1." */,
    // The deviation characters, which transitional processing would change.
    "ß", "ς", "a\u200Db", "a\u200Cb", "ශ්\u200Dරී",
    // Ignored characters: a soft hyphen, a byte order mark.
    "a\u00ADb", "\u00AD", "\uFEFFa",
    // Direction: right-to-left labels, mixed ones, digits, a leading combining mark.
    "ي", "אב", "يa", "١٢", "\u0301a",
    // Hyphens in every position.
    "x†--", "ab--c", "-x", "x-", "-†", "†-", "--",
    // Punycode, valid and broken, in both cases and with non-ASCII after the prefix.
    "xn--zca", "XN--ZCA", "xn--mnchen-3ya", "xn--55qx5d", "xn--a", "xn--", "xn---",
    "xn--1ug" /* a ZWJ */, "xn--zn7c" /* U+FFFD */, "xn--a-yoc", "xn--mhb", "xn--ls8h", "xn--tesla",
    "xn--tešla", "xn--abcß",
    // Long labels.
    std::string(63, 'a'), std::string(64, 'b'), std::string(62, 'c') + "ü", std::string(200, 'd'),
    // Numbers.
    "1", "09", "0x10", "255", "4294967296", "１",
    // Percent-encoded bytes: letters, UTF-8 whole and cut off, a dot, NUL, nonsense.
    "%41", "%C3%BC", "%C3", "%FF", "%00", "%zz", "%EF%BC%A1", "a%2Eb",
    // Code points the host parser forbids, and some it allows.
    "a b", "a<b", "a^b", "a|b", "a%b", "a\177b", "*", "_", "~"};

// Every kind of full stop that separates labels, written out and percent-encoded.
const std::vector<std::string> DOTS = {".", "。", "．", "｡", "%2E", "%2e", "%E3%80%82"};

// IPv4 and IPv6 forms, valid and not, and hosts that look like them.
const std::vector<std::string> ADDRESS_HOSTS = {
    // IPv4, in every notation, and names that end in a number.
    "1.2.3.4", "1.2.3.4.", "1.2.3.4..", "1.2.3.4.5", "1.2.3", "1.2", "1", "0", "0x7f.1",
    "0X7F.0.0.1", "0177.0.0.01", "2130706433", "4294967295", "4294967296", "0xffffffff",
    "0x100000000", "256.0.0.1", "1.256", "1.2.65536", "1.2.3.09", "1.2.3.0x", "0x", "00", "08",
    "1.2.3.4x", "x.1.2.3.4", "1.2.3.4.xn--zca", "999999999999999999999", "0..0x300",
    "１．２．３．４", "1。2。3。4", "%31.%32.%33.%34", "127.0.0.1%2E",
    // IPv6, compressed, with IPv4 parts, broken.
    "[::1]", "[::]", "[0:0:0:0:0:0:0:0]", "[1:2:3:4:5:6:7:8]", "[1:2:3:4:5:6:7:8:9]",
    "[1:0:0:2:0:0:0:3]", "[1:0:0:0:2:0:0:3]", "[FEDC:BA98:7654:3210:FEDC:BA98:7654:3210]",
    "[::ffff:1.2.3.4]", "[::1.2.3.4]", "[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:7:1.2.3.4]",
    "[::ffff:192.168.0.256]", "[::1.2.3]", "[::1.2.3.4.5]", "[::01.2.3.4]", "[::0x1.2.3.4]",
    "[1::2::3]", "[:1]", "[1:]", "[1::]", "[::1:]", "[12345::]", "[0x1::]", "[::1%25eth0]", "[::1",
    "::1]", "[]", "[１::]", "[::1].x"};

std::string join(const std::vector<std::string>& labels, const std::vector<std::string>& dots) {
  std::string out = labels[0];
  for (size_t i = 1; i < labels.size(); ++i) out += dots[i - 1] + labels[i];
  return out;
}

// Hosts made of the labels: each alone, with a leading and a trailing full
// stop of each kind, every pair with every kind of full stop, and a fixed
// pseudo-random choice of longer names.
std::vector<std::string> generated_hosts() {
  std::vector<std::string> out;
  for (const auto& label : LABELS) {
    out.push_back(label);
    for (const auto& dot : DOTS) {
      out.push_back(label + dot);
      out.push_back(dot + label);
    }
  }
  for (const auto& first : LABELS)
    for (const auto& second : LABELS)
      for (const auto& dot : DOTS) out.push_back(first + dot + second);
  uint32_t state = 12345;
  auto next = [&](size_t n) {  // a small linear congruential generator
    state = state * 1103515245u + 12345u;
    return static_cast<size_t>((state >> 8) % n);
  };
  for (int i = 0; i < 4000; ++i) {
    const size_t count = 3 + next(4);
    std::vector<std::string> labels, dots;
    for (size_t k = 0; k < count; ++k) {
      labels.push_back(LABELS[next(LABELS.size())]);
      dots.push_back(DOTS[next(DOTS.size())]);
    }
    out.push_back(join(labels, dots));
  }
  // Long names: 253 bytes and more, ending in an ASCII or a non-ASCII label.
  for (size_t length : {250, 400})
    for (const char* last : {"com", "xn--zca", "ß", "ي"}) {
      std::string name;
      while (name.size() < length) name += std::string(49, 'n') + ".";
      out.push_back(name + last);
    }
  return out;
}

std::vector<Address> generated_addresses() {
  std::vector<Address> out;
  for (const auto& host : generated_hosts()) out.push_back({"https://" + host + "/x"});
  // The forms that matter most also in the other places a host appears.
  std::vector<std::string> hosts = ADDRESS_HOSTS;
  for (const auto& label : LABELS) hosts.push_back(label + ".example");
  for (const auto& host : hosts) {
    out.push_back({"https://" + host + "/x"});
    out.push_back({"http://u:p@" + host + ":8080/p?q#f"});
    out.push_back({"wss://" + host});
    out.push_back({"ftp://" + host + ":21/"});
    out.push_back({"file://" + host + "/p"});
    out.push_back({"sc://" + host + "/p"});  // a non-special scheme: an opaque host
    out.push_back({"//" + host + "/x", "https://base.example/a/b"});
    out.push_back({"https:" + host, "https://base.example/a/b"});
  }
  return out;
}

// ---- reading it with the engine ----

// [href, host], or null for an address the engine refuses.
nlohmann::json read_with_engine(const std::vector<Address>& corpus) {
  nlohmann::json pairs = nlohmann::json::array();
  for (const auto& address : corpus)
    pairs.push_back({address.input, address.base ? nlohmann::json(*address.base) : nullptr});

  Desktop& desktop = Desktop::get();
  TempDir dir;
  ws::test::write_file(dir.file("corpus.json"), pairs.dump());
  Child reader({ENGINE_URL_READER, dir.file("corpus.json"), dir.file("results.json")},
               ws::test::test_app_environment(desktop, dir), dir.file("reader.log"));
  const auto exit_code = reader.wait_exit(120000);
  if (exit_code != 0) {
    ADD_FAILURE() << "the engine's reader failed: " << ws::test::read_file(dir.file("reader.log"));
    return nullptr;
  }
  return nlohmann::json::parse(ws::test::read_file(dir.file("results.json")));
}

nlohmann::json read_with_ours(const Address& address) {
  auto url = [&]() -> ws::Result<ws::Url> {
    if (!address.base) return ws::parse_url(address.input);
    auto base = ws::parse_url(*address.base);
    if (!base) return base;
    return ws::parse_url(address.input, base.value());
  }();
  if (!url) return nullptr;
  return {url.value().href(), url.value().host_with_port()};
}

std::string describe(const Address& address) {
  nlohmann::json text = address.input;
  return text.dump() + (address.base ? " against " + nlohmann::json(*address.base).dump() : "");
}

// ---- where the engine departs from the URL Standard ----
// We read these addresses as the standard (and the web platform's test data)
// does. Each departure is recognised by an edit of the address that the
// engine reads as we read the edited one, so only that one difference passes.

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

struct Departure {
  const char* what;
  bool (*explains)(const Address& address, const nlohmann::json& ours,
                   const nlohmann::json& engine);
};

const Departure ENGINE_DEPARTURES[] = {
    {"The engine percent-encodes \"^\" in paths; the standard's path percent-encode set "
     "keeps it as it is.",
     [](const Address& address, const nlohmann::json& ours, const nlohmann::json& engine) {
       if (!ours.is_array() || !engine.is_array()) return false;
       const std::string href = ours[0].get<std::string>();
       const size_t path_end = std::min(href.find('?'), href.find('#'));
       const std::string encoded = replace_all(href.substr(0, path_end), "^", "%5E") +
                                   (path_end == std::string::npos ? "" : href.substr(path_end));
       return address.input.find('^') != std::string::npos &&
              engine == nlohmann::json{encoded, ours[1]};
     }},
    {"The engine reads an IPv6 address that ends in one \":\" after its pieces (\"[::1:]\") "
     "as if the colon were not there; the standard's IPv6 parser fails it.",
     [](const Address& address, const nlohmann::json& ours, const nlohmann::json& engine) {
       return ours.is_null() && address.input.find(":]") != std::string::npos &&
              engine == read_with_ours({replace_all(address.input, ":]", "]"), address.base});
     }},
    {"Against a base of a non-special scheme, the engine reads a backslash among the first two "
     "characters of a relative reference as a slash (so \"\\\\x\" names the host x); the "
     "standard does that for special schemes only and keeps the backslash as a path character.",
     [](const Address& address, const nlohmann::json&, const nlohmann::json& engine) {
       if (!address.base) return false;
       const auto base = ws::parse_url(*address.base);
       if (!base || base.value().is_special()) return false;
       std::string edited = address.input;
       for (size_t i = 0; i < 2 && i < edited.size() && (edited[i] == '/' || edited[i] == '\\');
            ++i)
         edited[i] = '/';
       return edited != address.input && engine == read_with_ours({edited, address.base});
     }},
};

TEST(UrlEngine, HrefAndHostAsTheEngineReadsThem) {
  std::vector<Address> corpus = web_platform_addresses();
  for (auto part : {fuzz_seed_addresses(), generated_addresses()})
    corpus.insert(corpus.end(), part.begin(), part.end());
  const nlohmann::json engine = read_with_engine(corpus);
  ASSERT_TRUE(engine.is_array());
  ASSERT_EQ(engine.size(), corpus.size());

  std::map<const Departure*, int> departures_seen;
  int differences = 0, departures = 0, refused = 0;
  for (size_t i = 0; i < corpus.size(); ++i) {
    const nlohmann::json ours = read_with_ours(corpus[i]);
    if (ours == engine[i]) {
      refused += ours.is_null();
      continue;
    }
    const Departure* departure = nullptr;
    for (const Departure& known : ENGINE_DEPARTURES)
      if (known.explains(corpus[i], ours, engine[i])) departure = &known;
    if (departure) {
      ++departures_seen[departure];
      ++departures;
      continue;
    }
    if (++differences <= 100)
      ADD_FAILURE() << describe(corpus[i]) << ": engine " << engine[i].dump() << ", ours "
                    << ours.dump();
  }
  EXPECT_EQ(differences, 0) << "addresses read otherwise than the engine reads them";
  // A departure that no address shows any more is stale: drop it from the list.
  for (const Departure& departure : ENGINE_DEPARTURES)
    EXPECT_GT(departures_seen[&departure], 0) << "no longer seen: " << departure.what;
  std::printf("engine comparison: %zu addresses (%d refused by both), %d on listed departures\n",
              corpus.size(), refused, departures);
}

}  // namespace
