// A glass surface with rounded corners, optionally tinted, in the light or dark look, with the
// UI's content on it. The system's liquid glass isn't there on Linux (`LiquidGlass` answers no),
// so the view always takes its fallback: a sidebar material behind the window with a tint layer
// on top, clipped to continuous corners. A glass group around it (which has no glass container
// here either) leaves it standing alone. Clicks pass through.
#pragma once

#include <memory>
#include <optional>

#include "platform/appkit/layer.h"
#include "platform/appkit/visual_effect_view.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace views {

// Whether the system's liquid glass views exist, and whether its glass containers can merge
// them: neither does here.
namespace LiquidGlass {
bool available();
bool groups();
}  // namespace LiquidGlass

class GlassGroup;

class GlassEffect : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit GlassEffect(std::shared_ptr<modules::AppContext> context);
  void didMake() override;

  std::shared_ptr<appkit::NSVisualEffectView> effect;
  std::shared_ptr<appkit::CALayer> tintLayer;
  std::weak_ptr<GlassGroup> group;
  double cornerRadius = 0;
  std::optional<appkit::CGColor> tint;
  bool clear = false;

  void apply();
  // The nearest glass group above, when it has a glass container; none otherwise.
  std::shared_ptr<GlassGroup> enclosingGroup() const;
  void joinGroup();
  void setDark(std::optional<bool> dark);
};

}  // namespace views
