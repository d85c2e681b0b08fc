// A view's backing layer, reduced to the properties the app sets on it. Nothing is drawn; the
// values are kept so that code and tests can read what was asked for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/runtime/object.h"

namespace appkit {

struct CGColor {
  double red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const CGColor&) const = default;
};

class CALayer : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  CALayer();

  NSRect frame;
  NSRect bounds;
  double cornerRadius = 0;
  bool masksToBounds = false;
  double opacity = 1;
  bool hidden = false;
  double borderWidth = 0;
  CGColor borderColor;
  CGColor backgroundColor;
  double shadowOpacity = 0;
  double shadowRadius = 3;
  std::string cornerCurve = "circular";
  double contentsScale = 1;
  double zPosition = 0;
  std::string name;
  std::shared_ptr<CALayer> mask;

  std::vector<std::shared_ptr<CALayer>> sublayers() const { return sublayers_; }
  void addSublayer(const std::shared_ptr<CALayer>& layer);
  void removeFromSuperlayer();
  std::shared_ptr<CALayer> superlayer() const { return superlayer_.lock(); }

 private:
  std::vector<std::shared_ptr<CALayer>> sublayers_;
  std::weak_ptr<CALayer> superlayer_;
};

}  // namespace appkit
