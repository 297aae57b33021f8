/*
 * Turns one transcript into parallel arrays of usage figures, then into the bytes of a frame.
 * read_file passes runs of whole lines to a Collector, which searches them for the usage key,
 * parses just the lines that hold it and keeps one record per message key. finish spreads the kept
 * records over the arrays, and encode_frame packs these behind their counts. A failed read or a
 * line for the engine ends the file early, leaving a status and a byte count.
 */
#include "transcripts/transcript_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "transcripts/transcript_line.h"

namespace orvex::transcripts {
namespace {

constexpr size_t kPieceBytes = 4 * 1024 * 1024;
// The opening quote is left off, so a hit may be the tail of a longer name; region checks the byte
// before it.
constexpr std::string_view kUsageKey = "usage\"";

struct Record {
  std::string key;
  std::string model;
  double at, input, output, cache_read, cache_write;
};

// Of a message seen several times, the reading with the most output counts:
// an earlier block of a streamed reply carries a partial count. The first
// seen wins a tie.
bool better_reading(double output, double seen_output) { return output > seen_output; }

struct Collector {
  FileReadings readings;
  std::vector<Record> kept;
  std::unordered_map<std::string, size_t> kept_at;

  // False once a line needs the engine: the rest of the file is not worth reading.
  bool line(std::string_view text) {
    LineReading r;
    switch (read_line(text, r)) {
      case LineKind::None:
        return true;
      case LineKind::NeedsEngine:
        readings.status = FileStatus::NeedsEngine;
        return false;
      case LineKind::Usage:
        break;
    }
    readings.times.push_back(r.at);
    // The texts in r are views into the read buffer, which later pieces overwrite, so the record
    // takes copies. An id "a" without a request id gives the key "a:"; the key is empty only when
    // both are missing.
    Record record{
        r.id.empty() && r.request_id.empty() ? std::string() : std::string(r.id) + ":" + std::string(r.request_id),
        r.model.empty() ? std::string("unknown") : std::string(r.model),
        r.at,
        r.input,
        r.output,
        r.cache_read,
        r.cache_write};
    if (record.key.empty()) {
      // A message without a key cannot be matched: each counts.
      kept.push_back(std::move(record));
      return true;
    }
    // The index stays valid because kept only grows and a better reading replaces its record in
    // place. Outputs of 5, 90 and 90 under one key leave the second record.
    auto [place, added] = kept_at.try_emplace(record.key, kept.size());
    if (added) {
      kept.push_back(std::move(record));
    } else if (better_reading(record.output, kept[place->second].output)) {
      kept[place->second] = std::move(record);
    }
    return true;
  }

  // The lines of `region` that hold the usage key; false once one needs the engine.
  bool region(std::string_view text) {
    size_t line_floor = 0;
    size_t from = 0;
    while (from < text.size()) {
      const void* hit = ::memmem(text.data() + from, text.size() - from, kUsageKey.data(), kUsageKey.size());
      if (!hit) return true;
      size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
      if (at == 0 || text[at - 1] != '"') {
        // Only the search position moves on; line_floor stays, so a later hit in the same line
        // still finds where the line starts.
        from = at + 1;
        continue;
      }
      const void* before = ::memrchr(text.data() + line_floor, '\n', at - line_floor);
      size_t start = before ? static_cast<size_t>(static_cast<const char*>(before) - text.data()) + 1 : line_floor;
      const void* after = std::memchr(text.data() + at, '\n', text.size() - at);
      size_t stop = after ? static_cast<size_t>(static_cast<const char*>(after) - text.data()) : text.size();
      if (!line(text.substr(start, stop - start))) return false;
      // Skipping the whole line means it is parsed once, however many usage keys it holds.
      from = line_floor = stop + 1;
    }
    return true;
  }

  FileReadings finish() {
    // Readings gathered before the stop are dropped, so a partly read file never passes for a
    // complete one.
    if (readings.status != FileStatus::Read) {
      FileReadings out;
      out.status = readings.status;
      out.bytes = readings.bytes;
      return out;
    }
    // The views point at the models in kept, which the loop below leaves in place. Models a, b, a
    // get the indexes 0, 1, 0.
    std::unordered_map<std::string_view, uint32_t> model_index;
    readings.keys.reserve(kept.size());
    readings.hashes.reserve(kept.size());
    readings.nums.reserve(kept.size() * kFields);
    for (auto& r : kept) {
      auto [place, added] = model_index.try_emplace(r.model, static_cast<uint32_t>(readings.models.size()));
      if (added) readings.models.push_back(r.model);
      // The hash must be taken before the key is moved away below.
      readings.hashes.push_back(key_hash(r.key));
      for (double value : {static_cast<double>(place->second), r.at, r.input, r.output, r.cache_read, r.cache_write}) {
        readings.nums.push_back(value);
      }
      readings.keys.push_back(std::move(r.key));
    }
    return std::move(readings);
  }
};

template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

template <class T>
void put_all(std::string& out, const std::vector<T>& values) {
  out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out.push_back('\n');
    out += texts[i];
  }
  return out;
}

}  // namespace

uint32_t key_hash(std::string_view key) {
  uint32_t hash = 0x811c9dc5u;
  for (unsigned char c : key) hash = (hash ^ c) * 0x01000193u;
  return hash;
}

FileReadings read_file(const std::string& path, std::vector<char>& buffer) {
  Collector collector;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    collector.readings.status = FileStatus::Unreadable;
    return collector.finish();
  }
  if (buffer.size() < kPieceBytes) buffer.resize(kPieceBytes);
  // The buffer holds the unfinished last line of what was read so far in
  // front of each new piece.
  size_t held = 0;
  bool reading = true;
  while (reading) {
    // With no room left, read would be asked for zero bytes and its answer of 0 would look like
    // the end of the file.
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);
    ssize_t got = ::read(fd, buffer.data() + held, buffer.size() - held);
    if (got < 0) {
      if (errno == EINTR) continue;
      collector.readings.status = FileStatus::Unreadable;
      break;
    }
    if (got == 0) {
      // The last line, without its line end.
      if (held) reading = collector.region(std::string_view(buffer.data(), held));
      break;
    }
    collector.readings.bytes += static_cast<double>(got);
    size_t filled = held + static_cast<size_t>(got);
    // The held bytes contain no line feed, so searching the new piece is enough.
    const void* last = ::memrchr(buffer.data() + held, '\n', static_cast<size_t>(got));
    if (!last) {
      held = filled;
      continue;
    }
    size_t lines_end = static_cast<size_t>(static_cast<const char*>(last) - buffer.data());
    reading = collector.region(std::string_view(buffer.data(), lines_end));
    // With 10 bytes filled and the last line feed at 6, held becomes 3 and bytes 7 to 9 move to
    // the front.
    held = filled - lines_end - 1;
    std::memmove(buffer.data(), buffer.data() + lines_end + 1, held);
  }
  ::close(fd);
  return collector.finish();
}

std::string encode_frame(uint32_t place, const FileReadings& readings) {
  static_assert(std::endian::native == std::endian::little, "the frame is read as little-endian");
  std::string keys = joined(readings.keys);
  std::string models = joined(readings.models);
  std::string out;
  out.reserve(40 + readings.nums.size() * 8 + readings.times.size() * 8 + readings.hashes.size() * 4 + keys.size() +
              models.size());
  put<uint32_t>(out, 0);  // the length, set below
  put<uint32_t>(out, place);
  put<uint32_t>(out, static_cast<uint32_t>(readings.status));
  put<uint32_t>(out, static_cast<uint32_t>(readings.keys.size()));
  put<uint32_t>(out, static_cast<uint32_t>(readings.times.size()));
  put<uint32_t>(out, static_cast<uint32_t>(keys.size()));
  put<uint32_t>(out, static_cast<uint32_t>(models.size()));
  // Brings the header to 32 bytes, so the doubles start at a multiple of 8 within the frame.
  put<uint32_t>(out, 0);
  put<double>(out, readings.bytes);
  put_all(out, readings.nums);
  put_all(out, readings.times);
  put_all(out, readings.hashes);
  out += keys;
  out += models;
  // The length leaves out its own four bytes: a frame without readings is 40 bytes long and says
  // 36.
  uint32_t length = static_cast<uint32_t>(out.size() - 4);
  std::memcpy(out.data(), &length, 4);
  return out;
}

}  // namespace orvex::transcripts
