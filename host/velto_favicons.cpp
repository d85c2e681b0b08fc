/*
 * Turns icons into square PNGs of at most 64 pixels and answers with a dictionary of "uri",
 * "width" and "height", or null. fetch first asks a least-recently-used cache that noteImage fills
 * per profile and address, then decodes data:image addresses in place, and downloads http and
 * https ones through the profile's engine with a 2 MiB cap. imageFromData decodes bytes with
 * gdk-pixbuf, keeping pixels for rasters and a render function for scalable drawings. PNG picks
 * one representation, scales it into a centered square and encodes it; Store saves it as a file or
 * inlines it as base64.
 */
#include "host/velto_favicons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <regex>
#include <unordered_map>

#include "base/strings.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/url.h"
#include "host/profiles.h"
#include "host/velto_host.h"
#include "platform/engine/icon_fetch.h"
#include "platform/foundation/clock.h"

using velto::Value;

namespace {

// kMaxSide caps the output square; kMaxPixels is the largest side a raster header may claim;
// kSeenLimit counts cache entries; kDownloadLimit is the byte cap of a download.
constexpr int kMaxSide = 64;
constexpr int kMaxPixels = 4096;
constexpr size_t kSeenLimit = 512;
constexpr size_t kDownloadLimit = 2 * 1024 * 1024;

// The images pages showed, least recently used first out.
class SeenCache {
 public:
  // Putting a key again drops its old entry first, so each key appears once, at the front; past
  // 512 entries the back one, least recently put or read, is evicted.
  void put(const std::string& key, VeltoFavicons::ImageRef image) {
    std::lock_guard guard(lock_);
    if (auto it = index_.find(key); it != index_.end()) order_.erase(it->second);
    order_.emplace_front(key, std::move(image));
    index_[key] = order_.begin();
    if (order_.size() > kSeenLimit) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }
  VeltoFavicons::ImageRef get(const std::string& key) {
    std::lock_guard guard(lock_);
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    // splice moves the node to the front without invalidating the iterator kept in index_, so the
    // map needs no update.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

 private:
  std::mutex lock_;
  std::list<std::pair<std::string, VeltoFavicons::ImageRef>> order_;
  std::unordered_map<std::string, std::list<std::pair<std::string, VeltoFavicons::ImageRef>>::iterator> index_;
};

SeenCache& Seen() {
  static auto* cache = new SeenCache;
  return *cache;
}

std::string SeenKey(const std::string& profile, const std::string& url) { return profile + "\n" + url; }

double SizeOf(const VeltoFavicons::Representation& rep) {
  // SizeOf is the larger pixel side; a representation without pixels, such as a drawing, counts as
  // infinite, so PNG prefers a raster of at least 64 over it but takes it over smaller rasters.
  if (rep.pixelsWide <= 0 || rep.pixelsHigh <= 0) return std::numeric_limits<double>::infinity();
  return std::max(rep.pixelsWide, rep.pixelsHigh);
}

// One sample of premultiplied RGBA at (x, y) in the source, bilinear between the four pixels around.
void Sample(const VeltoFavicons::Representation& rep, double x, double y, double out[4]) {
  int w = rep.pixelsWide, h = rep.pixelsHigh;
  x = std::clamp(x, 0.0, w - 1.0);
  y = std::clamp(y, 0.0, h - 1.0);
  // Clamping repeats the edge pixels and x1, y1 stop at the last column and row; the four weights
  // sum to 1, e.g. fx 0.25, fy 0 gives 0.75 and 0.25 to the two upper pixels.
  int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  double fx = x - x0, fy = y - y0;
  for (int k = 0; k < 4; ++k) out[k] = 0;
  auto add = [&](int px, int py, double weight) {
    const uint8_t* p = &rep.rgba[(static_cast<size_t>(py) * w + px) * 4];
    double alpha = p[3] / 255.0;
    for (int k = 0; k < 3; ++k) out[k] += weight * p[k] * alpha;
    out[3] += weight * p[3];
  };
  add(x0, y0, (1 - fx) * (1 - fy));
  add(x1, y0, fx * (1 - fy));
  add(x0, y1, (1 - fx) * fy);
  add(x1, y1, fx * fy);
}

std::string EncodePNG(const std::vector<uint8_t>& rgba, int side) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(side);
  image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call, with no buffer, only reports the needed size; the second writes. Row stride 0
  // means packed rows of side*4 bytes. An empty string marks failure.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr) || size == 0) return "";
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) return "";
  out.resize(size);
  return out;
}

std::string FileURL(const std::string& path) { return velto::strings::fileURL(path); }

Value Store(const std::string& png, int side, const std::string& profile, const std::string& name) {
  if (png.empty()) return Value();
  // The name must be 1 to 80 letters, digits, "_" or "-", so it can't hold a path separator.
  static const std::regex kName("^[A-Za-z0-9_-]{1,80}$");
  std::string data = VeltoHost::dataDirectory();
  if (!name.empty() && std::regex_match(name, kName) && !velto_host::IsPrivateProfile(profile) && !data.empty()) {
    std::string folder = velto::files::joinPath(
        velto::files::joinPath(data, velto_host::ProfileDirectoryName(profile)), "Velto Favicons");
    velto::files::makeFolders(folder, 0700);
    std::string path = velto::files::joinPath(folder, name + ".png");
    // The file is replaced atomically, owner-only; a failed write answers null rather than a data
    // URI. The "?v=" wall-clock suffix gives each rewrite of the same path a new URI.
    if (!velto::files::atomicReplace(path, png, 0600).ok()) return Value();
    return Value::object({{"uri", FileURL(path) + "?v=" + std::to_string(foundation::Clock::wallMillis())},
                          {"width", side},
                          {"height", side}});
  }
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(png.data()), png.size());
  return Value::object(
      {{"uri", "data:image/png;base64," + velto::encoding::base64Encode(bytes)}, {"width", side}, {"height", side}});
}

Value Convert(const VeltoFavicons::ImageRef& image, const std::string& profile, const std::string& name) {
  if (!image) return Value();
  int side = 0;
  auto png = VeltoFavicons::PNG(*image, side);
  return png ? Store(*png, side, profile, name) : Value();
}

std::optional<std::string> DataOfURL(const std::string& url) {
  auto comma = url.find(',');
  if (comma == std::string::npos) return std::nullopt;
  // Assumes the address starts with "data:", which fetch checks first; the header lies between
  // that and the first comma, e.g. "image/png;base64". Base64 payloads lose their whitespace
  // before decoding; others are percent-decoded.
  std::string header = url.substr(5, comma - 5);
  std::string payload = url.substr(comma + 1);
  if (header.size() >= 7 && header.compare(header.size() - 7, 7, ";base64") == 0) {
    std::string compact;
    for (char c : payload) {
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') compact += c;
    }
    auto bytes = velto::encoding::base64DecodeLoosely(compact);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }
  return velto::strings::percentDecoded(payload);
}

// What gdk-pixbuf made of icon bytes: straight (not premultiplied) RGBA pixels, the size the
// picture announced and whether it is a drawing that renders at any size.
struct Decoded {
  bool ok = false;
  bool scalable = false;
  int width = 0, height = 0;
  int pixelsWide = 0, pixelsHigh = 0;
  std::vector<uint8_t> rgba;
};

// Shared with SizePrepared through the signal's user data: `size` asks for a render size, and
// `refused` makes Decode stop feeding bytes.
struct LoaderState {
  std::optional<std::pair<int, int>> size;
  int width = 0, height = 0;
  bool scalable = false;
  bool refused = false;
};

void SizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* state = static_cast<LoaderState*>(data);
  state->width = width;
  state->height = height;
  GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
  state->scalable = format && gdk_pixbuf_format_is_scalable(format);
  // Runs once the header gives the size. A requested size wins; a zero or negative size, or a
  // raster side above 4096, is refused and the loader set to 1x1; a drawing is fitted into 64,
  // e.g. 300x150 gives factor 64/300 and 64x32; other rasters keep their size.
  if (state->size) {
    gdk_pixbuf_loader_set_size(loader, state->size->first, state->size->second);
  } else if (width <= 0 || height <= 0 || (!state->scalable && (width > kMaxPixels || height > kMaxPixels))) {
    // Icons are small; a header claiming a huge picture isn't decoded.
    state->refused = true;
    gdk_pixbuf_loader_set_size(loader, 1, 1);
  } else if (state->scalable) {
    // Only the drawing's size is wanted here; it is rendered later at the size it is shown.
    double factor = std::min(1.0, double(kMaxSide) / std::max(width, height));
    gdk_pixbuf_loader_set_size(loader, std::max(1, int(width * factor)), std::max(1, int(height * factor)));
  }
}

// Decodes any image format gdk-pixbuf reads (PNG, ICO, JPEG, GIF's first frame, SVG with its
// loader), at `size` when given. Bytes are fed in pieces, so a refused header stops the work.
Decoded Decode(const std::string& bytes, std::optional<std::pair<int, int>> size) {
  Decoded out;
  if (bytes.empty()) return out;
  LoaderState state;
  state.size = size;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  g_signal_connect(loader, "size-prepared", G_CALLBACK(SizePrepared), &state);
  bool written = true;
  constexpr size_t kPiece = 16 * 1024;
  for (size_t at = 0; at < bytes.size() && written && !state.refused; at += kPiece) {
    size_t n = std::min(kPiece, bytes.size() - at);
    written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), n, nullptr);
  }
  // The loader is closed on every path. Its pixbuf belongs to it, while add_alpha returns a new
  // pixbuf with alpha that outlives the loader and is released at the end.
  bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* decoded = written && closed && !state.refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  GdkPixbuf* rgba = decoded ? gdk_pixbuf_add_alpha(decoded, false, 0, 0, 0) : nullptr;
  g_object_unref(loader);
  if (!rgba) return out;
  int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba);
  if (w > 0 && h > 0 && gdk_pixbuf_get_bits_per_sample(rgba) == 8 && gdk_pixbuf_get_n_channels(rgba) == 4) {
    int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    out.rgba.resize(static_cast<size_t>(w) * h * 4);
    // Rows are copied one by one because the pixbuf's row stride can exceed w*4.
    for (int y = 0; y < h; ++y)
      std::memcpy(&out.rgba[static_cast<size_t>(y) * w * 4], pixels + static_cast<size_t>(y) * stride,
                  static_cast<size_t>(w) * 4);
    out.ok = true;
    out.pixelsWide = w;
    out.pixelsHigh = h;
    out.scalable = state.scalable;
    out.width = state.scalable ? state.width : w;
    out.height = state.scalable ? state.height : h;
  }
  g_object_unref(rgba);
  return out;
}

}  // namespace

void VeltoFavicons::noteImage(ImageRef image, const std::string& url, const std::string& profile) {
  // Null images and empty addresses are ignored; a later fetch for the same profile and address
  // converts this image without decoding or downloading.
  if (!image || url.empty()) return;
  Seen().put(SeenKey(profile, url), std::move(image));
}

VeltoFavicons::ImageRef VeltoFavicons::imageFromData(const std::string& bytes) {
  Decoded probe = Decode(bytes, std::nullopt);
  if (!probe.ok) return nullptr;
  auto out = std::make_shared<Image>();
  out->width = probe.width;
  out->height = probe.height;
  Representation rep;
  rep.pointsWide = probe.width;
  rep.pointsHigh = probe.height;
  if (probe.scalable) {
    // A drawing (SVG) has no pixels of its own: it is rendered at the size it takes.
    auto source = std::make_shared<const std::string>(bytes);
    // The bytes sit behind a shared pointer so copies of the representation share one source; a
    // render that fails or comes back at another size yields no pixels, which PNG rejects.
    rep.render = [source](int width, int height) {
      Decoded drawn = Decode(*source, std::make_pair(width, height));
      if (!drawn.ok || drawn.pixelsWide != width || drawn.pixelsHigh != height) return std::vector<uint8_t>();
      return std::move(drawn.rgba);
    };
  } else {
    rep.pixelsWide = probe.pixelsWide;
    rep.pixelsHigh = probe.pixelsHigh;
    rep.rgba = std::move(probe.rgba);
  }
  out->representations.push_back(std::move(rep));
  return out;
}

std::optional<std::string> VeltoFavicons::PNG(const Image& image, int& side) {
  if (!(image.width > 0) || !(image.height > 0) || image.representations.empty()) return std::nullopt;
  const Representation* pick = &image.representations.front();
  for (const auto& rep : image.representations) {
    double current = SizeOf(*pick), later = SizeOf(rep);
    // Keeps the smallest representation of at least 64, or failing that the largest: for 16, 32,
    // 128 and 256 the pick moves to 32, then 128, and stays, giving side min(128, 64) = 64.
    if ((current >= kMaxSide && later >= kMaxSide && later < current) || (current < kMaxSide && later > current)) {
      pick = &rep;
    }
  }
  side = static_cast<int>(std::min<double>(SizeOf(*pick), kMaxSide));
  if (side <= 0) return std::nullopt;
  // Points, falling back to the image size, give the aspect ratio; the picture is fitted and
  // centered: 32x16 points at side 32 gives factor 1, dw 32, dh 16, dx 0, dy 8, and the rows
  // outside stay transparent.
  double w = pick->pointsWide > 0 ? pick->pointsWide : image.width;
  double h = pick->pointsHigh > 0 ? pick->pointsHigh : image.height;
  double factor = side / std::max(w, h);
  double dw = w * factor, dh = h * factor, dx = (side - dw) / 2, dy = (side - dh) / 2;

  std::vector<uint8_t> out(static_cast<size_t>(side) * side * 4, 0);
  Representation source = *pick;
  if (source.pixelsWide <= 0 || source.pixelsHigh <= 0) {
    // A drawing without pixels is rendered at the size it takes in the square.
    if (!source.render) return std::nullopt;
    source.pixelsWide = std::max(1, static_cast<int>(std::lround(dw)));
    source.pixelsHigh = std::max(1, static_cast<int>(std::lround(dh)));
    source.rgba = source.render(source.pixelsWide, source.pixelsHigh);
  }
  // Sample reads whole pixels, so a short buffer, including an empty render, ends the conversion.
  if (source.rgba.size() < static_cast<size_t>(source.pixelsWide) * source.pixelsHigh * 4) return std::nullopt;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      double cx = x + 0.5, cy = y + 0.5;
      if (cx < dx || cx > dx + dw || cy < dy || cy > dy + dh) continue;
      // Maps the output pixel center to source coordinates with centers aligned: at source width
      // 128 and dw 64, x 0 gives 0.5/64*128 - 0.5 = 0.5, halfway between the first two source
      // pixels.
      double sx = (cx - dx) / dw * source.pixelsWide - 0.5, sy = (cy - dy) / dh * source.pixelsHigh - 0.5;
      double sample[4];
      Sample(source, sx, sy, sample);
      uint8_t* p = &out[(static_cast<size_t>(y) * side + x) * 4];
      double alpha = sample[3];
      p[3] = static_cast<uint8_t>(std::lround(std::clamp(alpha, 0.0, 255.0)));
      for (int k = 0; k < 3; ++k) {
        // PNG_FORMAT_RGBA holds straight alpha, so the premultiplied color is divided by alpha
        // again; zero alpha gives black.
        double straight = alpha > 0 ? sample[k] / (alpha / 255.0) : 0;
        p[k] = static_cast<uint8_t>(std::lround(std::clamp(straight, 0.0, 255.0)));
      }
    }
  }
  std::string png = EncodePNG(out, side);
  if (png.empty()) return std::nullopt;
  return png;
}

void VeltoFavicons::fetch(const std::string& url, const std::string& profile, const std::string& name,
                          std::function<void(Value)> completion) {
  // Answers come from the cache first, then from a data address itself; nothing decoded or
  // downloaded here is added to the cache.
  if (auto seen = Seen().get(SeenKey(profile, url))) return completion(Convert(seen, profile, name));
  if (url.rfind("data:image/", 0) == 0) {
    auto data = DataOfURL(url);
    return completion(data ? Convert(imageFromData(*data), profile, name) : Value());
  }
  // An address without a ":" is sorted by the whole of it.
  std::string scheme = velto::url::scheme(url).value_or(velto::strings::lowerASCII(url));
  if (scheme != "http" && scheme != "https") return completion(Value());
  // Only http and https reach here. The closure holds its own copies of the arguments; a missing
  // or destroyed engine profile answers null.
  auto download = [url, profile, name, completion](engine::ProfileRef engineProfile) {
    if (!engineProfile || engineProfile->destroyed()) return completion(Value());
    engine::fetchIcon(engineProfile, url, kDownloadLimit,
                      [profile, name, completion](std::optional<std::string> bytes) {
                        completion(bytes ? Convert(imageFromData(*bytes), profile, name) : Value());
                      });
  };
  // Private profiles use their loaded engine profile directly; others are handed to WithProfile.
  if (velto_host::IsPrivateProfile(profile)) return download(velto_host::LoadedProfile(profile));
  velto_host::WithProfile(profile, download);
}
