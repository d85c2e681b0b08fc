// The system image view: shows an image (kept, not drawn) scaled and aligned as set, tinted with
// a content tint colour when one is given.
#pragma once

#include <memory>
#include <optional>

#include "platform/appkit/image.h"
#include "platform/appkit/view.h"

namespace appkit {

enum class NSImageScaling : long { proportionallyDown = 0, axesIndependently = 1, none = 2, proportionallyUpOrDown = 3 };
enum class NSImageAlignment : long { center = 0 };

class NSImageView : public NSView {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<NSImageView> make(NSRect frame = {});
  NSImageView();

  ImageRef image;
  std::optional<CGColor> contentTintColor;
  NSImageScaling imageScaling = NSImageScaling::proportionallyDown;
  NSImageAlignment imageAlignment = NSImageAlignment::center;
  bool translatesAutoresizingMaskIntoConstraints = true;
};

}  // namespace appkit
