// Points, sizes and rectangles of the window system: origin at the bottom left of the primary
// screen, y growing upwards, in points (screens map points to pixels by their backing scale).
#pragma once

#include <algorithm>
#include <string>

#include "platform/runtime/type_encoding.h"

namespace appkit {

struct NSPoint {
  double x = 0, y = 0;
  bool operator==(const NSPoint&) const = default;
};

struct NSSize {
  double width = 0, height = 0;
  bool operator==(const NSSize&) const = default;
};

struct NSRect {
  NSPoint origin;
  NSSize size;
  bool operator==(const NSRect&) const = default;

  static NSRect make(double x, double y, double w, double h) { return NSRect{{x, y}, {w, h}}; }
  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
  bool contains(NSPoint p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
  NSRect intersection(const NSRect& o) const {
    double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
    double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    if (x1 <= x0 || y1 <= y0) return NSRect{};
    return make(x0, y0, x1 - x0, y1 - y0);
  }
};

}  // namespace appkit

// The platform's structure encodings, so methods taking points, sizes and rectangles report the
// encodings private-method checks compare against.
template <>
struct runtime::TypeEncoding<appkit::NSPoint> {
  static std::string code() { return "{CGPoint=dd}"; }
  static constexpr size_t size = 16;
};
template <>
struct runtime::TypeEncoding<appkit::NSSize> {
  static std::string code() { return "{CGSize=dd}"; }
  static constexpr size_t size = 16;
};
template <>
struct runtime::TypeEncoding<appkit::NSRect> {
  static std::string code() { return "{CGRect={CGPoint=dd}{CGSize=dd}}"; }
  static constexpr size_t size = 32;
};
