// What the magnify monitor knows of a peek stage (the view that shows a link preview card, which
// lives above the views): whether it takes pinches, its motion's phase and card, the card as
// shown, and its answer to a pinch. A stage registers while it is in a window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/view.h"

namespace views {

enum class PeekPhase { idle, waiting, entering, open, gesture, settling, closing, promoting, finished };

class PeekStage {
 public:
  virtual ~PeekStage() = default;
  // The stage's view (its window, visibility and coordinates).
  virtual appkit::ViewRef view() const = 0;
  virtual bool gestures() const = 0;
  virtual PeekPhase phase() const = 0;
  virtual bool warpingEntrance() const = 0;
  // The motion's card and the card as shown, in the stage's coordinates.
  virtual appkit::NSRect geometryCard() const = 0;
  virtual appkit::NSRect shownCard() const = 0;
  virtual void magnify(const std::string& phase, double total) = 0;

  // The registered stages in the order they joined; a stage that goes away drops out by itself.
  static std::vector<std::shared_ptr<PeekStage>> stages();
  static void add(const std::shared_ptr<PeekStage>& stage);
  static void remove(const PeekStage* stage);
};

}  // namespace views
