#pragma once
// One transcript file's usage records, packed as the companion server keeps
// them: within the file each message keeps its best reading only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::transcripts {

// Per kept message: model index, time, input, output, cache read, cache write.
inline constexpr size_t kFields = 6;

enum class FileStatus : uint32_t {
  Read = 0,
  Unreadable = 1,
  // A line the engine must decode (see LineKind::NeedsEngine): the server
  // reads this file itself.
  NeedsEngine = 2,
};

struct FileReadings {
  FileStatus status = FileStatus::Read;
  // What was read of the file, in bytes.
  double bytes = 0;
  // Each kept message's id and request id joined by ':', "" for neither.
  std::vector<std::string> keys;
  // The distinct models, in the order the kept messages first name them.
  std::vector<std::string> models;
  std::vector<double> nums;
  // Each key's 32-bit FNV-1a hash.
  std::vector<uint32_t> hashes;
  // The time of every reading, kept or not.
  std::vector<double> times;
};

// Reads the file at `path` in pieces through `buffer`, which grows to hold
// the longest line.
FileReadings read_file(const std::string& path, std::vector<char>& buffer);

// The readings as one frame for the server, little-endian: seven 32-bit
// numbers (the length of what follows the first, the file's place in the
// list it was given, the status, the kept messages, the readings, the bytes
// of the keys and of the models), 32 bits of padding, the bytes read as a
// double, then `nums` and `times` as doubles, `hashes` as 32-bit numbers, and
// the keys and the models, each list joined by line feeds (no key or model
// read here holds one).
std::string encode_frame(uint32_t place, const FileReadings& readings);

uint32_t key_hash(std::string_view key);

}  // namespace orvex::transcripts
