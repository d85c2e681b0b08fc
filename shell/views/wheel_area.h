// Turns vertical scrolling over a region of the UI into paged, section-by-section movement of
// the column (a scroll view) inside it: scrolling within the current section's range moves the
// column, pushing past an edge stretches it and then reports "onStep" to the UI, which glides the
// column to the next section ("glideScroll") and gives the new range ("steerScroll"). One event
// monitor swallows every scroll event over an area.
#pragma once

#include <memory>
#include <optional>

#include "platform/appkit/event.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/window.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"
#include "shell/views/wheel_steer.h"

namespace views {

class WheelArea : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit WheelArea(std::shared_ptr<modules::AppContext> context);

  modules::EventDispatcher onStep{this, "onStep"};
  WheelSteer gesture;
  std::weak_ptr<appkit::NSScrollView> column;
  std::optional<WheelRange> range;
  double glideMs = 0;

  void read(const WheelInput& input);
  void steer(const std::shared_ptr<appkit::NSScrollView>& scroll, WheelRange range, double glideMs);
  // A glide's bookkeeping after a step: input stays held while most of the glide runs.
  void glided(double ms);

  static WheelInput inputOf(const appkit::NSEvent& event);
  static void glide(const appkit::NSScrollView& scroll, double to, double durationMs, bool sectionCurve);
  static std::shared_ptr<appkit::NSScrollView> scrollView(const appkit::ViewRef& view);
  static std::shared_ptr<WheelArea> areaAt(appkit::NSPoint location, const appkit::WindowRef& window);
  static std::shared_ptr<WheelArea> nearestArea(const appkit::ViewRef& view);
  static void installWheelMonitor();
};

}  // namespace views
