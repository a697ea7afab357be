// The table of web content carried inside the executable: a perfect-hash
// map from asset key ("/" + path) to a brotli stream, plus the (empty)
// content-security-policy hashes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/app_context.h"
#include "src/common/siphash.h"

namespace client {

using Displacement = std::pair<std::uint32_t, std::uint32_t>;
using ws::PolicyHash;

struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> stored_bytes;
};

struct PageHashEntry {
  std::string_view key;
  std::span<const PolicyHash> hashes;
};

// A perfect-hash map over static rows: every key lands on its own row.
template <class Entry>
struct PerfectHashMap {
  std::span<const Displacement> displacements;
  std::span<const Entry> entries;
  std::uint64_t hash_key = 0;
};

using AssetMap = PerfectHashMap<AssetEntry>;
using PageHashMap = PerfectHashMap<PageHashEntry>;

struct AssetTable {
  AssetMap assets;
  std::span<const PolicyHash> global_policy_hashes;
  PageHashMap page_policy_hashes;
};

// The three values a key hashes to: g picks the displacement pair, f1 and
// f2 place the key among the rows.
struct KeyHashes {
  std::uint32_t g, f1, f2;
};

inline KeyHashes hash_asset_key(std::string_view key, std::uint64_t hash_key) {
  std::uint8_t length[8];
  std::uint64_t n = key.size();
  for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(n >> (8 * i));
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  Hash128 h = siphash128<1, 3>(0, hash_key, {std::span<const std::uint8_t>(length), bytes});
  return KeyHashes{static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
                   static_cast<std::uint32_t>(h.h2)};
}

// The row a key would land on under displacement pair (d1, d2).
inline std::uint32_t displaced_row(const KeyHashes& h, Displacement d, std::uint32_t rows) {
  return (d.second + h.f1 * d.first + h.f2) % rows;
}

template <class Entry>
const Entry* perfect_hash_lookup(const PerfectHashMap<Entry>& map, std::string_view key) {
  if (map.displacements.empty() || map.entries.empty()) return nullptr;
  KeyHashes h = hash_asset_key(key, map.hash_key);
  auto pairs = static_cast<std::uint32_t>(map.displacements.size());
  auto rows = static_cast<std::uint32_t>(map.entries.size());
  const Entry& row = map.entries[displaced_row(h, map.displacements[h.g % pairs], rows)];
  return row.key == key ? &row : nullptr;
}

// Decodes the asset's stream into a new buffer; none for a key that is not
// in the table or a stream that is damaged or cut short.
std::optional<std::vector<std::uint8_t>> fetch_asset(const AssetTable& table, std::string_view key);

// Decodes one brotli stream in 4 KiB pieces; none when it is not complete.
std::optional<std::vector<std::uint8_t>> decode_brotli_stream(std::span<const std::uint8_t> stream);

std::vector<ws::StoredAsset> list_assets(const AssetTable& table);
std::vector<PolicyHash> content_policy_hashes(const AssetTable& table, std::string_view page_key);

// The table the build made from the page folder.
AssetTable embedded_asset_table();

}  // namespace client
