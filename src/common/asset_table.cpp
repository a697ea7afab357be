/*
 * Serves a table of Brotli-compressed assets. fetch_asset finds an entry by key with
 * perfect_hash_lookup and decompresses its stored bytes. list_assets hands out keys with their
 * still-compressed bytes. content_policy_hashes joins the global policy hashes with any hashes for
 * one page. Decompression passes input and output through one decoder in 4096-byte pieces, so its
 * working buffer stays fixed whatever the output size.
 */
#include "src/common/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace client {
namespace {

constexpr std::size_t PIECE = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_brotli_stream(
    std::span<const std::uint8_t> stream) {
  // The decoder uses the default allocators; if creation fails the result is nullopt, and the
  // deleter destroys the decoder on every return.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  // Reserving the compressed size only sets a starting capacity; insert grows it as decoded pieces
  // arrive.
  out.reserve(stream.size());
  std::uint8_t piece[PIECE];
  std::size_t offset = 0;
  for (;;) {
    // Feed at most one piece of input at a time.
    std::size_t chunk = std::min(PIECE, stream.size() - offset);
    const std::uint8_t* next_in = stream.data() + offset;
    std::size_t avail_in = chunk;
    BrotliDecoderResult result;
    // Output is drained one piece at a time for as long as the decoder asks for more room, so any
    // input chunk can expand to any size.
    do {
      std::uint8_t* next_out = piece;
      std::size_t avail_out = PIECE;
      result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out,
                                             &next_out, nullptr);
      out.insert(out.end(), piece, next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Only the input the decoder took advances offset: a 4096-byte chunk with 96 bytes left over
    // advances it by 4000. An empty stream needs more input at offset 0, equal to its size, and so
    // gives nullopt.
    offset += chunk - avail_in;

    // Any bytes after a complete stream are ignored.
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // NEEDS_MORE_INPUT with nothing left: the stream was cut short.
    if (offset == stream.size()) return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> fetch_asset(const AssetTable& table,
                                                     std::string_view key) {
  const AssetEntry* row = perfect_hash_lookup(table.assets, key);
  // An unknown key gives nullopt, as does a corrupt or truncated entry.
  if (!row) return std::nullopt;
  return decode_brotli_stream(row->stored_bytes);
}

std::vector<ws::StoredAsset> list_assets(const AssetTable& table) {
  std::vector<ws::StoredAsset> listed;
  listed.reserve(table.assets.entries.size());
  // Bytes are listed as stored, still compressed.
  for (const AssetEntry& row : table.assets.entries) listed.push_back({row.key, row.stored_bytes});
  return listed;
}

std::vector<PolicyHash> content_policy_hashes(const AssetTable& table, std::string_view page_key) {
  // Global hashes come first, then the page's own; an unknown page key gives only the global ones.
  std::vector<PolicyHash> hashes(table.global_policy_hashes.begin(),
                                 table.global_policy_hashes.end());
  if (const PageHashEntry* page = perfect_hash_lookup(table.page_policy_hashes, page_key))
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  return hashes;
}

}  // namespace client
