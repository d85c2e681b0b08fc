// Launch pictures: a PNG of one window's UI taken at quit with the page area cut out, shown by
// the early window at the next launch until the UI draws. The picture is rendered from the
// window's layer tree by a small renderer that draws solid background colours and image contents
// (frames only: transforms, masks, filters and shadows are not drawn, so masked layers are drawn
// unmasked and nothing needs flattening), leaving the window backdrop out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mutex>

#include "base/value.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/view.h"
#include "platform/foundation/dispatch.h"
#include "platform/runtime/object.h"

class VeltoWindowController;

namespace velto_early_window {

// A picture in memory: premultiplied BGRA rows of exactly 4 x width bytes. A layer shows one as
// its contents. Decoded launch pictures live in whole pages taken from the system, given back
// when the image goes.
class PictureImage : public runtime::Object {
 public:
  PictureImage(uint32_t width, uint32_t height, uint8_t* pixels, size_t length, void (*release)(uint8_t*, size_t));
  static std::shared_ptr<PictureImage> copyOf(uint32_t width, uint32_t height, std::vector<uint8_t> bgra);
  ~PictureImage() override;
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  const uint8_t* pixels() const { return pixels_; }
  uint8_t* mutablePixels() { return pixels_; }
  size_t length() const { return length_; }

 private:
  uint32_t width_, height_;
  uint8_t* pixels_;
  size_t length_;
  void (*release_)(uint8_t*, size_t);
  std::vector<uint8_t> owned_;
};
using PictureRef = std::shared_ptr<PictureImage>;

// An RGBA bitmap with premultiplied alpha, top row first.
struct Bitmap {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};
Bitmap MakeBitmap(uint32_t width, uint32_t height);
// Draws a view tree the way its layers show it: per visible view its layer's background colour,
// image contents (a PictureImage) and sublayers, then its subviews, each at its frame in `root`'s
// coordinates times `scale`. Layers in `skip` (hidden ones too) are left out with what lies on them.
void RenderViewTree(const appkit::ViewRef& view, const appkit::NSView& root, Bitmap& bitmap, double scale,
                    const std::vector<const appkit::CALayer*>& skip = {});

// PNG bytes of a bitmap (8 bits per component with alpha, sRGB); none when encoding fails.
std::optional<std::string> EncodePNG(const Bitmap& bitmap);
// The first image of PNG bytes, decoded into pages outside the heap; null for bytes that don't
// decode or a side outside 1 to 16,384 pixels.
PictureRef DecodePNG(const std::string& bytes);
// Bounds a picture: null outside 1 to 16,384 pixels a side or without pages; else the same
// pixels in memory of its own.
PictureRef DecodeOutsideHeap(const PictureImage& image);
void FreePages(uint8_t* pages, size_t length);

// "launch-picture-" + the id (at most 80 UTF-16 units; only ASCII letters, digits, "_" and "-"
// kept, every other unit "_") + ".png", in the data folder.
std::string PicturePath(const std::string& appWindowId);
// Renders and writes the window's picture with the layout's "page" cut out; true when written.
bool CapturePicture(const VeltoWindowController& controller, const std::string& appWindowId,
                    const velto::Value::Object& layout);
// Deletes the window's picture on the writer queue.
void DropPictureFile(const std::string& appWindowId);
// The picture prefetched for exactly this id, waiting at most 40 ms; the prefetch is discarded
// in every case.
PictureRef TakePrefetched(const std::string& appWindowId);

// The serial queue "velto.early-window.writer" every launch file write and deletion runs on.
dispatch::Queue Writer();

// The prefetch (kept here, started by the early window).
extern std::optional<dispatch::Group> gPrefetch;
extern std::string gPrefetchedWindow;
extern PictureRef gPrefetched;  // under gPrefetchLock
extern bool gPrefetchDiscarded;  // under gPrefetchLock
std::mutex& PrefetchLock();

}  // namespace velto_early_window
