/*
 * Keeps bitmaps and images. CGImage holds premultiplied RGBA bytes, and CGBitmapContext composites
 * images, fills and Pango text into its own premultiplied RGBA buffer. NSImage is a size in points
 * plus a drawing handler that renders on demand into a context. Images are made from PNG bytes,
 * files, data URLs, themed symbolic icons or a flat placeholder tile. cgImage,
 * layerContentsForContentsScale and pngRepresentation render the handler into a new context of the
 * needed pixel size. A process-wide Names table, behind one mutex, maps names to images for
 * imageNamed and setName and holds the application icon; resetImages clears both.
 */
#include "platform/appkit/image.h"

#include <fcntl.h>
#include <pango/pangocairo.h>
#include <sys/stat.h>
#include <unistd.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "base/url.h"
#include "base/encoding.h"
#include "base/png.h"
#include "platform/appkit/application.h"
#include "platform/desktop/icons.h"
#include "platform/foundation/bundle.h"

namespace appkit {
namespace {

// The largest width or height accepted for decoded PNGs, contexts and layer bitmaps.
constexpr uint32_t kMaxSide = 16384;
// 64 MiB, the largest file contentsOfFile will read.
constexpr off_t kMaxFileBytes = 64 << 20;

// Rounds to the nearest value and clamps to a byte: 255.6 becomes 255 and -3 becomes 0.
uint8_t clampByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// bearers maps each name to the image registered under it, and that image's name_ holds the same
// key.
struct Names {
  std::mutex lock;
  std::map<std::string, ImageRef> bearers;
  ImageRef applicationIcon;  // set on the application; none shows the bundle's icon
};
Names& names() {
  // Allocated once and never destroyed.
  static Names* n = new Names();
  return *n;
}

// The sum of the source pixels over one target pixel's footprint, weighted by coverage.
void sampleArea(const CGImage& src, double x0, double y0, double x1, double y1, double out[4]) {
  // Starts at zero, so a footprint that covers no source pixel yields transparent black.
  out[0] = out[1] = out[2] = out[3] = 0;
  double area = 0;
  // Clamped to the source bounds, so the parts of a footprint outside the image are left out of
  // the mean.
  int ix0 = std::max(0, int(std::floor(x0))), iy0 = std::max(0, int(std::floor(y0)));
  int ix1 = std::min(int(src.width()), int(std::ceil(x1))), iy1 = std::min(int(src.height()), int(std::ceil(y1)));
  for (int y = iy0; y < iy1; ++y) {
    // Rows partly covered count by their covered height. With y0 = 1.5 and y1 = 3.25, row 1 counts
    // 0.5, row 2 counts 1 and row 3 counts 0.25.
    double hy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
    if (hy <= 0) continue;
    for (int x = ix0; x < ix1; ++x) {
      double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
      if (wx <= 0) continue;
      double w = wx * hy;
      const uint8_t* p = src.pixel(uint32_t(x), uint32_t(y));
      for (int c = 0; c < 4; ++c) out[c] += p[c] * w;
      area += w;
    }
  }
  // Dividing by the covered area turns the weighted sum into a mean.
  if (area > 0)
    for (int c = 0; c < 4; ++c) out[c] /= area;
}

}  // namespace

// A source whole blocks of pixels cover each target pixel of (an icon drawn down by 2, 4 ...,
// or at its own size) at whole-pixel places: each target pixel is its block's mean, in integers.
bool CGBitmapContext::drawWholeBlocks(const CGImage& image, NSRect rect, double sx, double sy) {
  // Returns false unless both scales are whole numbers of at least 1 and the origin is a whole,
  // non-negative pixel; drawImage then uses general area sampling.
  uint32_t bx = uint32_t(sx), by = uint32_t(sy);
  if (bx < 1 || by < 1 || bx != sx || by != sy || rect.origin.x != std::floor(rect.origin.x) ||
      rect.origin.y != std::floor(rect.origin.y) || rect.origin.x < 0 || rect.origin.y < 0)
    return false;
  // Integer division drops source columns and rows that do not fill a whole block.
  uint32_t w = image.width() / bx, h = image.height() / by;
  uint32_t ox = uint32_t(rect.origin.x), oy = uint32_t(rect.origin.y);
  uint32_t area = bx * by;
  const uint8_t* src = image.pixels().data();
  // Target pixels past the context's right or top edge are skipped.
  for (uint32_t y = 0; y < h && oy + y < height_; ++y)
    for (uint32_t x = 0; x < w && ox + x < width_; ++x) {
      uint32_t sum[4] = {0, 0, 0, 0};
      for (uint32_t yy = 0; yy < by; ++yy) {
        // Start of row y*by+yy of block (x, y) in the source, four bytes per pixel.
        const uint8_t* p = src + ((size_t(y) * by + yy) * image.width() + size_t(x) * bx) * 4;
        for (uint32_t xx = 0; xx < bx; ++xx, p += 4) sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], sum[3] += p[3];
      }
      uint8_t* d = &pixels_[(size_t(oy + y) * width_ + ox + x) * 4];
      // The rounded mean alpha. A 2×2 block with alphas 255, 255, 0 and 0 sums to 510, and (510 +
      // 2) / 4 gives 128.
      uint32_t a = (sum[3] + area / 2) / area;
      for (int c = 0; c < 4; ++c) {
        uint32_t v = (sum[c] + area / 2) / area;
        // Source-over on premultiplied bytes, rounded and capped at 255. With v = 128, a = 128 and
        // a destination of 200, the result is 128 + 100 = 228.
        d[c] = uint8_t(std::min<uint32_t>(255, v + (d[c] * (255 - a) + 127) / 255));
      }
    }
  return true;
}

runtime::Class& CGImage::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("CGImage", &runtime::Object::rootClass());
  return cls;
}

CGImage::CGImage(uint32_t width, uint32_t height, std::vector<uint8_t> pixels)
    : Object(runtimeClass()), width_(width), height_(height), pixels_(std::move(pixels)) {
  // Pads a short pixel vector with zeros, or cuts a long one, to exactly width × height × 4 bytes.
  pixels_.resize(size_t(width_) * height_ * 4, 0);
}

CGImageRef CGImage::fromStraightRGBA(uint32_t width, uint32_t height, const uint8_t* rgba) {
  std::vector<uint8_t> out(size_t(width) * height * 4);
  for (size_t i = 0; i < out.size(); i += 4) {
    unsigned a = rgba[i + 3];
    // Premultiplies with rounding: a channel of 200 at alpha 128 becomes (25600 + 127) / 255 =
    // 100.
    for (int c = 0; c < 3; ++c) out[i + c] = uint8_t((rgba[i + c] * a + 127) / 255);
    out[i + 3] = uint8_t(a);
  }
  return std::make_shared<CGImage>(width, height, std::move(out));
}

CGImageRef CGImage::fromPNG(std::string_view bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  // Uses libpng's simplified API; a header that fails to parse yields null.
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return nullptr;
  // Checks the size before the pixel buffer is allocated, so a huge declared size costs nothing.
  if (png.width < 1 || png.height < 1 || png.width > kMaxSide || png.height > kMaxSide) {
    png_image_free(&png);
    return nullptr;
  }
  // Asks libpng for 8-bit RGBA with straight alpha, whatever the file's own format.
  png.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return nullptr;
  }
  return fromStraightRGBA(png.width, png.height, rgba.data());
}

std::optional<std::string> CGImage::pngData() const {
  std::vector<uint8_t> straight(pixels_.size());
  for (size_t i = 0; i < pixels_.size(); i += 4) {
    unsigned a = pixels_[i + 3];
    // Undoes the premultiplication with rounding: 100 at alpha 128 becomes (25500 + 64) / 128 =
    // 199. Fully transparent pixels get zero color.
    for (int c = 0; c < 3; ++c) straight[i + c] = a ? uint8_t(std::min(255u, (pixels_[i + c] * 255 + a / 2) / a)) : 0;
    straight[i + 3] = uint8_t(a);
  }
  return velto::png::encode(straight.data(), width_, height_, velto::png::Pixels::rgba);
}

CGBitmapContext::CGBitmapContext(uint32_t width, uint32_t height) {
  // Out-of-range sizes return with no pixel buffer and no width or height set.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return;
  width_ = width, height_ = height;
  pixels_.assign(size_t(width) * height * 4, 0);
}

void CGBitmapContext::drawImage(const CGImage& image, NSRect rect) {
  if (!valid() || image.width() == 0 || image.height() == 0 || rect.size.width <= 0 || rect.size.height <= 0) return;
  // Source pixels per target pixel: a 64-pixel image drawn 32 wide gives sx = 2.
  double sx = image.width() / rect.size.width, sy = image.height() / rect.size.height;
  if (drawWholeBlocks(image, rect, sx, sy)) return;
  int x0 = std::max(0, int(std::floor(rect.origin.x))), y0 = std::max(0, int(std::floor(rect.origin.y)));
  int x1 = std::min(int(width_), int(std::ceil(rect.origin.x + rect.size.width)));
  int y1 = std::min(int(height_), int(std::ceil(rect.origin.y + rect.size.height)));
  for (int y = y0; y < y1; ++y) {
    // The part of row y that the rectangle covers; rows it does not reach are skipped.
    double ty0 = std::max<double>(y, rect.origin.y), ty1 = std::min<double>(y + 1, rect.origin.y + rect.size.height);
    if (ty1 <= ty0) continue;
    for (int x = x0; x < x1; ++x) {
      double tx0 = std::max<double>(x, rect.origin.x), tx1 = std::min<double>(x + 1, rect.origin.x + rect.size.width);
      if (tx1 <= tx0) continue;
      double s[4];
      // Maps the covered part of the target pixel back into source coordinates for area sampling.
      sampleArea(image, (tx0 - rect.origin.x) * sx, (ty0 - rect.origin.y) * sy, (tx1 - rect.origin.x) * sx,
                 (ty1 - rect.origin.y) * sy, s);
      // The fraction of the target pixel inside the rectangle. It scales the sample so edge pixels
      // blend partly.
      double cover = (tx1 - tx0) * (ty1 - ty0);
      uint8_t* d = &pixels_[(size_t(y) * width_ + x) * 4];
      double a = s[3] * cover / 255.0;
      // Source-over, with the source's alpha reduced by the same coverage.
      for (int c = 0; c < 4; ++c) d[c] = clampByte(s[c] * cover + d[c] * (1 - a));
    }
  }
}

void CGBitmapContext::fill(CGColor color, CGBlendMode mode) {
  if (!valid()) return;
  double a = std::clamp(color.alpha, 0.0, 1.0);
  double src[4] = {std::clamp(color.red, 0.0, 1.0) * a * 255, std::clamp(color.green, 0.0, 1.0) * a * 255,
                   std::clamp(color.blue, 0.0, 1.0) * a * 255, a * 255};
  for (size_t i = 0; i < pixels_.size(); i += 4) {
    uint8_t* d = &pixels_[i];
    // sourceIn replaces each pixel with the color times the pixel's existing alpha. This keeps the
    // drawn shape and recolors it; transparent pixels stay transparent.
    if (mode == CGBlendMode::sourceIn) {
      double da = d[3] / 255.0;
      for (int c = 0; c < 4; ++c) d[c] = clampByte(src[c] * da);
    } else {
      // Otherwise the color is laid over every pixel with source-over.
      for (int c = 0; c < 4; ++c) d[c] = clampByte(src[c] + d[c] * (1 - a));
    }
  }
}

namespace {
// Sets text in "Sans" at an absolute size in Pango units. The caller owns the returned layout and
// must unref it.
PangoLayout* layoutFor(cairo_t* cr, std::string_view text, double pointSize) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  pango_font_description_set_absolute_size(font, pointSize * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.data(), int(text.size()));
  return layout;
}
}  // namespace

NSSize sizeOfText(std::string_view text, double pointSize) {
  // A 1×1 surface is enough, because only the layout's size is needed.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = layoutFor(cr, text, pointSize);
  int w = 0, h = 0;
  pango_layout_get_size(layout, &w, &h);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  // Pango gives sizes in Pango units; dividing by PANGO_SCALE gives points.
  return {double(w) / PANGO_SCALE, double(h) / PANGO_SCALE};
}

void CGBitmapContext::drawText(std::string_view text, double pointSize, NSPoint origin, double scale) {
  if (!valid() || text.empty()) return;
  // Cairo keeps premultiplied ARGB in native order; the context's own bytes go over and back.
  int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, int(width_));
  std::vector<uint8_t> argb(size_t(stride) * height_);
  for (uint32_t y = 0; y < height_; ++y)
    for (uint32_t x = 0; x < width_; ++x) {
      const uint8_t* p = &pixels_[(size_t(y) * width_ + x) * 4];
      // Both buffers are premultiplied, so packing the bytes into a native-order ARGB word is all
      // the conversion needed.
      uint32_t v = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      std::memcpy(&argb[size_t(y) * stride + x * 4], &v, 4);
    }
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(argb.data(), CAIRO_FORMAT_ARGB32, int(width_), int(height_), stride);
  cairo_t* cr = cairo_create(surface);
  // The scale is set before move_to, so origin and pointSize are in points and the result lands at
  // scale times them in pixels.
  cairo_scale(cr, scale, scale);
  cairo_move_to(cr, origin.x, origin.y);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  PangoLayout* layout = layoutFor(cr, text, pointSize);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  // Flushed so Cairo's pending drawing reaches argb before it is copied back.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  for (uint32_t y = 0; y < height_; ++y)
    for (uint32_t x = 0; x < width_; ++x) {
      uint32_t v;
      std::memcpy(&v, &argb[size_t(y) * stride + x * 4], 4);
      uint8_t* p = &pixels_[(size_t(y) * width_ + x) * 4];
      // Unpacks each ARGB word back into the context's RGBA byte order.
      p[0] = uint8_t(v >> 16), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v), p[3] = uint8_t(v >> 24);
    }
}

CGImageRef CGBitmapContext::makeImage() const {
  if (!valid()) return nullptr;
  // The image gets a copy of the pixels, so later drawing leaves it unchanged.
  return std::make_shared<CGImage>(width_, height_, pixels_);
}

runtime::Class& NSImage::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("NSImage", &runtime::Object::rootClass());
  return cls;
}

NSImage::NSImage(NSSize size, bool flipped, DrawingHandler handler)
    : Object(runtimeClass()), size_(size), flipped_(flipped), handler_(std::move(handler)) {}

ImageRef NSImage::withCGImage(const CGImageRef& image, NSSize size) {
  if (!image) return nullptr;
  // A size that is not positive falls back to the bitmap's pixel dimensions in points.
  if (size.width <= 0 || size.height <= 0) size = {double(image->width()), double(image->height())};
  // The handler captures the CGImageRef, so the bitmap lives as long as the NSImage.
  return std::make_shared<NSImage>(size, false, [image](CGBitmapContext& context, NSRect rect) {
    context.drawImage(*image, rect);
    return true;
  });
}

ImageRef NSImage::contentsOfFile(const std::string& path) {
  // Only a regular file of a sane size: a FIFO or a device named by a caller's URL would block
  // the reader or never end.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Opened non-blocking, so even opening a FIFO returns at once; the fstat check below rejects it.
  if (fd < 0) return nullptr;
  struct stat info {};
  std::string bytes;
  // Only a regular, non-empty file of at most kMaxFileBytes is read; anything else leaves bytes
  // empty.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= kMaxFileBytes) {
    bytes.resize(size_t(info.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      // Retries reads cut short by a signal. An error or early end of file stops the loop and
      // keeps only the bytes already read.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  if (bytes.empty()) return nullptr;
  // A failed decode gives a null CGImageRef, which withCGImage turns into a null image.
  return withCGImage(CGImage::fromPNG(bytes));
}

ImageRef NSImage::fromDataURL(std::string_view url) {
  // The MIME type is not checked; payloads that are not PNG fail in fromPNG.
  auto content = velto::url::dataContent(url);
  if (!content) return nullptr;
  auto bytes = velto::encoding::base64Decode(*content);
  if (!bytes) return nullptr;
  return withCGImage(CGImage::fromPNG({reinterpret_cast<const char*>(bytes->data()), bytes->size()}));
}

ImageRef NSImage::systemSymbol(const std::string& name, double pointSize) {
  // Written as !(pointSize > 0) so that NaN is also rejected.
  if (!(pointSize > 0) || pointSize > 1024) return nullptr;
  std::string themed = name;
  // Dotted symbol names become hyphenated theme names: "folder.fill" becomes "folder-fill".
  std::replace(themed.begin(), themed.end(), '.', '-');
  // Rendered at four pixels per point, so a 16-point symbol is 64 pixels. At 2× that draws as
  // whole 2×2 blocks.
  auto png = desktop::symbolicIconPNG(themed, static_cast<int>(std::ceil(pointSize * 4)));
  if (!png) return nullptr;
  CGImageRef bitmap = CGImage::fromPNG(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
  return bitmap ? withCGImage(bitmap, {pointSize, pointSize}) : nullptr;
}

ImageRef NSImage::iconForFile(const std::string&) {
  // A 128-point square in a flat gray; the path is ignored.
  return std::make_shared<NSImage>(NSSize{128, 128}, false, [](CGBitmapContext& context, NSRect rect) {
    // Sized to the target rectangle, at least 1×1, so drawImage can place it at any fractional
    // position.
    CGBitmapContext tile(std::max<uint32_t>(1, uint32_t(rect.size.width)), std::max<uint32_t>(1, uint32_t(rect.size.height)));
    if (!tile.valid()) return false;
    tile.fill({0.62, 0.64, 0.68, 1});
    context.drawImage(*tile.makeImage(), rect);
    return true;
  });
}

// False when there is no handler or the handler reports failure.
bool NSImage::drawInRect(CGBitmapContext& context, NSRect rect) const { return handler_ && handler_(context, rect); }

CGImageRef NSImage::cgImage(uint32_t pixelsWide, uint32_t pixelsHigh) const {
  // Zero means the image's size in points, rounded up.
  if (pixelsWide == 0) pixelsWide = uint32_t(std::ceil(size_.width));
  if (pixelsHigh == 0) pixelsHigh = uint32_t(std::ceil(size_.height));
  CGBitmapContext context(pixelsWide, pixelsHigh);
  if (!context.valid()) return nullptr;
  // The handler fills the whole context; its failure gives a null image.
  if (!drawInRect(context, {{0, 0}, {double(pixelsWide), double(pixelsHigh)}})) return nullptr;
  return context.makeImage();
}

runtime::Id NSImage::layerContentsForContentsScale(double scale) const {
  // Any scale or size that can't be rendered returns the NSImage itself instead of a bitmap.
  auto self = std::const_pointer_cast<runtime::Object>(shared_from_this());
  if (!(scale > 0) || !std::isfinite(scale)) return self;
  // The small subtraction keeps rounding noise from adding a pixel: 20.0000000001 gives 20, not
  // 21.
  double wide = std::ceil(size_.width * scale - 1e-9), high = std::ceil(size_.height * scale - 1e-9);
  if (!(wide >= 1 && high >= 1 && wide <= kMaxSide && high <= kMaxSide)) return self;
  CGImageRef bitmap = cgImage(uint32_t(wide), uint32_t(high));
  return bitmap ? runtime::Id(bitmap) : self;
}

std::optional<std::string> NSImage::pngRepresentation() const {
  CGImageRef bitmap = cgImage();
  if (!bitmap) return std::nullopt;
  return bitmap->pngData();
}

ImageRef NSImage::resourceNamed(const std::string& name) {
  // Names containing a slash are refused, so lookups stay inside the resource folder.
  if (name.empty() || name.find('/') != std::string::npos) return nullptr;
  const std::string& folder = foundation::Bundle::main().resourcePath();
  if (folder.empty()) return nullptr;
  // "AppIcon" is looked up as "<resourcePath>/AppIcon.png".
  return contentsOfFile(folder + "/" + name + ".png");
}

ImageRef NSImage::bundleIcon() {
  // Tries the Info dictionary's icon name, then AppIcon, then the placeholder. The placeholder
  // always exists, so the result is never null.
  const velto::Value& iconName = foundation::Bundle::main().objectForInfoDictionaryKey("CFBundleIconName");
  ImageRef image = iconName.isString() ? resourceNamed(iconName.asString()) : nullptr;
  if (!image) image = resourceNamed("AppIcon");
  if (!image) image = iconForFile(foundation::Bundle::main().bundlePath());
  return image;
}

ImageRef NSImage::imageNamed(const std::string& name) {
  {
    Names& n = names();
    std::lock_guard guard(n.lock);
    // The lock is released before loading from disk, so file reads do not block other name
    // lookups.
    if (auto it = n.bearers.find(name); it != n.bearers.end()) return it->second;
  }
  ImageRef image = resourceNamed(name);
  // The application icon name falls back to the bundle's icon when no resource of that name
  // exists.
  if (!image && name == NSImageNameApplicationIcon) image = bundleIcon();
  if (!image) return nullptr;
  Names& n = names();
  std::lock_guard guard(n.lock);
  // Another thread may have registered the name while the lock was free. emplace then keeps that
  // first image and returns it; only a newly inserted image gets name_.
  auto [it, inserted] = n.bearers.emplace(name, image);
  if (inserted) image->name_ = name;
  return it->second;
}

bool NSImage::setName(const std::string& name) {
  Names& n = names();
  std::lock_guard guard(n.lock);
  // An empty name gives up this image's name, removing the table entry only if it still points at
  // this image.
  if (name.empty()) {
    if (!name_.empty()) {
      auto it = n.bearers.find(name_);
      if (it != n.bearers.end() && it->second.get() == this) n.bearers.erase(it);
      name_.clear();
    }
    return true;
  }
  auto it = n.bearers.find(name);
  // A name held by another image fails. A name this image already holds succeeds and changes
  // nothing.
  if (it != n.bearers.end()) return it->second.get() == this;
  // Taking a new name gives up the old one.
  if (!name_.empty()) n.bearers.erase(name_);
  // The image must be owned by a shared_ptr for shared_from_this to work.
  n.bearers.emplace(name, std::static_pointer_cast<NSImage>(shared_from_this()));
  name_ = name;
  return true;
}

// The application's icon image lives with the names, so one reset forgets both.
ImageRef NSApplication::applicationIconImage() {
  Names& n = names();
  {
    std::lock_guard guard(n.lock);
    if (n.applicationIcon) return n.applicationIcon;
  }
  // Without a custom icon, the bundle's icon is loaded again on each call; it is not stored.
  return NSImage::bundleIcon();
}

bool NSApplication::hasCustomApplicationIconImage() {
  Names& n = names();
  std::lock_guard guard(n.lock);
  return n.applicationIcon != nullptr;
}

void NSApplication::setApplicationIconImage(ImageRef image) {
  Names& n = names();
  std::lock_guard guard(n.lock);
  n.applicationIcon = std::move(image);
}

namespace testing {
void resetImages() {
  Names& n = names();
  std::lock_guard guard(n.lock);
  // Clearing name_ keeps images that outlive the reset from seeming to still hold a name.
  for (auto& [name, image] : n.bearers) image->name_.clear();
  n.bearers.clear();
  n.applicationIcon = nullptr;
}
}  // namespace testing

}  // namespace appkit
