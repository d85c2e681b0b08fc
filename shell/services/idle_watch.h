// Tells when the user has been idle for given lengths of time. Idle time is read on the watch's
// own serial queue, and the next read is scheduled only as soon as a threshold could be crossed
// (never sooner than 0.25 s, never later than 60 s; within 2 s of input returning while any
// threshold is idle). Linux offers no display-server idle counter to a headless app, so idle time
// is the time since the last input event the application saw, its own or another app's.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/foundation/dispatch.h"

namespace services {

class IdleWatch : public std::enable_shared_from_this<IdleWatch> {
 public:
  using OnChange = std::function<void(double threshold, bool idle)>;
  using IdleSeconds = std::function<double()>;

  // `idleSeconds` defaults to the time since the last input event.
  static std::shared_ptr<IdleWatch> make(OnChange onChange, IdleSeconds idleSeconds = nullptr);
  ~IdleWatch();

  void watch(std::vector<double> thresholds);
  void stop();
  // The delay before the next read, for the idle time just read.
  double nextCheck(double idleSeconds) const;
  dispatch::Queue queue() const { return queue_; }

  // Seconds since the last input event seen by the application (monitors installed on first use).
  static double secondsSinceLastInput();

 private:
  IdleWatch(OnChange onChange, IdleSeconds idleSeconds);
  void tick();
  void schedule(double seconds);

  dispatch::Queue queue_ = dispatch::Queue::serial("velto.idle-watch");
  std::map<double, bool> idleByThreshold_;
  OnChange onChange_;
  IdleSeconds idleSeconds_;
  uint64_t timer_ = 0;  // the generation of the pending read; 0 for none
  uint64_t timerGeneration_ = 0;
};

}  // namespace services
