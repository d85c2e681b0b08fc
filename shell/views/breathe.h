// Breathe: a container whose content swells and fades in a slow raised-cosine pulse while
// "running", between the low and high ends of "opacityRange" and "scaleRange", once per
// "cycleMs". Rebuilding the pulse keeps its phase; stopping restarts it at its low point. It and
// everything in it let clicks pass through.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/appkit/layer.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace views {

class Breathe : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit Breathe(std::shared_ptr<modules::AppContext> context);

  bool running = false;
  double cycleMs = 1420;
  std::vector<double> opacityRange{1, 1};
  std::vector<double> scaleRange{1, 1};
  std::optional<double> startedAt;
  static constexpr const char* kKey = "breathe";

  // After a batch of props.
  void propsDidUpdate();
  void apply();
  // The pulse's animation group for the layer, anchored at `from` (media time).
  appkit::AnimationRef motion(const appkit::CALayer& layer, double from) const;
};

}  // namespace views
