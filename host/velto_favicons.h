// Page icons as the small square PNGs the UI loads: an image a page already showed, a
// "data:image/" URL, or an http(s) icon downloaded through the page engine's profile, redrawn as
// a square of at most 64 pixels. The answer is a file URL in the profile's "Velto Favicons"
// folder when the caller names the file, else a PNG data URL. Images are read from any format
// the system's image loaders know: PNG, ICO, JPEG, GIF and SVG among them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"

class VeltoFavicons {
 public:
  // An image as a page shows it: a size in points and its representations, each with pixels
  // (RGBA, 8 bits a sample, not premultiplied) or, for a drawing without pixels, a function
  // that renders it at a size.
  struct Representation {
    int pixelsWide = 0, pixelsHigh = 0;  // 0: no pixels (a vector drawing)
    double pointsWide = 0, pointsHigh = 0;
    std::vector<uint8_t> rgba;
    std::function<std::vector<uint8_t>(int width, int height)> render;
  };
  struct Image {
    double width = 0, height = 0;
    std::vector<Representation> representations;
  };
  using ImageRef = std::shared_ptr<const Image>;

  static void noteImage(ImageRef image, const std::string& url, const std::string& profile);
  // {"uri", "width", "height"} or null; at once for seen images and data URLs.
  static void fetch(const std::string& url, const std::string& profile, const std::string& name,
                    std::function<void(velto::Value result)> completion);

  // The image icon bytes hold (a drawing stays one, rendered when it is drawn), or none; a
  // picture that says it is wider or taller than 4096 pixels is refused before it is decoded.
  static ImageRef imageFromData(const std::string& bytes);
  // The square PNG of at most 64 pixels, with its side; none for an image without a size.
  static std::optional<std::string> PNG(const Image& image, int& side);
};
