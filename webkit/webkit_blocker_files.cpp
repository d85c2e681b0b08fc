/*
 * Reads the blocker's compressed resources. A file of at most 2^31 bytes is read whole, then
 * inflated as raw DEFLATE, with window bits -15 and no zlib or gzip header. readText passes valid
 * UTF-8 through unchanged and repairs anything else. deflated writes the same raw format at level
 * 9.
 */
#include "webkit/webkit_blocker_files.h"

#include <zlib.h>

#include <algorithm>

#include "base/files.h"
#include "base/utf8.h"

namespace WebKitBlockerFiles {

std::optional<std::string> inflated(std::string_view compressed) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[64 * 1024];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  int rc = Z_OK;
  // zlib counts its input in 32 bits: feed it in pieces.
  size_t left = compressed.size();
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      // Input ran out before the stream's end, so rc is not Z_STREAM_END and the result is none.
      if (left == 0) break;
      // Each piece holds at most 2^30 bytes, so avail_in never overflows.
      uInt piece = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
      z.avail_in = piece;
      left -= piece;
    }
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    // Any zlib error stops the loop and makes the result none.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<std::string> read(const std::string& path) {
  auto file = velto::files::readBounded(path, size_t(1) << 31);
  if (file.status != velto::files::ReadStatus::ok) return std::nullopt;
  return inflated(file.contents);
}

std::optional<std::string> readText(const std::string& path) {
  auto bytes = read(path);
  if (!bytes) return std::nullopt;
  if (velto::utf8::isValid(*bytes)) return bytes;
  return velto::utf8::lenient(*bytes);
}

std::string deflated(std::string_view bytes) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  // deflateBound gives the worst-case size, so one Z_FINISH call produces the whole stream.
  out.resize(deflateBound(&z, static_cast<uLong>(bytes.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

}  // namespace WebKitBlockerFiles
