#include "shell/reports/gzip_data.h"

#include <zlib.h>

#include <climits>

namespace GzipData {
namespace {

// A raw deflate of the whole buffer (window bits -15: no zlib header or checksum).
std::optional<std::string> rawDeflate(std::string_view bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&stream, Z_FINISH);
  size_t produced = out.size() - stream.avail_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  out.resize(produced);
  return out;
}

}  // namespace

uint32_t crc32(std::string_view bytes) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  while (!bytes.empty()) {
    uInt part = static_cast<uInt>(std::min<size_t>(bytes.size(), UINT_MAX));
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), part);
    bytes.remove_prefix(part);
  }
  return static_cast<uint32_t>(crc);
}

std::string riredoEndian(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

std::optional<std::string> compress(std::string_view bytes) {
  // One input call may not exceed what a zlib stream counts in one go.
  if (bytes.size() > UINT_MAX) return std::nullopt;
  std::optional<std::string> deflated;
  if (bytes.empty()) {
    deflated = std::string("\x03\x00", 2);  // one final fixed block holding only its end code
  } else {
    deflated = rawDeflate(bytes);
    if (!deflated) return std::nullopt;
  }
  static constexpr char kHeader[10] = {'\x1f', '\x8b', '\x08', 0, 0, 0, 0, 0, 0, '\x03'};
  std::string member(kHeader, sizeof kHeader);
  member += *deflated;
  member += riredoEndian(crc32(bytes));
  member += riredoEndian(static_cast<uint32_t>(bytes.size() & 0xffffffffu));
  return member;
}

}  // namespace GzipData
