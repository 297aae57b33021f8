/*
 * Turns a request path into file bytes: the path is cut down to its key, the key is
 * binary-searched in the sorted table, and the entry's Brotli stream is unpacked into a new
 * buffer. Nothing is cached, so each lookup decompresses again.
 */
#include "asset_table.h"

#include <algorithm>

#include <brotli/decode.h>

namespace orvex {

namespace {

const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
  auto entries = table.entries;
  auto found = std::lower_bound(entries.begin(), entries.end(), key,
                                [](const AssetEntry& entry, std::string_view wanted) { return entry.key < wanted; });
  // For an absent key the search stops at the next larger key or at the end, so both are ruled
  // out.
  if (found == entries.end() || found->key != key) return nullptr;
  return &*found;
}

// Decompresses one stream into a buffer that starts at the stored size and
// grows as the decoder asks for room.
std::optional<std::vector<uint8_t>> decompress(std::span<const uint8_t> stored) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) return std::nullopt;
  // Zero doubled stays zero, so the floor of 64 keeps the buffer able to grow.
  std::vector<uint8_t> out(std::max<size_t>(stored.size(), 64));
  size_t available_in = stored.size();
  const uint8_t* next_in = stored.data();
  size_t written = 0;
  BrotliDecoderResult result;
  for (;;) {
    // Worked out afresh each round, since resize may move the buffer. A 100-byte stream holding
    // 250 bytes takes sizes 100, 200, 400, then is cut to 250.
    size_t available_out = out.size() - written;
    uint8_t* next_out = out.data() + written;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
    out.resize(out.size() * 2);
  }
  BrotliDecoderDestroyInstance(decoder);
  // A truncated stream asks for more input; bytes after the stream's end are
  // not part of it either.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

}  // namespace

std::string_view asset_key_of(std::string_view request_path) {
  // With neither character present, find_first_of gives npos and the whole path is kept.
  return request_path.substr(0, request_path.find_first_of("?#"));
}

std::optional<std::vector<uint8_t>> asset_lookup(const AssetTable& table, std::string_view request_path) {
  const AssetEntry* entry = find_entry(table, asset_key_of(request_path));
  if (!entry) return std::nullopt;
  return decompress(entry->stored);
}

void for_each_asset(const AssetTable& table,
                    const std::function<void(std::string_view key, const std::vector<uint8_t>& bytes)>& visit) {
  for (const AssetEntry& entry : table.entries) {
    if (auto bytes = decompress(entry.stored)) visit(entry.key, *bytes);
  }
}

}  // namespace orvex
