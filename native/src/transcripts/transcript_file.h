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

// The usage records of the lines of `text` that hold a "usage" key; the last
// line may lack its line end.
FileReadings read_text(std::string_view text);

// Reads the file at `path` in pieces through `buffer`, which grows to hold
// the longest line.
FileReadings read_file(const std::string& path, std::vector<char>& buffer);

// The readings as one frame for the server: the frame's length, the file's
// place in the list it was given, then the readings (see the server's reader
// of them for the layout).
std::string encode_frame(uint32_t place, const FileReadings& readings);

uint32_t key_hash(std::string_view key);

}  // namespace orvex::transcripts
