// Builds zip archives byte by byte for tests and fuzz seeds, so every field can be made wrong on
// purpose.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velto_import::testing {

// Each item becomes a local header followed by its stored bytes, plus a central-directory record
// that is collected separately; build() appends all the directory records after the last local
// record, then the end record and the tail.
struct ZipBuilder {
  struct Item {
    std::string name;
    std::string data;
    bool deflate = false;
    // A method of 0xFFFF means "choose from deflate": 8 when deflate is set, 0 otherwise. madeBy
    // is written only into the central record.
    uint16_t flags = 0, madeBy = 20, method = 0xFFFF;
    uint32_t external = 0;
    // A value of -1 in declaredSize or declaredCompressed keeps the real size. These overrides
    // reach only the central record, so the local header always carries the true sizes.
    // offsetShift is added to the local-header offset stored in the directory.
    int64_t declaredSize = -1, declaredCompressed = -1, offsetShift = 0;
    // XORed into the CRC of the uncompressed data and written into both records; 0 keeps the CRC
    // correct.
    uint32_t crcFlip = 0;
  };
  std::vector<Item> items;
  std::string tail;  // after the end record (a comment)
  // A value of -1 keeps the computed value. totalOverride replaces only the total entry count (the
  // per-disk count stays items.size()), and offsetOverride replaces the directory's start offset.
  int64_t totalOverride = -1, offsetOverride = -1;

  // Appends the low `bytes` bytes of v, least significant first, and drops any higher bits; for
  // example v=0x12345 with bytes=2 gives 0x45 0x23.
  static void le(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  // Window bits of -15 give raw deflate with no zlib header or trailer, which is the form zip
  // method 8 stores. The output is sized from deflateBound so that one Z_FINISH call can finish,
  // then trimmed to total_out.
  static std::string rawDeflate(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }
  std::shared_ptr<const std::vector<uint8_t>> build() const {
    std::string out, directory;
    for (const Item& item : items) {
      std::string stored = item.deflate ? rawDeflate(item.data) : item.data;
      uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(item.data.data()),
                                                  static_cast<uInt>(item.data.size()))) ^ item.crcFlip;
      uint16_t method = item.method != 0xFFFF ? item.method : (item.deflate ? 8 : 0);
      // This item's local-header offset, recorded before writing so the central record can point
      // back to it.
      int64_t local = static_cast<int64_t>(out.size());
      le(out, 0x04034B50, 4);
      // Version needed is 20, and the four zero bytes are the modification time and date.
      le(out, 20, 2), le(out, item.flags, 2), le(out, method, 2), le(out, 0, 4), le(out, crc, 4);
      le(out, stored.size(), 4), le(out, item.data.size(), 4), le(out, item.name.size(), 2), le(out, 0, 2);
      out += item.name + stored;
      le(directory, 0x02014B50, 4);
      le(directory, item.madeBy, 2), le(directory, 20, 2), le(directory, item.flags, 2), le(directory, method, 2);
      le(directory, 0, 4), le(directory, crc, 4);
      le(directory, item.declaredCompressed >= 0 ? item.declaredCompressed : stored.size(), 4);
      le(directory, item.declaredSize >= 0 ? item.declaredSize : item.data.size(), 4);
      // Extra-field length, comment length, then four zero bytes covering the disk-start number
      // and the internal attributes.
      le(directory, item.name.size(), 2), le(directory, 0, 2), le(directory, 0, 2), le(directory, 0, 4);
      le(directory, item.external, 4), le(directory, local + item.offsetShift, 4);
      directory += item.name;
    }
    // The directory starts right after the last local record; this is the offset the end record
    // carries unless overridden.
    int64_t offset = static_cast<int64_t>(out.size());
    out += directory;
    // The four zero bytes are both disk numbers.
    le(out, 0x06054B50, 4), le(out, 0, 4), le(out, items.size(), 2);
    le(out, totalOverride >= 0 ? totalOverride : items.size(), 2);
    le(out, directory.size(), 4), le(out, offsetOverride >= 0 ? offsetOverride : offset, 4);
    // The comment length keeps only the low 16 bits of the tail size.
    le(out, tail.size(), 2);
    out += tail;
    return std::make_shared<std::vector<uint8_t>>(out.begin(), out.end());
  }
};

}  // namespace velto_import::testing
