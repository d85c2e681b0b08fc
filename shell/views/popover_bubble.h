// The backdrop of the UI's popovers and floating panels: a rounded rectangle of system material,
// optionally with a small arrow on its top or bottom edge pointing at what the panel belongs to,
// an optional tint, an edge line just inside the outline and a soft shadow only outside the
// shape. The material is masked to the shape, drawn at the window's own scale however the UI is
// zoomed. Liquid glass doesn't exist here, so "glass" keeps the material look. Neither the bubble
// nor anything in it takes pointer events.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/layer.h"
#include "platform/appkit/visual_effect_view.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace views {

class PopoverBubble : public modules::ReactView, public modules::View {
 public:
  enum class Edge { none, top, bottom };
  static runtime::Class& runtimeClass();
  explicit PopoverBubble(std::shared_ptr<modules::AppContext> context);
  void didMake() override;
  ~PopoverBubble() override;

  std::shared_ptr<appkit::NSVisualEffectView> effect;
  appkit::ViewRef lens, overlay;
  std::shared_ptr<appkit::CALayer> shadowLayer;
  std::shared_ptr<appkit::CAShapeLayer> shadowMask, tintLayer, edgeLayer, edgeMask;
  std::string maskKey;
  double cornerRadius = 12;
  Edge arrowEdge = Edge::none;
  double arrowX = 0, arrowWidth = 20, arrowHeight = 9;
  std::optional<appkit::CGColor> tint, edgeColor;
  double edgeWidth = 0, bubbleShadowOpacity = 0, bubbleShadowRadius = 0, bubbleShadowOffsetY = 0;
  bool glass = false;

  // The bubble's outline in the overlay's coordinates (y down).
  appkit::CGPath shape() const;
  void apply();
  void setMaterial(const std::optional<std::string>& name);
  void setDark(std::optional<bool> dark);

 private:
  foundation::NotificationCenter::ObserverToken scaleToken_ = 0;
};

}  // namespace views
