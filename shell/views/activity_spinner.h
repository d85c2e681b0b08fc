// The activity spinner the UI places where work is under way: a faint full circle (the track)
// and an open arc over 72 % of it (the ring) that turns once every 1.88 s while the view is in a
// window. Both are shape layers whose contents are also drawn with cairo, in the secondary label
// colour of the view's appearance. No props, no events; clicks pass through.
#pragma once

#include <memory>

#include "platform/appkit/layer.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace views {

class ActivitySpinner : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit ActivitySpinner(std::shared_ptr<modules::AppContext> context);

  std::shared_ptr<appkit::CAShapeLayer> track, ring;
  static constexpr const char* kRotationKey = "activityRotation";

  void relayout();
  void spin();
  void recolor();

 private:
  std::shared_ptr<runtime::Observation> appearance_;
};

}  // namespace views
