// Thumbnails of display-media sources: one still picture per source, as base64 JPEG, with the
// counts of pictures that are one flat colour ("@blank") and near black ("@black").
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/encoding.h"
#include "host/display_media_thumbnails.h"
#include "host/launch_config.h"
#include "host/velto_host.h"
#include "platform/foundation/dispatch.h"

using velto::Value;

namespace velto_thumbnails {

// Gives none for an empty picture or one whose buffer is shorter than width × height × 4 bytes.
// Otherwise it drops the alpha byte of each RGBA pixel, compresses the picture one row at a time
// into a memory buffer that libjpeg allocates, copies that buffer into the returned string and
// frees it. Any libjpeg error comes back through the setjmp branch, which returns none.
std::optional<std::string> EncodeJPEG(const appkit::CapturedImage& image, int quality) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() < size_t(image.width) * image.height * 4)
    return std::nullopt;
  // The library's default error handler ends the process; ours jumps back here instead.
  struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
  };
  // The error callback casts `common->err`, which points at `manager`, back to `Errors*`. That
  // cast holds only while `manager` is the first member.
  static_assert(offsetof(Errors, manager) == 0);
  jpeg_compress_struct info{};
  Errors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = [](j_common_ptr common) { std::longjmp(reinterpret_cast<Errors*>(common->err)->back, 1); };
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Scratch space for one scanline in packed RGB, 3 bytes per pixel, refilled for each row.
  std::vector<uint8_t> row(size_t(image.width) * 3);
  // Returns zero on the first pass and nonzero when `error_exit` jumps back. The jump lands here
  // after the compressor may have allocated `out`, so both are released before returning none.
  if (setjmp(errors.back)) {
    jpeg_destroy_compress(&info);
    std::free(out);
    return std::nullopt;
  }
  jpeg_create_compress(&info);
  // libjpeg allocates `out` and grows it as needed; `size` holds its final length after
  // `jpeg_finish_compress`.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // TRUE forces baseline tables, so every quantization value fits in 8 bits whatever the quality.
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // Each source row is `width * 4` bytes long. For width 100, scanline 2 starts at byte 800.
    const uint8_t* src = &image.rgba[size_t(info.next_scanline) * image.width * 4];
    for (uint32_t x = 0; x < image.width; ++x)
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = src[x * 4 + c];
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The bytes are copied into the string before the library buffer is freed.
  std::string bytes(reinterpret_cast<char*>(out), size);
  std::free(out);
  return bytes;
}

// Splits the picture into a 16 × 16 grid, takes the rounded mean of each channel per cell, and
// tracks the lowest and highest cell mean per channel. The `std::max(x0 + 1, …)` keeps every cell
// at least one pixel wide when the picture is narrower than 16. For width 10 and cx 3: x0 = 30/16
// = 1 and x1 = max(2, 40/16 = 2) = 2.
std::optional<std::string> StatusOf(const appkit::CapturedImage& image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() < size_t(image.width) * image.height * 4)
    return std::nullopt;
  // A 16 x 16 sample, each cell the average of the pixels it covers.
  int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
  long sum = 0;
  for (uint32_t cy = 0; cy < 16; ++cy)
    for (uint32_t cx = 0; cx < 16; ++cx) {
      uint32_t x0 = cx * image.width / 16, x1 = std::max(x0 + 1, (cx + 1) * image.width / 16);
      uint32_t y0 = cy * image.height / 16, y1 = std::max(y0 + 1, (cy + 1) * image.height / 16);
      long total[3] = {0, 0, 0}, n = 0;
      // The `< width` and `< height` bounds keep cells of very small pictures inside the buffer.
      for (uint32_t y = y0; y < y1 && y < image.height; ++y)
        for (uint32_t x = x0; x < x1 && x < image.width; ++x, ++n)
          for (int c = 0; c < 3; ++c) total[c] += image.rgba[(size_t(y) * image.width + x) * 4 + c];
      for (int c = 0; c < 3; ++c) {
        // `+ n / 2` rounds to the nearest value; `max(1L, n)` keeps the divisor nonzero.
        int v = static_cast<int>((total[c] + n / 2) / std::max(1L, n));
        low[c] = std::min(low[c], v);
        high[c] = std::max(high[c], v);
        sum += v;
      }
    }
  // Any channel whose cell means spread by more than 6 counts as a real picture, not one colour.
  for (int c = 0; c < 3; ++c)
    if (high[c] - low[c] > 6) return std::nullopt;
  // `sum` adds 256 cells × 3 channels = 768 means, so a total under 6144 means the average
  // component is below 8.
  return sum < 6144 ? "black" : "flat";
}

// Splits "kind:number[:rest]". The number must be 1 to 10 decimal digits and lie in 1 to
// 4294967295, so it fits the `uint32_t` id. Returns the first window or display of that kind with
// that id. For example, "window:42:0" looks up window 42, while "screen:" or "tab:5" give none.
std::optional<Filter> FilterForSource(const std::string& sourceId, const appkit::ShareableContent& content) {
  auto colon = sourceId.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string kind = sourceId.substr(0, colon);
  auto end = sourceId.find(':', colon + 1);
  // With no second colon the number runs to the end of the string; otherwise it stops just before
  // that colon.
  std::string number = sourceId.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
  if (number.empty() || number.size() > 10 || number.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  unsigned long long id = std::stoull(number);
  if (id < 1 || id > 4294967295ull) return std::nullopt;
  if (kind == "window") {
    for (const auto& w : content.windows)
      if (w.windowID == id) return Filter{"window", w.windowID, w.width, w.height};
  } else if (kind == "screen") {
    for (const auto& d : content.displays)
      if (d.displayID == id) return Filter{"screen", d.displayID, d.width, d.height};
  }
  return std::nullopt;
}

// Width and height are truncated to whole pixels. A failed capture reports none for both results.
// A failed JPEG encode still reports the one-colour status, with the text left as none.
void CaptureFilter(const Filter& filter, double width, double height,
                   std::function<void(std::optional<std::string>, std::optional<std::string>)> completion) {
  appkit::captureImage(filter.kind, filter.id, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                       [completion](std::optional<appkit::CapturedImage> image) {
                         if (!image) return completion(std::nullopt, std::nullopt);
                         auto jpeg = EncodeJPEG(*image, 60);
                         std::optional<std::string> text;
                         if (jpeg)
                           text = velto::encoding::base64Encode(
                               {reinterpret_cast<const uint8_t*>(jpeg->data()), jpeg->size()});
                         completion(text, StatusOf(*image));
                       });
}

// Each matching source starts one asynchronous capture inside a dispatch group. `Shared` lives
// behind a `shared_ptr` so the callbacks can still reach it after this function returns. The
// notify block runs on the main queue once every entered capture has left. With no content or no
// matching ids nothing enters, so it fires with an empty result.
void CaptureThumbnails(const std::vector<std::string>& ids, double maxWidth,
                       const std::optional<appkit::ShareableContent>& content, VeltoHost::ThumbnailsCompletion completion) {
  struct Shared {
    std::mutex lock;
    Value::Object result;
    std::vector<std::string> statuses;
  };
  auto shared = std::make_shared<Shared>();
  dispatch::Group group;
  if (content) {
    for (const auto& id : ids) {
      auto filter = FilterForSource(id, *content);
      if (!filter) continue;
      // Keeps the source's aspect ratio, for example maxWidth 320 with 1920 × 1080 gives 180. A
      // zero-width source gets a square thumbnail.
      double height = filter->width == 0 ? maxWidth : std::max(1.0, std::round(maxWidth * filter->height / filter->width));
      group.enter();
      CaptureFilter(*filter, maxWidth, height,
                    [shared, group, id](std::optional<std::string> text, std::optional<std::string> status) mutable {
                      {
                        std::lock_guard<std::mutex> hold(shared->lock);
                        // A status is counted only when its thumbnail is kept, so the counts
                        // describe only returned pictures.
                        if (text && !text->empty()) {
                          shared->result.set(id, *text);
                          if (status) shared->statuses.push_back(*status);
                        }
                      }
                      group.leave();
                    });
    }
  }
  group.notify(dispatch::Queue::main(), [shared, completion] {
    std::lock_guard<std::mutex> hold(shared->lock);
    size_t black = std::count(shared->statuses.begin(), shared->statuses.end(), "black");
    Value::Object result = shared->result;
    // "@blank" counts every one-colour picture, flat and black alike, and "@black" counts only the
    // near-black ones.
    if (!shared->statuses.empty()) result.set("@blank", std::to_string(shared->statuses.size()));
    if (black > 0) result.set("@black", std::to_string(black));
    completion(std::move(result));
  });
}

}  // namespace velto_thumbnails

void VeltoHost::displayMediaThumbnails(const std::vector<std::string>& ids, double maxWidth,
                                       ThumbnailsCompletion completion) {
  // Answers at once with an empty object when running in the background, when no ids are given, or
  // when maxWidth is below 1.
  if (VeltoLaunchConfig::shared().background() || ids.empty() || maxWidth < 1) return completion({});
  appkit::getShareableContent([ids, maxWidth, completion](std::optional<appkit::ShareableContent> content) {
    velto_thumbnails::CaptureThumbnails(ids, maxWidth, content, completion);
  });
}
