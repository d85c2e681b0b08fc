// The layer-backed, flipped views that carry the peek stage's layers (scrim, card, chrome and
// page). Each holds exactly one of the UI's children or nothing; the scrim and the chrome take
// hits only while they are shown.
#pragma once

#include <memory>

#include "platform/appkit/view.h"

namespace peek {

class PeekContainer : public appkit::NSView {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<PeekContainer> make();
  PeekContainer();

  bool hitsOnlyWhenShown = false;

  // The product of the layer opacities of this container and its ancestors below the stage.
  double shownOpacity() const;
  // The container's subviews become exactly `view`, or none.
  void hold(const appkit::ViewRef& view);
  // Whether the first subview's layer is laid out top-down like the view.
  bool topDown() const;
  // The ordinary view hit test, without the container's own rule.
  appkit::ViewRef plainHitTest(appkit::NSPoint pointInSuperview);
};

}  // namespace peek
