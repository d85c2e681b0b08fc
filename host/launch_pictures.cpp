/*
 * Renders a window's layer tree into an RGBA bitmap, encodes it as a PNG on a serial writer queue,
 * and decodes such PNGs back into BGRA images held in pages mapped outside the heap.
 * CapturePicture drives the whole path: it picks the drawn content view, clears full-window
 * backgrounds for the render and leaves visual-effect layers out, runs Renderer over the views and
 * layers, cuts the page rectangle to transparent and writes the file through Writer. Both the
 * rendered bitmap and decoded images keep premultiplied alpha; EncodePNG converts to straight
 * alpha and DecodePNG converts back. The prefetch globals are handed over once by TakePrefetched.
 */
#include "host/launch_pictures.h"

#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>

#include "base/files.h"
#include "base/utf8.h"
#include "host/early_window.h"
#include "host/launch_layouts.h"
#include "host/windows/window_controller.h"
#include "platform/appkit/window.h"

using velto::Value;

namespace velto_early_window {

std::optional<dispatch::Group> gPrefetch;
std::string gPrefetchedWindow;
// Moved out by TakePrefetched while it holds PrefetchLock.
PictureRef gPrefetched;
bool gPrefetchDiscarded = false;

// A function-local static, so the mutex is built on first use whatever order globals are
// initialized in.
std::mutex& PrefetchLock() {
  static std::mutex lock;
  return lock;
}

dispatch::Queue Writer() {
  // Made on first call; every call returns the same serial queue, so a capture's write and a drop
  // of the same path run in call order.
  static dispatch::Queue queue = dispatch::Queue::serial("velto.early-window.writer");
  return queue;
}

namespace {

// Largest width or height DecodePNG and DecodeOutsideHeap accept, checked before any pages are
// taken.
constexpr uint32_t kMaxDecodeSide = 16384;
// Cap on the views plus layers one Renderer visits; past it every further view or layer call
// returns without drawing, so a huge tree stops rendering early.
constexpr size_t kLayerWalkLimit = 20000;

// Rounds a byte count up to whole pages for mmap and munmap: with 4096-byte pages, 5000 becomes
// 8192 and 8192 stays 8192.
size_t pageRounded(size_t length) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (length + page - 1) / page * page;
}

uint8_t* takePages(size_t length) {
  // Anonymous private pages come zero-filled; a failed mapping gives null instead of MAP_FAILED so
  // callers test one value.
  void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : static_cast<uint8_t*>(pages);
}

// Scales a component by alpha, rounding to nearest: c 255 and a 128 give (32640 + 127) / 255 =
// 128.
uint8_t premultiply(uint8_t c, uint8_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }

// Source-over of one premultiplied RGBA pixel.
void blend(uint8_t* dst, const uint8_t src[4]) {
  // Each output byte is src plus dst scaled by 255 minus the source alpha, rounded. An opaque
  // source replaces dst; an all-zero source leaves dst as it was, since (dst * 255 + 127) / 255 is
  // dst.
  unsigned inv = 255 - src[3];
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(src[i] + (dst[i] * inv + 127) / 255);
}

// A rectangle in bitmap pixels, top-left origin, y growing downwards.
struct DeviceRect {
  double left, top, width, height;
};

void fill(Bitmap& bitmap, DeviceRect r, const appkit::CGColor& color, double opacity) {
  // The colour's alpha times opacity, clamped to 0..1, becomes the pixel alpha and the
  // premultiplier; fully transparent fills return at once.
  double a = std::clamp(color.alpha * opacity, 0.0, 1.0);
  if (a <= 0) return;
  uint8_t alpha = static_cast<uint8_t>(std::lround(a * 255));
  uint8_t src[4] = {premultiply(static_cast<uint8_t>(std::lround(std::clamp(color.red, 0.0, 1.0) * 255)), alpha),
                    premultiply(static_cast<uint8_t>(std::lround(std::clamp(color.green, 0.0, 1.0) * 255)), alpha),
                    premultiply(static_cast<uint8_t>(std::lround(std::clamp(color.blue, 0.0, 1.0) * 255)), alpha),
                    alpha};
  // Edges are rounded to whole pixels and clipped to the bitmap: left -3.4 with width 10 gives
  // columns 0 to 6; empty or negative spans make the loops run zero times.
  long x0 = std::max(0L, std::lround(r.left)), y0 = std::max(0L, std::lround(r.top));
  long x1 = std::min<long>(bitmap.width, std::lround(r.left + r.width));
  long y1 = std::min<long>(bitmap.height, std::lround(r.top + r.height));
  for (long y = y0; y < y1; ++y)
    for (long x = x0; x < x1; ++x) blend(&bitmap.rgba[(y * bitmap.width + x) * 4], src);
}

// Draws an image stretched over the rectangle by nearest-neighbour sampling at each pixel's
// centre.
void drawImage(Bitmap& bitmap, DeviceRect r, const PictureImage& image, double opacity) {
  long x0 = std::max(0L, std::lround(r.left)), y0 = std::max(0L, std::lround(r.top));
  long x1 = std::min<long>(bitmap.width, std::lround(r.left + r.width));
  long y1 = std::min<long>(bitmap.height, std::lround(r.top + r.height));
  if (r.width <= 0 || r.height <= 0 || image.width() == 0 || image.height() == 0) return;
  double o = std::clamp(opacity, 0.0, 1.0);
  for (long y = y0; y < y1; ++y) {
    // The source row is the pixel centre's fraction of the rectangle times the image height,
    // capped at the last row: with top 0, height 8 and a 4-row image, y 5 gives 5.5 / 8 * 4 =
    // 2.75, row 2.
    auto sy = std::min<uint32_t>(image.height() - 1, static_cast<uint32_t>((y + 0.5 - r.top) / r.height * image.height()));
    for (long x = x0; x < x1; ++x) {
      auto sx = std::min<uint32_t>(image.width() - 1, static_cast<uint32_t>((x + 0.5 - r.left) / r.width * image.width()));
      const uint8_t* p = image.pixels() + (static_cast<size_t>(sy) * image.width() + sx) * 4;  // BGRA
      // Swaps BGRA into the bitmap's RGBA order and scales all four components, alpha included, by
      // the opacity, so the result stays premultiplied.
      uint8_t src[4] = {static_cast<uint8_t>(p[2] * o), static_cast<uint8_t>(p[1] * o), static_cast<uint8_t>(p[0] * o),
                        static_cast<uint8_t>(p[3] * o)};
      blend(&bitmap.rgba[(y * bitmap.width + x) * 4], src);
    }
  }
}

// Draws views and layers into bitmap; scale turns points into pixels, skip lists layers left out,
// and visited counts calls across both walks against kLayerWalkLimit.
struct Renderer {
  Bitmap& bitmap;
  double scale;
  const std::vector<const appkit::CALayer*>& skip;
  size_t visited = 0;

  bool skipped(const appkit::CALayer& layer) const {
    // A hidden layer counts as skipped too; skipping returns before the sublayers, so everything
    // on the layer goes with it.
    return layer.hidden || std::find(skip.begin(), skip.end(), &layer) != skip.end();
  }

  // A layer and its sublayers; `r` is the layer's frame on the bitmap, `flipped` whether its
  // sublayers' y grows downwards.
  void layer(const appkit::CALayer& l, DeviceRect r, bool flipped, double opacity) {
    if (++visited > kLayerWalkLimit || skipped(l)) return;
    // Opacity multiplies down the tree; each layer paints its background, then its image contents
    // over it, then its sublayers in order over both.
    double o = opacity * l.opacity;
    fill(bitmap, r, l.backgroundColor, o);
    if (auto image = std::dynamic_pointer_cast<PictureImage>(l.contents)) drawImage(bitmap, r, *image, o);
    // Sublayer frames are in the layer's bounds space; with zero bounds height the drawn height in
    // points is used instead.
    double bh = l.bounds.size.height > 0 ? l.bounds.size.height : r.height / scale;
    for (const auto& sub : l.sublayers()) {
      const auto& f = sub->frame;
      // Unflipped layers measure y from the bottom: in a 20-point layer, a sublayer at y 0 with
      // height 10 has its top at 20 - 0 - 10 = 10, so at scale 2 it covers pixel rows 20 to 39.
      double top = flipped ? f.origin.y : bh - f.origin.y - f.size.height;
      layer(*sub, {r.left + f.origin.x * scale, r.top + top * scale, f.size.width * scale, f.size.height * scale},
            flipped, o);
    }
  }

  void view(const appkit::ViewRef& v, const appkit::NSView& root, double opacity) {
    // A view's layer is drawn at the view's bounds converted into root, then its subviews over it;
    // a view without a layer still has its subviews drawn.
    if (!v || v->isHidden() || ++visited > kLayerWalkLimit) return;
    double o = opacity * v->alphaValue();
    if (auto l = v->layer()) {
      if (skipped(*l)) return;
      auto inRoot = v->convertRectToView(v->bounds(), &root);
      // Turns root's y into a top-down row: unflipped roots count from the bottom, so the top is
      // root height minus origin minus height.
      double top = root.isFlipped() ? inRoot.origin.y
                                    : root.bounds().size.height - inRoot.origin.y - inRoot.size.height;
      layer(*l, {inRoot.origin.x * scale, top * scale, inRoot.size.width * scale, inRoot.size.height * scale},
            v->isFlipped(), o / std::max(l->opacity, 1e-9) * l->opacity);
    }
    // Subviews get the product of view alphas, not the layer's opacity.
    for (const auto& sub : v->subviews()) view(sub, root, o);
  }
};

// Release function for copies whose pixels live in owned_; it does nothing, since the vector frees
// its own buffer.
void releaseOwned(uint8_t*, size_t) {}

bool isVisualEffectView(const appkit::NSView& view) {
  const auto& name = view.className();
  // Matches class names ending in "WindowBackdropView" or equal to "NSVisualEffectView".
  auto endsWith = [&](std::string_view s) { return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0; };
  return endsWith("WindowBackdropView") || name == "NSVisualEffectView";
}

// The UI framework's drawn content: below its first view, the direct subview with a layer that
// covers the starting view.
appkit::ViewRef drawnContent(const appkit::ViewRef& start) {
  // Breadth-first over at most 64 views; the first whose class name starts with "RCT" decides.
  // Without a covering layered subview there, or without such a view within 64, start itself is
  // used.
  std::deque<appkit::ViewRef> walk{start};
  for (size_t n = 0; !walk.empty() && n < 64; ++n) {
    auto v = walk.front();
    walk.pop_front();
    if (v->className().rfind("RCT", 0) == 0) {
      for (const auto& sub : v->subviews())
        if (sub->layer() && sub->convertRectToView(sub->bounds(), start.get()) == start->bounds()) return sub;
      return start;
    }
    for (const auto& sub : v->subviews()) walk.push_back(sub);
  }
  return start;
}

}  // namespace

// Keeps the pointer, its byte length and the release function; the constructor allocates nothing.
PictureImage::PictureImage(uint32_t width, uint32_t height, uint8_t* pixels, size_t length,
                           void (*release)(uint8_t*, size_t))
    : width_(width), height_(height), pixels_(pixels), length_(length), release_(release) {}

// The vector is moved into owned_ before pixels_ points at it, so pixels_ names the vector's
// buffer and releaseOwned makes the destructor a no-op for it.
PictureRef PictureImage::copyOf(uint32_t width, uint32_t height, std::vector<uint8_t> bgra) {
  auto image = std::make_shared<PictureImage>(width, height, nullptr, 0, releaseOwned);
  image->owned_ = std::move(bgra);
  image->pixels_ = image->owned_.data();
  image->length_ = image->owned_.size();
  return image;
}

PictureImage::~PictureImage() {
  // Images built with a null release or null pixels give nothing back.
  if (release_ && pixels_) release_(pixels_, length_);
}

// Pairs with takePages; length must be the page-rounded length the pages were mapped with.
void FreePages(uint8_t* pages, size_t length) { munmap(pages, length); }

Bitmap MakeBitmap(uint32_t width, uint32_t height) {
  Bitmap b;
  b.width = width, b.height = height;
  // Zero-filled, so an unrendered bitmap is fully transparent.
  b.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
  return b;
}

void RenderViewTree(const appkit::ViewRef& view, const appkit::NSView& root, Bitmap& bitmap, double scale,
                    const std::vector<const appkit::CALayer*>& skip) {
  // One Renderer per call, so the visited count starts at zero each time; drawing starts at full
  // opacity.
  Renderer renderer{bitmap, scale, skip};
  renderer.view(view, root, 1);
}

std::optional<std::string> EncodePNG(const Bitmap& bitmap) {
  // Empty bitmaps give none before libpng is called.
  if (bitmap.width == 0 || bitmap.height == 0) return std::nullopt;
  // PNG keeps straight alpha.
  std::vector<uint8_t> straight(bitmap.rgba);
  for (size_t i = 0; i < straight.size(); i += 4) {
    uint8_t a = straight[i + 3];
    // Undoes premultiplication with rounding, capped at 255; zero alpha gives black. Green 128 at
    // alpha 128 becomes (128 * 255 + 64) / 128 = 255.
    for (int c = 0; c < 3; ++c) straight[i + c] = a ? static_cast<uint8_t>(std::min(255, (straight[i + c] * 255 + a / 2) / a)) : 0;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = bitmap.width;
  image.height = bitmap.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Called first with no buffer so libpng reports the size needed, then again into a string of
  // that size; the final resize trims to the bytes written.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, straight.data(), 0, nullptr)) return std::nullopt;
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, straight.data(), 0, nullptr)) return std::nullopt;
  out.resize(size);
  return out;
}

PictureRef DecodePNG(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Only the header is read here, so the side limits are checked before any pixel memory is taken.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return nullptr;
  if (image.width < 1 || image.height < 1 || image.width > kMaxDecodeSide || image.height > kMaxDecodeSide) {
    png_image_free(&image);
    return nullptr;
  }
  // Asking for BGRA makes libpng convert whatever the file holds into four bytes per pixel in that
  // order.
  image.format = PNG_FORMAT_BGRA;
  size_t length = pageRounded(static_cast<size_t>(image.width) * 4 * image.height);
  uint8_t* pages = takePages(length);
  if (!pages) {
    png_image_free(&image);
    return nullptr;
  }
  // Rows are packed at exactly 4 x width bytes, with the page padding left at the end.
  if (!png_image_finish_read(&image, nullptr, pages, static_cast<png_int_32>(image.width * 4), nullptr)) {
    FreePages(pages, length);
    return nullptr;
  }
  // The file holds straight alpha; converting in place gives the premultiplied BGRA PictureImage
  // promises. A red of 255 at alpha 128 comes back as 128.
  for (size_t i = 0, n = static_cast<size_t>(image.width) * image.height * 4; i < n; i += 4)
    for (int c = 0; c < 3; ++c) pages[i + c] = premultiply(pages[i + c], pages[i + 3]);
  // FreePages with the rounded length gives the pages back when the last reference goes.
  return std::make_shared<PictureImage>(image.width, image.height, pages, length, FreePages);
}

PictureRef DecodeOutsideHeap(const PictureImage& source) {
  uint32_t w = source.width(), h = source.height();
  // Checks the sides before taking pages; the copy is width x 4 x height bytes.
  if (w < 1 || h < 1 || w > kMaxDecodeSide || h > kMaxDecodeSide) return nullptr;
  size_t length = pageRounded(static_cast<size_t>(w) * 4 * h);
  uint8_t* pages = takePages(length);
  if (!pages) return nullptr;
  // Without source pixels the new pages stay zeroed, so the result is a transparent image of the
  // same size.
  if (source.pixels()) std::memcpy(pages, source.pixels(), static_cast<size_t>(w) * 4 * h);
  return std::make_shared<PictureImage>(w, h, pages, length, FreePages);
}

std::string PicturePath(const std::string& appWindowId) {
  // Count UTF-16 units: a code point above U+FFFF takes two, and each unit outside the kept
  // set becomes one "_".
  std::string name;
  size_t units = 0;
  // The loop stops once 80 units are taken, so longer ids are cut.
  for (size_t i = 0; i < appWindowId.size() && units < 80;) {
    unsigned char c = static_cast<unsigned char>(appWindowId[i]);
    // The byte length of the code point at i, used to step over a whole multi-byte sequence.
    size_t length = velto::utf8::codePointAt(appWindowId, i).length;
    if (c < 0x80) {
      name += (std::isalnum(c) || c == '_' || c == '-') ? static_cast<char>(c) : '_';
      ++units;
    } else {
      // A four-byte sequence lies above U+FFFF and counts two units; the inner check can cut
      // between them, so 79 letters followed by such a code point end in one "_".
      size_t n = length == 4 ? 2 : 1;
      for (size_t k = 0; k < n && units < 80; ++k, ++units) name += '_';
    }
    i += length;
  }
  return gDirectory + "/launch-picture-" + name + ".png";
}

bool CapturePicture(const VeltoWindowController& controller, const std::string& appWindowId,
                    const Value::Object& layout) {
  const auto& core = controller.coreWindow();
  auto window = core ? core->window() : nullptr;
  auto root = controller.root();
  Insets4 page{};
  const Value* pageValue = layout.find("page");
  // Refuses before any drawing when the layout path isn't set, the window, root or root's layer is
  // absent, the window is hidden or miniaturized, or page isn't a four-element array.
  if (!gLayoutPath || !window || !root || !root->layer() || !window->isVisible() || window->isMiniaturized() ||
      !pageValue || !pageValue->isArray() || pageValue->asArray().size() != 4)
    return false;
  for (size_t i = 0; i < 4; ++i) {
    const Value& v = pageValue->asArray()[i];
    // Elements that aren't numbers count as 0.
    page[i] = v.isNumber() ? v.asDouble() : 0;
  }
  double s = window->backingScaleFactor();
  // A scale of 0 is taken as 2.
  if (s == 0) s = 2;
  auto frame = root->frame();
  auto bounds = root->bounds();
  double pw = std::ceil(s * frame.size.width), ph = std::ceil(s * frame.size.height);
  // Windows under 64 pixels on either side are refused: 31 points at scale 2 is 62.
  if (pw < 64 || ph < 64 || bounds.size.width <= 0 || bounds.size.height <= 0) return false;
  auto bitmap = MakeBitmap(static_cast<uint32_t>(pw), static_cast<uint32_t>(ph));
  // Root's bounds units to pixels: a frame 400 points wide with bounds 200 wide at scale 2 gives k
  // = 4.
  double k = s * frame.size.width / bounds.size.width;

  auto content = drawnContent(root);
  // The window backdrop and full-window backgrounds stay out: the early window paints its own.
  std::vector<const appkit::CALayer*> hide;
  std::vector<std::pair<std::shared_ptr<appkit::CALayer>, appkit::CGColor>> backgrounds;
  // Breadth-first over at most 4000 views from the content. Visual-effect views aren't walked
  // further, since the renderer leaves out what lies on a skipped layer.
  std::deque<appkit::ViewRef> walk{content};
  for (size_t n = 0; !walk.empty() && n < 4000; ++n) {
    auto v = walk.front();
    walk.pop_front();
    if (isVisualEffectView(*v)) {
      if (v->layer() && !v->layer()->hidden) hide.push_back(v->layer().get());
      continue;
    }
    auto l = v->layer();
    // A layer with some background alpha whose view, converted into root, has root's bounds size
    // counts as full-window; its colour is saved.
    if (l && l->backgroundColor.alpha > 0 && v->convertRectToView(v->bounds(), root.get()).size == bounds.size)
      backgrounds.emplace_back(l, l->backgroundColor);
    for (const auto& sub : v->subviews()) walk.push_back(sub);
  }
  // The saved colours are cleared for the render and put back right after it, so the live window
  // keeps its look.
  for (auto& [l, colour] : backgrounds) l->backgroundColor = {};
  RenderViewTree(content, *root, bitmap, k, hide);
  for (auto& [l, colour] : backgrounds) l->backgroundColor = colour;

  // The page hole, in pixels from the bottom edge.
  double hx = s * page[0], hy = s * page[3];
  double hw = pw - s * (page[0] + page[2]), hh = ph - s * (page[1] + page[3]);
  if (hw > 0 && hh > 0) {
    long x0 = std::max(0L, std::lround(hx)), x1 = std::min<long>(bitmap.width, std::lround(hx + hw));
    long yTop = std::max(0L, std::lround(ph - hy - hh)), yEnd = std::min<long>(bitmap.height, std::lround(ph - hy));
    for (long y = yTop; y < yEnd; ++y)
      std::memset(&bitmap.rgba[(y * bitmap.width + x0) * 4], 0, std::max(0L, x1 - x0) * 4);
  }
  bool written = false;
  std::string path = PicturePath(appWindowId);
  // sync waits for the block, so written is set before it's read, and the write takes its turn
  // after any drop already queued.
  Writer().sync([&] {
    auto png = EncodePNG(bitmap);
    // The file is replaced whole through atomicReplace; a failed encode or write returns false.
    written = png && velto::files::atomicReplace(path, *png).ok();
  });
  return written;
}

void DropPictureFile(const std::string& appWindowId) {
  std::string path = PicturePath(appWindowId);
  // The path is captured by value since the block runs after the call returns; the error_code
  // overload reports failure instead of throwing, and the result is dropped.
  Writer().async([path] {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  });
}

PictureRef TakePrefetched(const std::string& appWindowId) {
  PictureRef taken;
  // A take needs a prefetch started for this exact id that finishes within 40 ms; the wait happens
  // before the lock is taken.
  if (gPrefetch && gPrefetchedWindow == appWindowId && gPrefetch->wait(std::chrono::milliseconds(40))) {
    std::lock_guard<std::mutex> hold(PrefetchLock());
    // The picture is moved out under PrefetchLock and the global left empty, so it can be taken
    // once.
    taken = std::move(gPrefetched);
    gPrefetched.reset();
  }
  // Runs on every path, matching or not.
  VeltoEarlyWindow::discardPrefetch();
  return taken;
}

}  // namespace velto_early_window
