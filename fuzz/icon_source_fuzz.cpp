// Icons the UI hands over as data URLs (the Dock selection's sources): the input is tried both as
// the URL text and as the PNG bytes behind one. Loading may refuse but never crash; an icon that
// loads gives a theme or none and an accent or none, and its derived images keep sane sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "base/encoding.h"
#include "shell/services/icon_images.h"

namespace {
void exercise(const std::string& uri) {
  if (uri.rfind("file:", 0) == 0) return;  // the machine's own files stay out of the fuzzing
  auto source = services::IconSource::make(uri, std::nullopt);
  if (!source) return;
  appkit::CGImageRef image = source->load();
  if (!image) return;
  if (image->pixels().size() != size_t(image->width()) * image->height() * 4) abort();
  // Keep the slow derived images to icons of a realistic size.
  if (image->width() > 256 || image->height() > 256) return;
  if (auto theme = services::IconTheme::generate(*image)) (void)theme->json();
  (void)services::IconAccent::dominant(*image);
  if (auto silhouette = services::TemplateIcon::of(source))
    if (silhouette->width() != image->width() || silhouette->height() != image->height()) abort();
  services::testing::clearIconCaches();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  exercise(std::string(reinterpret_cast<const char*>(data), size));
  exercise("data:image/png;base64," + velto::encoding::base64Encode(std::span<const uint8_t>(data, size)));
  return 0;
}
