#include "platform/appkit/display_link.h"

#include <algorithm>
#include <chrono>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"

namespace appkit {

namespace testing {
bool gDisplayLinksSilent = false;
}  // namespace testing

double CACurrentMediaTime() {
  return std::chrono::duration<double>(foundation::Clock::now().time_since_epoch()).count();
}

std::shared_ptr<CADisplayLink> CADisplayLink::make(const ScreenRef& screen, Target target) {
  return std::make_shared<CADisplayLink>(screen, std::move(target));
}

CADisplayLink::~CADisplayLink() { timer_.invalidate(); }

double CADisplayLink::rate() const {
  double screenRate = screen_ ? std::max(1, screen_->maximumFramesPerSecond()) : 60;
  double preferred = range_.preferred > 0 ? range_.preferred : screenRate;
  return std::min(preferred, screenRate);
}

void CADisplayLink::addToMainRunLoop(bool commonModes) {
  if (!valid_ || timer_) return;
  auto interval = std::chrono::duration_cast<foundation::Clock::Duration>(std::chrono::duration<double>(1 / rate()));
  // Added to the run loop, the link lives until it is invalidated, as run loops retain their links.
  retained_ = shared_from_this();
  std::weak_ptr<CADisplayLink> weak = retained_;
  timer_ = foundation::RunLoop::main().addTimer(
      interval,
      [weak] {
        if (auto self = weak.lock()) self->frame();
      },
      true, interval, commonModes);
}

void CADisplayLink::invalidate() {
  valid_ = false;
  timer_.invalidate();
  // The last reference may be this one: let it go after the caller is done with the link.
  if (auto keep = std::move(retained_)) dispatch::Queue::main().async([keep] {});
}

void CADisplayLink::frame() {
  if (!valid_ || testing::gDisplayLinksSilent) return;
  timestamp_ = CACurrentMediaTime();
  targetTimestamp_ = timestamp_ + 1 / rate();
  // The target may invalidate the link (and drop the last other reference) while it runs.
  auto keep = shared_from_this();
  if (target_) target_(*this);
}

}  // namespace appkit
