// The plain system-material backdrop: one material view, its material chosen by name, blending
// within the window or behind it, clipped to continuous rounded corners. Clicks pass through.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/visual_effect_view.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace views {

class VisualEffect : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit VisualEffect(std::shared_ptr<modules::AppContext> context);
  void didMake() override;

  std::shared_ptr<appkit::NSVisualEffectView> effect;
  double cornerRadius = 0;

  // The material of a name of the table; HUD window (13) for any other.
  static long materialNamed(const std::string& name);
  void applyCorners();
};

}  // namespace views
