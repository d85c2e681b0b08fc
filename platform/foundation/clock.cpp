/*
 * Implements Clock with one atomic flag that chooses between the real clocks and a mutex-guarded
 * virtual state. That state holds the current virtual time, plus the steady time and the wall time
 * captured when virtual time began. Virtual wall time is never stored; it is derived from how far
 * virtual time has moved since the start.
 */
#include "platform/foundation/clock.h"

#include <atomic>
#include <mutex>

namespace foundation {
namespace {

struct VirtualState {
  std::mutex mutex;
  Clock::TimePoint now{};
  int64_t wallAtStart = 0;
  Clock::TimePoint start{};
};

std::atomic<bool> gVirtual{false};

VirtualState& state() {
  static VirtualState* s = new VirtualState();  // outlives every static destructor
  return *s;
}

Clock::TimePoint realNow() {
  return Clock::TimePoint(std::chrono::duration_cast<Clock::Duration>(
      std::chrono::steady_clock::now().time_since_epoch()));
}

int64_t realWallMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Clock::TimePoint Clock::now() {
  if (!gVirtual.load(std::memory_order_acquire)) return realNow();
  VirtualState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.now;
}

int64_t Clock::wallMillis() {
  if (!gVirtual.load(std::memory_order_acquire)) return realWallMillis();
  VirtualState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Example: started at wall time 1,000,000 ms and advanced by 1500 ms, this answers 1,001,500.
  return s.wallAtStart +
         std::chrono::duration_cast<std::chrono::milliseconds>(s.now - s.start).count();
}

void Clock::useVirtualTime() {
  VirtualState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.now = realNow();
  s.start = s.now;
  s.wallAtStart = realWallMillis();
  // The flag is set after the state, with release order, so a reader that sees it true finds the
  // state filled in.
  gVirtual.store(true, std::memory_order_release);
}

void Clock::useRealTime() { gVirtual.store(false, std::memory_order_release); }

bool Clock::isVirtual() { return gVirtual.load(std::memory_order_acquire); }

void Clock::advanceTime(Duration by) {
  // Zero and negative steps are dropped, so virtual time never goes back.
  if (by <= Duration::zero()) return;
  VirtualState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.now += by;
}

}  // namespace foundation
