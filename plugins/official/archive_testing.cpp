/*
 * Builds byte-exact tar and gzip inputs for the archive tests. tarEntry lays out one ustar header
 * block, with its checksum, followed by the padded data. paxRecord and paxEntry wrap
 * extended-header records in an entry of type 'x'. tarEnd supplies the two closing zero blocks,
 * and gzip wraps any bytes in one gzip member through zlib.
 */
#include "plugins/official/archive_testing.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace plugins::testing {

std::string tarEntry(std::string_view path, std::string_view data, char type, unsigned mode, std::string_view prefix) {
  std::string block(512, '\0');
  // Paths longer than 100 bytes are cut here, not spilled into later fields; longer paths need
  // `prefix` or a pax record.
  std::memcpy(block.data(), path.data(), std::min<size_t>(path.size(), 100));
  std::snprintf(block.data() + 100, 8, "%07o", mode);
  std::snprintf(block.data() + 108, 8, "%07o", 0);
  std::snprintf(block.data() + 116, 8, "%07o", 0);
  std::snprintf(block.data() + 124, 12, "%011llo", static_cast<unsigned long long>(data.size()));
  std::snprintf(block.data() + 136, 12, "%011o", 0);
  block[156] = type;
  std::memcpy(block.data() + 257, "ustar\0" "00", 8);
  std::memcpy(block.data() + 345, prefix.data(), std::min<size_t>(prefix.size(), 155));
  // The checksum is summed with its own eight bytes counted as spaces. It is then written as six
  // octal digits and a NUL, and byte 155 is set back to a space.
  std::memset(block.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  std::snprintf(block.data() + 148, 8, "%06o", sum);
  block[155] = ' ';
  std::string out = block + std::string(data);
  out.append((512 - data.size() % 512) % 512, '\0');
  return out;
}

std::string paxRecord(std::string_view keyword, std::string_view value) {
  size_t body = 1 + keyword.size() + 1 + value.size() + 1;
  size_t len = body + 1;
  while (std::to_string(len).size() + body != len) len = std::to_string(len).size() + body;
  return std::to_string(len) + " " + std::string(keyword) + "=" + std::string(value) + "\n";
}

std::string paxEntry(std::string_view records) {
  return tarEntry("PaxHeader", records, 'x');
}

std::string tarEnd() { return std::string(1024, '\0'); }

std::string gzip(std::string_view data, int level) {
  z_stream z{};
  // windowBits 31 asks zlib for a gzip wrapper rather than its own zlib header.
  if (deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  std::string out;
  // A single deflate call with Z_FINISH must fit the whole result, hence the buffer sized from
  // deflateBound plus slack.
  out.resize(deflateBound(&z, data.size()) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace plugins::testing
