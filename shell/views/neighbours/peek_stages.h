// What the magnify routing needs of link preview, which isn't built yet: the live peek stages
// (views that show a link preview card), each with whether it takes pinches, its motion's phase
// and card, the card as shown, and its answer to a pinch. Until link preview lands with its
// stages, none registers and every pinch goes to the areas.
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

  // The live stages; a stage that goes away drops out by itself.
  static std::vector<std::shared_ptr<PeekStage>> stages();
  static void add(const std::shared_ptr<PeekStage>& stage);
};

}  // namespace views
