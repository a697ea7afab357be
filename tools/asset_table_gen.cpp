// Build step: turns every file of a page folder into a row of the embedded
// asset table ("/" + its path -> one brotli stream) and writes the table as
// C++ source, with a perfect hash chosen by hash-and-displace.
//
//   asset_table_gen <page-folder> <output.cpp> [--function NAME]
//                   [--fill FILE]... [--value NAME=VALUE]...
//
// Files are embedded byte for byte. Only the files named with --fill (paths
// inside the folder) have their "@NAME@" placeholders replaced, and only for
// the names given with --value. The function name lets tests build tables of
// their own beside the real one.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "src/common/asset_table.h"
#include "tools/page_folder.h"

namespace fs = std::filesystem;

namespace {

struct Row {
  std::string key;
  std::vector<std::uint8_t> stored;
};

std::vector<std::uint8_t> compress(const std::string& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

struct Layout {
  std::uint64_t hash_key = 0;
  std::vector<client::Displacement> displacements;
  std::vector<std::size_t> row_of_key;  // final row of each input key
};

// Hash-and-displace: keys fall into buckets by g; the largest buckets pick
// the first displacement pair under which all their keys land on free rows.
bool try_layout(const std::vector<std::string>& keys, std::uint64_t hash_key, Layout& layout) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  const std::uint32_t buckets = std::max<std::uint32_t>(1, (n + 3) / 4);
  std::vector<client::KeyHashes> hashes;
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    hashes.push_back(client::hash_asset_key(keys[i], hash_key));
    members[hashes.back().g % buckets].push_back(i);
  }
  std::vector<std::uint32_t> order(buckets);
  for (std::uint32_t b = 0; b < buckets; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](auto a, auto b) { return members[a].size() > members[b].size(); });

  layout.hash_key = hash_key;
  layout.displacements.assign(buckets, {0, 0});
  layout.row_of_key.assign(keys.size(), 0);
  std::vector<bool> taken(n, false);
  for (std::uint32_t b : order) {
    if (members[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        std::vector<std::uint32_t> rows;
        for (std::size_t k : members[b]) {
          std::uint32_t row = client::displaced_row(hashes[k], {d1, d2}, n);
          if (taken[row] || std::find(rows.begin(), rows.end(), row) != rows.end()) break;
          rows.push_back(row);
        }
        if (rows.size() != members[b].size()) continue;
        for (std::size_t i = 0; i < rows.size(); ++i) {
          taken[rows[i]] = true;
          layout.row_of_key[members[b][i]] = rows[i];
        }
        layout.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return false;
  }
  return true;
}

Layout choose_layout(const std::vector<std::string>& keys) {
  std::uint64_t seed = 0xe207de9eb6020399ULL;
  std::uint64_t hash_key = seed;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    Layout layout;
    if (try_layout(keys, hash_key, layout)) return layout;
    hash_key = splitmix64(seed);
  }
  throw std::runtime_error("no perfect hash found");
}

void emit_bytes(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 20 == 0 ? "\n    " : " ") << static_cast<unsigned>(bytes[i]) << ",";
  }
}

std::string quoted(const std::string& text) {
  std::string s = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

struct Arguments {
  fs::path folder;
  std::string output;
  std::string function_name = "embedded_asset_table";
  std::set<std::string> filled_files;
  asset_build::PlaceholderValues values;
};

bool is_placeholder_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::optional<Arguments> parse_arguments(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) return std::nullopt;  // options come with their values
  Arguments args;
  args.folder = argv[1];
  args.output = argv[2];
  for (int i = 3; i < argc; i += 2) {
    const std::string_view option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--function") {
      args.function_name = value;
    } else if (option == "--fill") {
      args.filled_files.insert(value);
    } else if (option == "--value") {
      const auto equals = value.find('=');
      if (equals == std::string::npos || !is_placeholder_name(value.substr(0, equals)))
        return std::nullopt;
      args.values[value.substr(0, equals)] = value.substr(equals + 1);
    } else {
      return std::nullopt;
    }
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = parse_arguments(argc, argv);
  if (!args) {
    std::cerr << "usage: asset_table_gen <page-folder> <output.cpp> [--function NAME]\n"
                 "                       [--fill FILE]... [--value NAME=VALUE]...\n";
    return 2;
  }
  const std::string& function_name = args->function_name;
  std::vector<Row> rows;
  try {
    for (auto& file : asset_build::read_page_folder(args->folder, args->filled_files, args->values))
      rows.push_back({file.key, compress(file.bytes)});

    std::vector<std::string> keys;
    for (auto& r : rows) keys.push_back(r.key);
    Layout layout = rows.empty() ? Layout{0xe207de9eb6020399ULL, {}, {}} : choose_layout(keys);

    std::vector<const Row*> placed(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) placed[layout.row_of_key[i]] = &rows[i];

    std::ostringstream out;
    out << "// Generated by asset_table_gen from the page folder; do not edit.\n"
        << "#include \"src/common/asset_table.h\"\n\nnamespace client {\nnamespace {\n\n";
    for (std::size_t i = 0; i < placed.size(); ++i) {
      out << "const std::uint8_t stored_" << i << "[] = {";
      emit_bytes(out, placed[i]->stored);
      out << "\n};\n\n";
    }
    // An empty folder gives an empty map (C++ has no zero-length arrays).
    const bool empty = rows.empty();
    if (!empty) {
      out << "const AssetEntry asset_rows[] = {\n";
      for (std::size_t i = 0; i < placed.size(); ++i)
        out << "    {" << quoted(placed[i]->key) << ", stored_" << i << "},\n";
      out << "};\n\nconst Displacement asset_displacements[] = {\n";
      for (auto [d1, d2] : layout.displacements) out << "    {" << d1 << "u, " << d2 << "u},\n";
      out << "};\n\n";
    }
    out << "}  // namespace\n\n"
        << "AssetTable " << function_name << "() {\n"
        << "  constexpr std::uint64_t hash_key = 0x" << std::hex << layout.hash_key << std::dec
        << "ULL;\n"
        << "  return AssetTable{\n"
        << (empty ? "      AssetMap{{}, {}, hash_key},\n"
                  : "      AssetMap{asset_displacements, asset_rows, hash_key},\n")
        << "      {},\n"
        << "      PageHashMap{{}, {}, hash_key},\n"
        << "  };\n}\n\n}  // namespace client\n";

    std::string text = out.str();
    std::ofstream file(args->output, std::ios::binary);
    file << text;
    if (!file) throw std::runtime_error("cannot write " + args->output);
  } catch (const std::exception& e) {
    std::cerr << "asset_table_gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
