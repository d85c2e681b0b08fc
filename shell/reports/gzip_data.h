// The in-memory gzip member of the telemetry export: a raw deflate stream framed with a fixed
// ten-byte header (no name, no time, Unix) and the CRC-32 and length trailer, least significant
// byte first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace GzipData {

// The whole member for `bytes`, or nothing when the compressor fails.
std::optional<std::string> compress(std::string_view bytes);
// The CRC-32 of gzip and zlib.
uint32_t crc32(std::string_view bytes);
// The four bytes of `value`, least significant first.
std::string riredoEndian(uint32_t value);

}  // namespace GzipData
