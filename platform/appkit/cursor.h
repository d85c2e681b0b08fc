// The mouse cursor: the system's cursors by identity, cursors made from an image (image.h), and
// the current cursor that `set` changes. Nothing is drawn; the system's cursors are opaque squares
// of 16 points.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/image.h"
#include "platform/runtime/object.h"

namespace appkit {

class NSCursor;
using CursorRef = std::shared_ptr<NSCursor>;

class NSCursor : public runtime::Object {
 public:
  static runtime::Class& runtimeClass() {
    static runtime::Class& cls = runtime::Class::named("NSCursor", &runtime::Object::rootClass());
    return cls;
  }
  explicit NSCursor(ImageRef image, NSPoint hotSpot = {0, 0})
      : Object(runtimeClass()), image(std::move(image)), hotSpot(hotSpot) {}

  static CursorRef arrowCursor() { return system(0); }
  static CursorRef IBeamCursor() { return system(1); }
  static CursorRef pointingHandCursor() { return system(2); }
  static CursorRef crosshairCursor() { return system(3); }
  static CursorRef resizeLeftRightCursor() { return system(4); }
  static CursorRef resizeUpDownCursor() { return system(5); }
  static CursorRef openHandCursor() { return system(6); }
  static CursorRef closedHandCursor() { return system(7); }
  static CursorRef operationNotAllowedCursor() { return system(8); }

  // The cursor showing now (the arrow at start).
  static CursorRef currentCursor() {
    std::lock_guard<std::mutex> guard(lock());
    if (!current()) current() = arrowCursor();
    return current();
  }
  void set() {
    std::lock_guard<std::mutex> guard(lock());
    current() = std::static_pointer_cast<NSCursor>(shared_from_this());
  }
  static void resetForTesting() {
    std::lock_guard<std::mutex> guard(lock());
    current() = nullptr;
  }

  const ImageRef image;
  const NSPoint hotSpot;

 private:
  static CursorRef system(int index) {
    static CursorRef cursors[9];
    static std::once_flag once;
    std::call_once(once, [] {
      auto opaque = std::make_shared<CGImage>(1, 1, std::vector<uint8_t>{0, 0, 0, 255});
      for (auto& c : cursors) c = std::make_shared<NSCursor>(NSImage::withCGImage(opaque, {16, 16}));
    });
    return cursors[index];
  }
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static CursorRef& current() {
    static CursorRef c;
    return c;
  }
};

}  // namespace appkit
