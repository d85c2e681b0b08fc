// The frame source of a screen: a display link that calls its target once per refresh of the
// screen it was made for, at the rate the screen allows and its caller prefers, with the media
// time of the frame and of the next one. It runs on the main run loop's timers, so in virtual
// time frames arrive exactly one interval apart. Nothing waits for a real refresh here; a test
// can hold every link silent (as a display that stopped sending frames) to see what follows.
#pragma once

#include <functional>
#include <memory>

#include "platform/appkit/screen.h"
#include "platform/foundation/run_loop.h"

namespace appkit {

// Seconds on the foundation clock: the time base of display-link frames and animations.
double CACurrentMediaTime();

struct CAFrameRateRange {
  float minimum = 0;
  float maximum = 0;
  float preferred = 0;  // 0: the screen's own rate
};

class CADisplayLink : public std::enable_shared_from_this<CADisplayLink> {
 public:
  using Target = std::function<void(CADisplayLink&)>;
  // NSScreen's displayLinkWithTarget:selector:.
  static std::shared_ptr<CADisplayLink> make(const ScreenRef& screen, Target target);
  ~CADisplayLink();

  // Once added, the run loop keeps the link until it is invalidated.
  void addToMainRunLoop(bool commonModes = true);
  void invalidate();
  bool isValid() const { return valid_; }

  void setPreferredFrameRateRange(CAFrameRateRange range) { range_ = range; }
  CAFrameRateRange preferredFrameRateRange() const { return range_; }
  // The media time of the frame being delivered, and of the one after it.
  double timestamp() const { return timestamp_; }
  double targetTimestamp() const { return targetTimestamp_; }
  // Frames per second this link runs at: the preferred rate within the screen's maximum.
  double rate() const;

  explicit CADisplayLink(ScreenRef screen, Target target) : screen_(std::move(screen)), target_(std::move(target)) {}

 private:
  void frame();

  ScreenRef screen_;
  Target target_;
  CAFrameRateRange range_;
  foundation::Timer timer_;
  std::shared_ptr<CADisplayLink> retained_;  // while added to the run loop and valid
  bool valid_ = true;
  double timestamp_ = 0;
  double targetTimestamp_ = 0;
};
using DisplayLinkRef = std::shared_ptr<CADisplayLink>;

namespace testing {
// While silent, links keep their schedule but deliver no frames.
void setDisplayLinksSilent(bool silent);
}  // namespace testing

}  // namespace appkit
