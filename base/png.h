// PNG writing: 8-bit RGBA or grey pixels in memory to the bytes of a PNG file, with no extra
// chunks (no text, time or colour profile), so the same pixels always give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velto::png {

enum class Pixels {
  grey,  // one byte per pixel
  rgba,  // four bytes per pixel, red first, alpha not premultiplied
};

// `stride` is the byte distance between the starts of two rows (0: width times the pixel size).
// Nothing when the size is empty or too large, or the encoder fails.
std::optional<std::string> encode(const uint8_t* pixels, uint32_t width, uint32_t height, Pixels kind,
                                  size_t stride = 0);

}  // namespace velto::png
