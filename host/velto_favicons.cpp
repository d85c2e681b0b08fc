#include "host/velto_favicons.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <mutex>
#include <regex>
#include <unordered_map>

#include "base/strings.h"
#include "base/encoding.h"
#include "base/files.h"
#include "host/profiles.h"
#include "host/velto_host.h"
#include "platform/engine/icon_fetch.h"
#include "platform/foundation/clock.h"

using velto::Value;

namespace {

constexpr int kMaxSide = 64;
constexpr size_t kSeenLimit = 512;
constexpr size_t kDownloadLimit = 2 * 1024 * 1024;

// The images pages showed, least recently used first out.
class SeenCache {
 public:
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
  if (rep.pixelsWide <= 0 || rep.pixelsHigh <= 0) return std::numeric_limits<double>::infinity();
  return std::max(rep.pixelsWide, rep.pixelsHigh);
}

// One sample of premultiplied RGBA at (x, y) in the source, bilinear between the four pixels around.
void Sample(const VeltoFavicons::Representation& rep, double x, double y, double out[4]) {
  int w = rep.pixelsWide, h = rep.pixelsHigh;
  x = std::clamp(x, 0.0, w - 1.0);
  y = std::clamp(y, 0.0, h - 1.0);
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
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr) || size == 0) return "";
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) return "";
  out.resize(size);
  return out;
}

std::string FileURL(const std::string& path) { return velto::strings::fileURL(path); }

Value Store(const std::string& png, int side, const std::string& profile, const std::string& name) {
  if (png.empty()) return Value();
  static const std::regex kName("^[A-Za-z0-9_-]{1,80}$");
  std::string data = VeltoHost::dataDirectory();
  if (!name.empty() && std::regex_match(name, kName) && !velto_host::IsPrivateProfile(profile) && !data.empty()) {
    std::string folder = velto::files::joinPath(
        velto::files::joinPath(data, velto_host::ProfileDirectoryName(profile)), "Velto Favicons");
    velto::files::makeFolders(folder, 0700);
    std::string path = velto::files::joinPath(folder, name + ".png");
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

}  // namespace

void VeltoFavicons::noteImage(ImageRef image, const std::string& url, const std::string& profile) {
  if (!image || url.empty()) return;
  Seen().put(SeenKey(profile, url), std::move(image));
}

VeltoFavicons::ImageRef VeltoFavicons::imageFromPNG(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return nullptr;
  // Icons are small; a header claiming a huge picture isn't decoded.
  if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) {
    png_image_free(&image);
    return nullptr;
  }
  image.format = PNG_FORMAT_RGBA;
  Representation rep;
  rep.pixelsWide = static_cast<int>(image.width);
  rep.pixelsHigh = static_cast<int>(image.height);
  rep.pointsWide = rep.pixelsWide;
  rep.pointsHigh = rep.pixelsHigh;
  rep.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rep.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return nullptr;
  }
  auto out = std::make_shared<Image>();
  out->width = rep.pointsWide;
  out->height = rep.pointsHigh;
  out->representations.push_back(std::move(rep));
  return out;
}

std::optional<std::string> VeltoFavicons::PNG(const Image& image, int& side) {
  if (!(image.width > 0) || !(image.height > 0) || image.representations.empty()) return std::nullopt;
  const Representation* pick = &image.representations.front();
  for (const auto& rep : image.representations) {
    double current = SizeOf(*pick), later = SizeOf(rep);
    if ((current >= kMaxSide && later >= kMaxSide && later < current) || (current < kMaxSide && later > current)) {
      pick = &rep;
    }
  }
  side = static_cast<int>(std::min<double>(SizeOf(*pick), kMaxSide));
  if (side <= 0) return std::nullopt;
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
  if (source.rgba.size() < static_cast<size_t>(source.pixelsWide) * source.pixelsHigh * 4) return std::nullopt;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      double cx = x + 0.5, cy = y + 0.5;
      if (cx < dx || cx > dx + dw || cy < dy || cy > dy + dh) continue;
      double sx = (cx - dx) / dw * source.pixelsWide - 0.5, sy = (cy - dy) / dh * source.pixelsHigh - 0.5;
      double sample[4];
      Sample(source, sx, sy, sample);
      uint8_t* p = &out[(static_cast<size_t>(y) * side + x) * 4];
      double alpha = sample[3];
      p[3] = static_cast<uint8_t>(std::lround(std::clamp(alpha, 0.0, 255.0)));
      for (int k = 0; k < 3; ++k) {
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
  if (auto seen = Seen().get(SeenKey(profile, url))) return completion(Convert(seen, profile, name));
  if (url.rfind("data:image/", 0) == 0) {
    auto data = DataOfURL(url);
    return completion(data ? Convert(imageFromPNG(*data), profile, name) : Value());
  }
  std::string scheme = url.substr(0, url.find(':'));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return completion(Value());
  auto download = [url, profile, name, completion](engine::ProfileRef engineProfile) {
    if (!engineProfile || engineProfile->destroyed()) return completion(Value());
    engine::fetchIcon(engineProfile, url, kDownloadLimit,
                      [profile, name, completion](std::optional<std::string> bytes) {
                        completion(bytes ? Convert(imageFromPNG(*bytes), profile, name) : Value());
                      });
  };
  if (velto_host::IsPrivateProfile(profile)) return download(velto_host::LoadedProfile(profile));
  velto_host::WithProfile(profile, download);
}
