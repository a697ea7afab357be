/*
 * Tests OrderedMap and ordered_map_insert. Inserting a new key returns an empty optional.
 * Inserting a present key replaces the value, keeps the stored key and returns the old value. Keys
 * are walked in unsigned bytewise order, so a key comes before every longer key it prefixes.
 */
#include "platform/acl/ordered_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Collects the keys in the map's iteration order.
std::vector<std::string> keys_of(const ws::OrderedMap<int>& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

TEST(OrderedMap, WalksKeysBytewiseWithPrefixesFirst) {
  ws::OrderedMap<int> map;
  // E.g. "Z" (0x5A) sorts before "allow-emit" (0x61). "set_as_window_menu" sorts before
  // "set_as_windows_menu" because '_' (0x5F) is less than 's' (0x73).
  for (std::string key : {"deny-emit", "allow-emit-to", "core:app", "allow-emit", "core",
                          "set_as_windows_menu", "set_as_window_menu", "\xC3\xA9", "z", "Z"})
    EXPECT_FALSE(ws::ordered_map_insert(map, key, 0).has_value());
  // Bytes compare unsigned: 0xC3 sorts after every ASCII byte.
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"Z", "allow-emit", "allow-emit-to", "core",
                                                    "core:app", "deny-emit", "set_as_window_menu",
                                                    "set_as_windows_menu", "z", "\xC3\xA9"}));
}

TEST(OrderedMap, InsertOfPresentKeyReplacesAndHandsBackTheOldValue) {
  ws::OrderedMap<std::unique_ptr<std::string>> map;
  EXPECT_FALSE(ws::ordered_map_insert(map, "key", std::make_unique<std::string>("first")));
  // Keeps the address of the stored key to show that a second insert reuses the same entry.
  const std::string* stored_key = &map.begin()->first;

  // The replaced value is moved out to the caller rather than destroyed.
  auto previous = ws::ordered_map_insert(map, "key", std::make_unique<std::string>("second"));
  ASSERT_TRUE(previous.has_value());
  EXPECT_EQ(**previous, "first");
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(*map.at("key"), "second");
  EXPECT_EQ(&map.begin()->first, stored_key);  // the stored key stays
}

}  // namespace
