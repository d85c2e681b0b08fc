/*
 * Reads zip archives held in a shared in-memory buffer. The constructor finds the
 * end-of-central-directory record, walks every directory record, drops entries it won't serve, and
 * checks the rest against Limits and against each other before anything is inflated. extract later
 * re-checks one Entry, copies or inflates its bytes and verifies the CRC-32. Every header field
 * goes through ByteReader, whose reads fail instead of running off the end. Failures are
 * ImportErrors: unreadable for damaged bytes, unsupported for limits, ZIP64 and unknown methods.
 */
#include "import/zip_archive.h"

#include <zlib.h>

#include <algorithm>

#include "base/utf8.h"
#include "import/import_result.h"

namespace velto_import {

std::optional<std::span<const uint8_t>> ByteReader::bytes(int64_t count) {
  // The cursor never passes the end, so size minus cursor can't wrap; a negative count, or one
  // larger than what remains, fails and leaves the cursor where it was.
  if (count < 0 || static_cast<uint64_t>(count) > bytes_.size() - cursor_) return std::nullopt;
  auto out = bytes_.subspan(cursor_, static_cast<size_t>(count));
  cursor_ += static_cast<size_t>(count);
  return out;
}

// A skip that would pass the end returns false and moves nothing.
bool ByteReader::skip(int64_t count) { return bytes(count).has_value(); }

namespace {
// Whole mebibytes, rounded down: 1073741824 bytes give "1024", and 1500 bytes give "0".
std::string megabytes(int64_t bytes) { return std::to_string(bytes / 1048576); }

// Flag bit 0x0800 says the name is UTF-8; otherwise each byte is taken as Latin-1. An invalid
// UTF-8 name comes back empty, which isSafeName then refuses.
std::string decodeName(std::span<const uint8_t> raw, bool utf8) {
  if (utf8) {
    // Valid UTF-8 only; anything else is refused as an empty name.
    if (!velto::utf8::isValid(raw)) return {};
    return std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
  }
  return velto::utf8::fromLatin1(raw);
}
}  // namespace

bool ZipArchive::isSafeName(std::string_view name) {
  // Refuses empty and absolute names, backslashes, NUL bytes and any ".." component. Empty
  // components and names that merely begin with "..", as in "a//b" and "ok/..x", pass.
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    // The component runs from start to the next slash, or to the end of the name for the last one.
    std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

int64_t ZipArchive::dataOffset(std::span<const uint8_t> data, int64_t local) {
  // The local file header is 30 fixed bytes, all of which must lie inside the buffer.
  if (local < 0 || static_cast<uint64_t>(local) + 30 > data.size())
    throw ImportError::unreadable("Damaged zip entry");
  ByteReader r(data.subspan(static_cast<size_t>(local), 30));
  // Signature "PK\3\4"; the 22 bytes skipped after it bring the reader to the name and extra field
  // lengths at offset 26.
  if (r.integer<uint32_t>() != 0x04034B50u) throw ImportError::unreadable("Damaged zip entry");
  r.skip(22);
  uint16_t nameLength = *r.integer<uint16_t>(), extraLength = *r.integer<uint16_t>();
  // The data starts after the local header's own name and extra field, whose lengths can differ
  // from the directory record's; for example, a header at 0 with a one-byte name and no extra
  // field gives 31.
  return local + 30 + nameLength + extraLength;
}

ZipArchive::ZipArchive(std::shared_ptr<const std::vector<uint8_t>> data, Limits limits)
    : data_(std::move(data)), limits_(limits) {
  std::span<const uint8_t> bytes(*data_);
  const int64_t length = static_cast<int64_t>(bytes.size());
  // 22 bytes is the end record without a comment, the smallest archive.
  if (length < 22) throw ImportError::unreadable("Not a zip file");
  int64_t end = -1;
  // The end record is searched backwards from the last place it fits, over at most a 65535-byte
  // comment (65535 + 22 = 65557), so the last signature wins.
  for (int64_t p = length - 22; p >= std::max<int64_t>(0, length - 65557); --p) {
    if (bytes[p] == 0x50 && bytes[p + 1] == 0x4B && bytes[p + 2] == 0x05 && bytes[p + 3] == 0x06) {
      end = p;
      break;
    }
  }
  if (end < 0) throw ImportError::unreadable("Not a zip file");
  ByteReader record(bytes.subspan(static_cast<size_t>(end)));
  // Skips the signature, the two disk numbers and this disk's entry count, leaving the total
  // count, the directory size and the directory's offset.
  record.skip(10);
  auto total = record.integer<uint16_t>();
  auto directorySize = record.integer<uint32_t>();
  auto offset = record.integer<uint32_t>();
  if (!total || !directorySize || !offset) throw ImportError::unreadable("Damaged zip file");
  // 0xFFFF and 0xFFFFFFFF are the markers that send readers to ZIP64 records, which aren't read.
  if (*total == 0xFFFF || *offset == 0xFFFFFFFFu) throw ImportError::unsupported("ZIP64 archives aren't supported");
  if (*total > limits_.entries)
    throw ImportError::unsupported("The zip file has more than " + std::to_string(limits_.entries) + " entries");

  struct Span {
    int64_t start, end;
  };
  std::vector<Span> spans;
  int64_t cursor = *offset, sum = 0;
  // Each directory record is 46 fixed bytes plus its name, extra field and comment; the next
  // record is found by adding all four.
  for (int i = 0; i < *total; ++i) {
    // A count larger than the real directory runs into bytes that fail this bounds check or the
    // signature check below.
    if (cursor + 46 > length) throw ImportError::unreadable("Damaged zip directory");
    ByteReader r(bytes.subspan(static_cast<size_t>(cursor), 46));
    if (r.integer<uint32_t>() != 0x02014B50u) throw ImportError::unreadable("Damaged zip directory");
    uint16_t madeBy = *r.integer<uint16_t>();
    r.skip(2);
    uint16_t flags = *r.integer<uint16_t>();
    Entry entry;
    entry.method = *r.integer<uint16_t>();
    // Skips the modification time and date; the first skip passed the version needed to extract.
    r.skip(4);
    entry.crc = *r.integer<uint32_t>();
    entry.compressedSize = *r.integer<uint32_t>();
    entry.size = *r.integer<uint32_t>();
    uint16_t n = *r.integer<uint16_t>(), e = *r.integer<uint16_t>(), c = *r.integer<uint16_t>();
    // Skips the starting disk and the internal attributes.
    r.skip(4);
    uint32_t external = *r.integer<uint32_t>();
    entry.localHeaderOffset = *r.integer<uint32_t>();
    if (cursor + 46 + n > length) throw ImportError::unreadable("Damaged zip directory");
    entry.name = decodeName(bytes.subspan(static_cast<size_t>(cursor + 46), n), flags & 0x0800);
    // The extra field and comment aren't bounds-checked here; a cursor pushed past the end fails
    // the next record's check.
    cursor += 46 + n + e + c;

    bool encrypted = flags & 1;
    // A Unix host (upper byte of version made by is 3) keeps the file mode in the top 16 bits of
    // the external attributes, and type 0xA is a symbolic link.
    bool symlink = (madeBy >> 8) == 3 && (external >> 28) == 0xA;
    // Dropped entries count toward no limit and take no part in the overlap check.
    if (encrypted || symlink || !isSafeName(entry.name)) continue;

    const std::string over = entry.name + " in the zip file is over " + megabytes(limits_.entrySize) + " MB";
    if (limits_.entrySize < entry.size) throw ImportError::unsupported(over);
    // The ratio is only checked from ratioFloor bytes up, and a compressed size of 0 counts as 1.
    // With the export limits, 4194304 bytes from 20000 give 209, over 200, and are refused.
    if (entry.size >= limits_.ratioFloor && entry.size / std::max<int64_t>(entry.compressedSize, 1) > limits_.ratio)
      throw ImportError::unsupported(entry.name + " in the zip file unpacks to more than " +
                                     std::to_string(limits_.ratio) + " times its size");
    // A stored entry's bytes are its content, so its two sizes must match.
    if (entry.method == 0 && entry.compressedSize != entry.size) throw ImportError::unreadable("Damaged zip entry");
    if (limits_.entrySize < entry.compressedSize) throw ImportError::unsupported(over);
    // The running total counts only entries kept so far; with a 1500-byte limit, two 800-byte
    // entries reach 1600 and fail on the second.
    sum += entry.size;
    if (sum > limits_.expanded)
      throw ImportError::unsupported("The zip file unpacks to more than " + megabytes(limits_.expanded) + " MB");
    entry.dataOffset = dataOffset(bytes, entry.localHeaderOffset);
    // The entry's data must end inside the buffer.
    if (entry.dataOffset + entry.compressedSize > length) throw ImportError::unreadable("Damaged zip entry");
    // Each span runs from the local header to the end of the entry's data.
    spans.push_back({entry.localHeaderOffset, entry.dataOffset + entry.compressedSize});
    entries_.push_back(std::move(entry));
  }
  // After sorting by start, a first overlap between neighbours throws, so passing every neighbour
  // check means no two spans overlap.
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].start < spans[i - 1].end) throw ImportError::unreadable("Damaged zip file: its entries overlap");
  }
}

std::vector<uint8_t> ZipArchive::inflated(std::span<const uint8_t> raw, int64_t size, const std::string& name) {
  // zlib counts in 32 bits; a stream it can't count is refused rather than cut short.
  if (size < 0 || static_cast<uint64_t>(size) >= 0xFFFFFFFFull || raw.size() >= 0xFFFFFFFFull)
    throw ImportError::unreadable("Couldn't inflate " + name);
  std::vector<uint8_t> out(static_cast<size_t>(size) + 1, 0);
  z_stream z{};
  // Window bits of -15 read a raw deflate stream with no zlib header, as zip entries hold.
  if (inflateInit2(&z, -15) != Z_OK) throw ImportError::unreadable("Couldn't inflate " + name);
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  // The spare byte proves the length: output of exactly size bytes leaves one byte free. Declaring
  // 99 for 100 bytes fills the spare byte, declaring 101 leaves two, and both are refused, as is
  // input left over after the stream's end.
  bool ok = rc == Z_STREAM_END && z.avail_in == 0 && z.avail_out == 1;
  inflateEnd(&z);
  if (!ok) throw ImportError::unreadable("Couldn't inflate " + name);
  // Drops the spare byte, leaving exactly size bytes.
  out.pop_back();
  return out;
}

std::vector<uint8_t> ZipArchive::extract(const Entry& entry) const {
  // Repeats the constructor's size and ratio limits, because the Entry is the caller's argument.
  if (limits_.entrySize < entry.size ||
      (entry.size >= limits_.ratioFloor && entry.size / std::max<int64_t>(entry.compressedSize, 1) > limits_.ratio))
    throw ImportError::unsupported(entry.name + " in the zip file is too large");
  const int64_t length = static_cast<int64_t>(data_->size());
  // The data's bounds are checked again before a span is taken over the buffer.
  if (entry.dataOffset < 0 || entry.compressedSize < 0 || entry.dataOffset + entry.compressedSize > length)
    throw ImportError::unreadable("Damaged zip entry");
  std::span<const uint8_t> raw(data_->data() + entry.dataOffset, static_cast<size_t>(entry.compressedSize));
  std::vector<uint8_t> out;
  if (entry.method == 8) {
    out = inflated(raw, entry.size, entry.name);
  } else if (entry.method == 0) {
    out.assign(raw.begin(), raw.end());
  } else {
    throw ImportError::unsupported("Unsupported zip compression method " + std::to_string(entry.method));
  }
  // crc32 with no buffer gives zlib's starting value; the CRC of the extracted bytes must equal
  // the directory's.
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data(), static_cast<uInt>(out.size()));
  if (static_cast<uint32_t>(crc) != entry.crc) throw ImportError::unreadable(entry.name + " is damaged");
  return out;
}

}  // namespace velto_import
