// The image work behind the icons the UI shows on tiles, rings and glass: loading an icon source
// (a data URL, a file URL or an emoji) into a bitmap, telling a single-colour icon ("template")
// from a many-coloured one ("blur"), an icon's dominant accent colour, and the derived images (a
// blurred copy, a coloured glow, a white silhouette), each cached by the source's key. Bitmaps
// are sRGB; file and data URLs decode PNG only. Everything here is safe on any thread; the
// blurred copy is made off the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/value.h"
#include "platform/appkit/image.h"
#include "platform/appkit/layer.h"

namespace services {

struct IconSource {
  std::optional<std::string> uri;
  std::optional<std::string> emoji;

  // None when both are absent or empty; otherwise both as given, an empty one included.
  static std::optional<IconSource> make(std::optional<std::string> uri, std::optional<std::string> emoji);
  bool operator==(const IconSource&) const = default;
  // "e:" and the emoji when it isn't empty, else "u:" and the uri (or nothing).
  std::string key() const;
  // An emoji is drawn into 32 × 32 pixels (16 points); a uri loads only as a data URL or a file
  // URL. None when nothing loads.
  appkit::CGImageRef load() const;
};

struct IconTheme {
  enum class Kind { templateIcon, blur };
  Kind kind = Kind::blur;
  appkit::CGColor fill;
  std::optional<appkit::CGColor> stroke;

  // White at 30 % alpha: the ring on a black tile.
  static appkit::CGColor ringOnBlack();
  static std::optional<IconTheme> generate(const appkit::CGImage& image);
  // {"kind": "template", "fill": hex, "stroke": hex when there is one} or {"kind": "blur"}.
  velto::Value json() const;
  // Relative luminance of the colour's red, green and blue.
  static double luminance(const appkit::CGColor& color);
  // "#RRGGBBAA", upper case.
  static std::string hex(const appkit::CGColor& color);
};

namespace IconAccent {
// The dominant saturated hue's mean colour, "#RRGGBB"; none for grey, dark or mostly-uncoloured icons.
std::optional<std::string> dominant(const appkit::CGImage& image);
}  // namespace IconAccent

struct BlurredIcon {
  appkit::CGImageRef plain;     // blurred with radius 5, grown by the blur's spread
  appkit::CGImageRef darkRing;  // the same, more saturated and darker
  // Made and cached on a cache miss: it takes its time, so not on the main thread.
  static std::optional<BlurredIcon> of(const std::optional<IconSource>& source);
  // The pair when it is cached already; never makes it.
  static std::optional<BlurredIcon> cached(const IconSource& source);
  // Makes and caches the pair and the glow of it on a background queue, then calls `done` on
  // the main queue (also when nothing loads).
  static void prepare(const IconSource& source, std::function<void()> done);
  // The pair of an image drawn at most 128 pixels on its long side (the most a tile shows),
  // uncached.
  static std::optional<BlurredIcon> make(const appkit::CGImage& image);
};

namespace GlassGlow {
// The glow bitmap of a blurred icon (at most 64 pixels a side), cached by the source's key.
appkit::CGImageRef of(const IconSource& source, const appkit::CGImage& blurred);
// The glow of one colour with its strength as alpha; none when it has no strength.
std::optional<appkit::CGColor> of(const appkit::CGColor& color);
}  // namespace GlassGlow

namespace TemplateIcon {
// The icon in white, keeping its alpha.
appkit::CGImageRef of(const std::optional<IconSource>& source);
}  // namespace TemplateIcon

namespace testing {
void clearIconCaches();
}

}  // namespace services
