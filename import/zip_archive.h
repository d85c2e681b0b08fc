// A cursor over immutable bytes that reads little-endian integers and runs of bytes and never
// reads past the end, and a zip reader for archives other programs made: the central directory
// is checked against the caller's limits before anything is inflated (entry count, entry and
// total size, compression ratio, overlapping entries); ZIP64 is refused; encrypted entries,
// symbolic links and names that could leave a folder are dropped; every extracted entry is
// inflated in one call into a buffer of its declared size and its CRC-32 checked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velto_import {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  template <typename T>
  std::optional<T> integer() {
    if (bytes_.size() - cursor_ < sizeof(T)) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(bytes_[cursor_ + i]) << (8 * i);
    cursor_ += sizeof(T);
    return static_cast<T>(v);
  }
  std::optional<std::span<const uint8_t>> bytes(int64_t count);
  bool skip(int64_t count);
  size_t cursor() const { return cursor_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t cursor_ = 0;
};

class ZipArchive {
 public:
  struct Limits {
    int64_t entries, entrySize, expanded, ratio, ratioFloor;
  };
  // The Safari export reader's limits.
  static constexpr Limits kExportLimits{10000, 1073741824, 4294967296, 200, 4194304};

  struct Entry {
    std::string name;
    uint16_t method = 0;
    int64_t compressedSize = 0, size = 0, localHeaderOffset = 0;
    uint32_t crc = 0;
    int64_t dataOffset = 0;
  };

  // Throws ImportError.
  ZipArchive(std::shared_ptr<const std::vector<uint8_t>> data, Limits limits);
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<uint8_t> extract(const Entry& entry) const;

  static bool isSafeName(std::string_view name);
  static int64_t dataOffset(std::span<const uint8_t> data, int64_t local);
  static std::vector<uint8_t> inflated(std::span<const uint8_t> raw, int64_t size, const std::string& name);

 private:
  std::shared_ptr<const std::vector<uint8_t>> data_;
  std::vector<Entry> entries_;
  Limits limits_;
};

}  // namespace velto_import
