/*
 * Tracks which positive idle-time thresholds have been crossed and reports each change through the
 * callback, all on the watch's own serial queue. `watch` and `stop` post their work to that queue.
 * `tick` reads idle seconds, flips each threshold's flag and passes the delay from `nextCheck` to
 * `schedule`. `schedule` stamps each pending read with a generation number, so a newer read, or a
 * zeroed timer_, makes older pending reads do nothing. The default idle source is the time since
 * the last input that the app's event monitors noted, kept in one atomic shared by every watch.
 */
#include "shell/services/idle_watch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include "platform/appkit/application.h"
#include "platform/foundation/clock.h"

namespace services {
namespace {

// Atomic because the event monitors write it while each watch's queue reads it.
std::atomic<int64_t> gLastInput{0};  // clock nanoseconds

void noteInput() { gLastInput = foundation::Clock::now().time_since_epoch().count(); }

}  // namespace

double IdleWatch::secondsSinceLastInput() {
  static std::once_flag once;
  // The first call notes an input at once, so idle time counts from this call rather than from the
  // clock's epoch. It then installs local and global monitors for every event type (mask ~0) from
  // the main queue.
  std::call_once(once, [] {
    noteInput();
    dispatch::Queue::main().async([] {
      auto& app = appkit::NSApplication::shared();
      app.addLocalMonitorForEventsMatchingMask(~0ull, [](const appkit::EventRef& e) {
        noteInput();
        return e;
      });
      app.addGlobalMonitorForEventsMatchingMask(~0ull, [](const appkit::EventRef&) { noteInput(); });
    });
  });
  int64_t now = foundation::Clock::now().time_since_epoch().count();
  // Clamped at 0 because an event noted after `now` was read makes the difference negative.
  // Example: stamps 1.5e9 ns apart give 1.5 s.
  return std::max<double>(0, static_cast<double>(now - gLastInput.load()) / 1e9);
}

std::shared_ptr<IdleWatch> IdleWatch::make(OnChange onChange, IdleSeconds idleSeconds) {
  // Plain new is used because make_shared can't reach the private constructor. A shared_ptr owner
  // is required for weak_from_this in watch and schedule.
  return std::shared_ptr<IdleWatch>(new IdleWatch(std::move(onChange), std::move(idleSeconds)));
}

IdleWatch::IdleWatch(OnChange onChange, IdleSeconds idleSeconds)
    : onChange_(std::move(onChange)),
      idleSeconds_(idleSeconds ? std::move(idleSeconds) : IdleSeconds(secondsSinceLastInput)) {}

IdleWatch::~IdleWatch() = default;

void IdleWatch::watch(std::vector<double> thresholds) {
  std::weak_ptr<IdleWatch> weak = weak_from_this();
  queue_.async([weak, thresholds = std::move(thresholds)] {
    auto self = weak.lock();
    if (!self) return;
    std::map<double, bool> next;
    for (double t : thresholds) {
      // NaN, infinities, zero and negatives are dropped, and a repeated threshold collapses into
      // one key. A threshold already watched keeps its reported flag, so watching it again reports
      // nothing new.
      if (!std::isfinite(t) || t <= 0) continue;
      auto old = self->idleByThreshold_.find(t);
      next[t] = old != self->idleByThreshold_.end() && old->second;
    }
    self->idleByThreshold_ = std::move(next);
    if (!self->idleByThreshold_.empty()) {
      self->tick();
    } else {
      // Zeroing the timer voids any pending read, because its generation no longer matches.
      self->timer_ = 0;
    }
  });
}

void IdleWatch::stop() {
  std::weak_ptr<IdleWatch> weak = weak_from_this();
  queue_.async([weak] {
    if (auto self = weak.lock()) {
      self->idleByThreshold_.clear();
      self->timer_ = 0;
    }
  });
}

void IdleWatch::tick() {
  if (idleByThreshold_.empty()) {
    timer_ = 0;
    return;
  }
  double idle = idleSeconds_();
  for (auto& [threshold, reported] : idleByThreshold_) {
    bool now = idle >= threshold;
    if (now == reported) continue;
    reported = now;
    if (onChange_) onChange_(threshold, now);
  }
  schedule(nextCheck(idle));
}

double IdleWatch::nextCheck(double idle) const {
  double next = std::numeric_limits<double>::infinity();
  bool anyIdle = false;
  for (const auto& [threshold, reported] : idleByThreshold_) {
    if (reported) {
      anyIdle = true;
    } else {
      // Seconds until this active threshold could be crossed, assuming no input. Example:
      // threshold 60 at idle 10 gives 50.
      next = std::min(next, threshold - idle);
    }
  }
  if (anyIdle && !idleByThreshold_.empty()) {
    double smallest = idleByThreshold_.begin()->first;
    // While any threshold is idle, the watch polls often enough to notice input returning: a
    // quarter of the smallest threshold, kept within 0.5–2 s. For 60 that is 15, clamped to 2.
    next = std::min(next, std::clamp(smallest / 4, 0.5, 2.0));
  }
  return std::clamp(next, 0.25, 60.0);
}

void IdleWatch::schedule(double seconds) {
  // One pending read at a time: a newer schedule supersedes the older one.
  uint64_t generation = ++timerGeneration_;
  timer_ = generation;
  std::weak_ptr<IdleWatch> weak = weak_from_this();
  auto delay = std::chrono::duration_cast<foundation::Clock::Duration>(std::chrono::duration<double>(seconds));
  queue_.after(delay, [weak, generation] {
    auto self = weak.lock();
    // A later schedule, a watch with no thresholds, or stop has changed timer_, so this read is
    // stale.
    if (!self || self->timer_ != generation) return;
    self->tick();
  });
}

}  // namespace services
