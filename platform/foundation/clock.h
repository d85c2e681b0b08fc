// The process's one clock. Everything that waits (timers, `after`, expiries) reads it, so a test
// can switch to virtual time and move it forward by hand: deterministic, and no real sleeping.
#pragma once

#include <chrono>
#include <cstdint>

namespace foundation {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

  // Monotonic time: real, or the virtual time a test set.
  static TimePoint now();
  // Milliseconds since 1970: real, or the virtual start plus the virtual time moved so far.
  static int64_t wallMillis();

  // Virtual time starts at the real time of the call and moves only through advanceTime().
  static void useVirtualTime();
  static void useRealTime();
  static bool isVirtual();
  // Moves virtual time forward; runs nothing itself (RunLoop::advance fires what falls due).
  static void advanceTime(Duration by);
};

}  // namespace foundation
