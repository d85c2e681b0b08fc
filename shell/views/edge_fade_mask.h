// A container around a horizontally scrolling area: it follows the first scroll view inside it
// and masks its own content so that the left edge fades when content is scrolled out to the left
// and the right edge fades when more lies beyond the right, each side's fade growing with the
// distance scrolled over "onset" points, down to "floor" at most, over "fadeWidth" points.
#pragma once

#include <memory>
#include <optional>

#include "platform/appkit/layer.h"
#include "platform/appkit/scroll_view.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace views {

// A backing layer whose fade mask can't be cleared from outside: clearing the mask through
// setMask while a mask is kept leaves the kept one in place.
class MaskKeepingLayer : public appkit::CALayer {
 public:
  std::shared_ptr<appkit::CALayer> kept;
  void setMask(const std::shared_ptr<appkit::CALayer>& layer) { mask = layer ? layer : kept; }
};

class EdgeFadeMask : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit EdgeFadeMask(std::shared_ptr<modules::AppContext> context);
  ~EdgeFadeMask() override;

  double fadeWidth = 88;
  double floor = 0.25;
  double onset = 24;
  std::shared_ptr<appkit::CAGradientLayer> fade;
  std::weak_ptr<appkit::NSScrollView> watched;
  std::weak_ptr<appkit::NSView> watchedDocument;
  struct Shown {
    double leading, trailing;
    appkit::NSRect bounds;
  };
  std::optional<Shown> shown;

  void applyMask(bool force);
  void watch();
  void scrolled();
  static std::shared_ptr<appkit::NSScrollView> firstScrollView(const appkit::NSView& view);

 private:
  void stopObserving();
  std::vector<foundation::NotificationCenter::ObserverToken> tokens_;
};

}  // namespace views
