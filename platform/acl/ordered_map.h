// Ordered maps with text keys, as the access-control tables use them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace ws {

// Keys compare bytewise as unsigned bytes, a proper prefix first: that is
// exactly std::string's ordering (char_traits<char>::lt compares unsigned).
// The map owns its keys and values.
template <class V>
using OrderedMap = std::map<std::string, V, std::less<>>;

// Adds `key` -> `value`. When the key is already present the stored value is
// replaced and the previous one handed back; the stored key stays and the
// offered one is dropped, so the map's size does not change.
template <class V>
std::optional<V> ordered_map_insert(OrderedMap<V>& map, std::string key, V value) {
  auto [it, added] = map.try_emplace(std::move(key), std::move(value));
  if (added) return std::nullopt;
  // try_emplace left `value` untouched because the key was present.
  std::optional<V> previous(std::move(it->second));
  it->second = std::move(value);
  return previous;
}

}  // namespace ws
