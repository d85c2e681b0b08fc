// The recovery kit: the plain-text kit of exactly 38 lines, a QR code of the words (the text a
// phone's camera copies), its PNG, and the one-page US Letter PDF titled "Velto Recovery Kit"
// (drawn with cairo), plus a preview bitmap of that page for the UI.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sync_app::RecoveryKit {

inline constexpr const char* pdfName = "Velto Recovery Kit.pdf";
inline constexpr const char* textName = "Velto Recovery Kit.txt";
const std::vector<std::string>& steps();

// A grey bitmap, one byte per pixel (0 black, 255 white).
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// `created` is seconds since 1970 (the moment the kit is made).
std::string text(const std::vector<std::string>& words, int64_t created, const std::string& device);
// The QR code of the words joined with single spaces, error correction M, each module
// `scale` pixels wide, with a one-module quiet zone.
std::optional<Image> qrCode(const std::vector<std::string>& words, int scale);
std::optional<std::string> png(const Image& image);
// Empty when no PDF could be made.
std::string pdf(const std::vector<std::string>& words, int64_t created, const std::string& device);
// The kit page drawn `width` points wide at `scale` pixels per point on white, as PNG bytes;
// nothing when the size doesn't fit.
std::optional<std::string> previewPNG(const std::vector<std::string>& words, int64_t created,
                                      const std::string& device, double width, double scale);

// The long date in the user's region ("December 17, 2026" in the US; "17 December 2026"
// elsewhere), in English.
std::string createdDate(int64_t created);

}  // namespace sync_app::RecoveryKit
