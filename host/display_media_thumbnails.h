// The steps of the display-media thumbnails, for their tests: the filter of one source id, one
// capture as base64 JPEG with its one-colour status, and the JPEG encoder (libjpeg).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/velto_host.h"
#include "platform/appkit/screen_capture.h"

namespace velto_thumbnails {

struct Filter {
  std::string kind;  // "screen" or "window"
  uint32_t id;
  double width, height;  // the content rectangle in points
};

// The filter for "screen:<display>:..." or "window:<window>:..." when the content has it; the
// number must lie in 1 to 4294967295.
std::optional<Filter> FilterForSource(const std::string& sourceId, const appkit::ShareableContent& content);
// "black" or "flat" for a picture of one colour (a 16 x 16 sample varying by at most 6 per
// component), none otherwise.
std::optional<std::string> StatusOf(const appkit::CapturedImage& image);
std::optional<std::string> EncodeJPEG(const appkit::CapturedImage& image, int quality);
void CaptureFilter(const Filter& filter, double width, double height,
                   std::function<void(std::optional<std::string>, std::optional<std::string>)> completion);
void CaptureThumbnails(const std::vector<std::string>& ids, double maxWidth,
                       const std::optional<appkit::ShareableContent>& content,
                       VeltoHost::ThumbnailsCompletion completion);

}  // namespace velto_thumbnails
