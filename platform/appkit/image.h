// Images of the headless AppKit: bitmaps (8-bit RGBA with premultiplied alpha, top row first) that
// layers show as contents, images of a size in points drawn on demand into a bitmap context, the
// application's named images, PNG in and out through libpng, and text (an emoji) drawn with Pango.
// An image may keep cap insets (the edges that keep their size when it is stretched), and hands a
// layer its contents as a bitmap drawn at the layer's scale.
// There is no colour management: every bitmap is sRGB, and the workspace's icon of a file is a
// plain grey tile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/layer.h"
#include "platform/runtime/object.h"

namespace appkit {

// The system's name of the application's icon image.
inline constexpr const char* NSImageNameApplicationIcon = "NSApplicationIcon";

class CGImage : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  // `pixels` holds width × height × 4 bytes, premultiplied; anything shorter is padded with clear.
  CGImage(uint32_t width, uint32_t height, std::vector<uint8_t> pixels);
  // From straight (not premultiplied) RGBA.
  static std::shared_ptr<CGImage> fromStraightRGBA(uint32_t width, uint32_t height, const uint8_t* rgba);
  // The first image of PNG bytes; null for anything else or a side outside 1 to 16,384 pixels.
  static std::shared_ptr<CGImage> fromPNG(std::string_view bytes);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  // The pixel at (x, y) as premultiplied red, green, blue, alpha.
  const uint8_t* pixel(uint32_t x, uint32_t y) const { return &pixels_[(size_t(y) * width_ + x) * 4]; }
  // PNG bytes of the bitmap (straight alpha); none when encoding fails.
  std::optional<std::string> pngData() const;

 private:
  uint32_t width_, height_;
  std::vector<uint8_t> pixels_;
};
using CGImageRef = std::shared_ptr<CGImage>;

enum class CGBlendMode { normal, sourceIn };

// A drawing surface of pixels, the least of a bitmap context: images drawn scaled into a
// rectangle (top-left origin, in pixels), fills and text. Starts clear.
class CGBitmapContext {
 public:
  // Sides of 0 or above 16,384 pixels make no context (`valid()` is false).
  CGBitmapContext(uint32_t width, uint32_t height);
  bool valid() const { return !pixels_.empty(); }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint8_t* data() { return pixels_.data(); }
  const uint8_t* data() const { return pixels_.data(); }

  // Source-over, each target pixel the mean of the source pixels it covers.
  void drawImage(const CGImage& image, NSRect rect);
  void fill(CGColor color, CGBlendMode mode = CGBlendMode::normal);
  // Text in the system font of `pointSize` points, its top-left corner at `origin` (points);
  // `scale` pixels per point.
  void drawText(std::string_view text, double pointSize, NSPoint origin, double scale);
  CGImageRef makeImage() const;

 private:
  bool drawWholeBlocks(const CGImage& image, NSRect rect, double sx, double sy);
  uint32_t width_ = 0, height_ = 0;
  std::vector<uint8_t> pixels_;
};

// The drawn size in points of text in the system font of that size.
NSSize sizeOfText(std::string_view text, double pointSize);

namespace testing {
// Forgets every registered name (and the application's icon image).
void resetImages();
}  // namespace testing

// Distances in from each edge, in points.
struct NSEdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const NSEdgeInsets&) const = default;
};

class NSImage : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  // Draws the image into the rectangle of the context (pixels); false when nothing could be drawn.
  using DrawingHandler = std::function<bool(CGBitmapContext& context, NSRect rect)>;

  // `flipped` is only kept (isFlipped): every handler draws into a context whose origin is its
  // top left.
  NSImage(NSSize size, bool flipped, DrawingHandler handler);
  // A bitmap shown at `size` points (its pixel size when empty).
  static std::shared_ptr<NSImage> withCGImage(const CGImageRef& image, NSSize size = {});
  // A PNG in a regular file of at most 64 MiB; null when it can't be read or decoded (a FIFO or
  // device is never read).
  static std::shared_ptr<NSImage> contentsOfFile(const std::string& path);
  // "data:" … "," and standard base64 of PNG bytes; null for anything else.
  static std::shared_ptr<NSImage> fromDataURL(std::string_view url);
  // The workspace's icon of a file: a plain grey square tile of 128 points.
  static std::shared_ptr<NSImage> iconForFile(const std::string& path);
  // A system symbol by name at a point size: the desktop icon theme's symbolic icon of the name
  // with dots as dashes ("folder.badge" is "folder-badge-symbolic"), a square of that size drawn
  // from four pixels a point. Symbol weights don't exist there. Null when the theme has none.
  static std::shared_ptr<NSImage> systemSymbol(const std::string& name, double pointSize);

  NSSize size() const { return size_; }
  bool isFlipped() const { return flipped_; }
  bool drawInRect(CGBitmapContext& context, NSRect rect) const;
  // The image drawn into a bitmap of that many pixels (its size in points, rounded up, when 0).
  CGImageRef cgImage(uint32_t pixelsWide = 0, uint32_t pixelsHigh = 0) const;
  // What a layer of that contents scale shows of the image: a bitmap of the image at that many
  // pixels a point; the image itself (drawn at whatever size it is shown) for a scale that isn't
  // above 0.
  runtime::Id layerContentsForContentsScale(double scale) const;
  // The edges that keep their size when the image is stretched (none: all of it stretches).
  NSEdgeInsets capInsets;
  // The bitmap representation's PNG: the image at one pixel per point.
  std::optional<std::string> pngRepresentation() const;

  // The image bearing a name: one given it with setName, else a resource of the main bundle
  // ("<name>.png"), else for the application icon the bundle's icon ("CFBundleIconName" or
  // "AppIcon" as a PNG resource, or the workspace's icon of the bundle). Null when none.
  static std::shared_ptr<NSImage> imageNamed(const std::string& name);
  // The bundle's own icon: "CFBundleIconName" or "AppIcon" as a PNG resource, else the
  // workspace's icon of the bundle.
  static std::shared_ptr<NSImage> bundleIcon();
  // Only the resource, never a registered name.
  static std::shared_ptr<NSImage> resourceNamed(const std::string& name);
  // Gives the image the name (taken from any earlier bearer is refused: false while another
  // image bears it); an empty name strips the image's own name. True when done.
  bool setName(const std::string& name);
  const std::string& name() const { return name_; }

 private:
  NSSize size_;
  bool flipped_;
  DrawingHandler handler_;
  std::string name_;
  friend void testing::resetImages();
};
using ImageRef = std::shared_ptr<NSImage>;

}  // namespace appkit
