// The view the UI places where a field glow is drawn ("VeltoFieldGlow"'s view): it shows the
// glow of its `glowId` through its own `FieldGlowLayers`, follows the hub's commands for that id,
// and takes no mouse events. Props "glowId", "radius" and "look".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "effects/field_glow_hub.h"
#include "effects/field_glow_layers.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace effects {

class FieldGlow : public modules::ReactView, public modules::View, public FieldGlowTarget {
 public:
  static runtime::Class& runtimeClass();
  explicit FieldGlow(std::shared_ptr<modules::AppContext> context = nullptr);
  ~FieldGlow() override;

  const std::shared_ptr<FieldGlowLayers> layers;
  const std::optional<std::string>& glowId() const { return glowId_; }
  void setGlowId(std::optional<std::string> id);

  void run(const std::vector<FieldGlowMove>& moves, const FieldGlowModel& model) override { layers->run(moves, model); }
  void settle(const FieldGlowModel& model) override { layers->settle(model); }

  // Puts the layers in the view's layer and hands them the bounds and the flip.
  void layoutGlow();
  void movedToWindow();

 private:
  std::optional<std::string> glowId_;
};

}  // namespace effects
