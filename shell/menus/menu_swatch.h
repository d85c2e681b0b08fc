// The colour swatch a context-menu row shows before its title: a 12-point circle filled with the
// row's colour (its dark colour while the application looks dark) under a faint black rim, or
// only a rim in the tertiary label colour for a clear colour. Drawn when shown, so it follows
// the appearance of that moment.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "pages/rgba.h"
#include "platform/appkit/image.h"

namespace MenuSwatch {

inline constexpr double kSide = 12;

std::shared_ptr<appkit::NSImage> image(const pages::RGBA& light, const std::optional<pages::RGBA>& dark);
// Whether images are drawn in the dark appearance now.
bool drawsDark();
// Source-over of a straight colour, at a coverage from 0 to 1, onto one premultiplied pixel; the
// keep-open rows tint their text with it too.
void blend(uint8_t* pixel, const appkit::CGColor& colour, double coverage);

}  // namespace MenuSwatch
