// The open full-screen transition of each window, from its will-notification until an end that
// matches both the transition and the window's state (others are stale and logged), its closing,
// or polling that finds the state settled; and the waiters the registry settles at such an end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/window.h"
#include "platform/foundation/clock.h"

class FullScreenLifecycle {
 public:
  struct Timing {
    double settleCheckAfter = 6.0, checkEvery = 1.0, giveUpAfter = 30.0;
  };
  static FullScreenLifecycle& shared();

  Timing timing;
  std::function<bool(const appkit::WindowRef&)> stateOf;
  std::function<void(const appkit::WindowRef&, bool inFullScreen)> settledByCheck;
  std::function<void(const std::string&)> log;

  // Once: observes the will, did and close notifications of every window.
  void start();
  bool isStarted() const { return !observers_.empty(); }
  bool isUnresolved(const appkit::WindowRef& window) const;
  bool acceptsEnd(const appkit::WindowRef& window, bool entering) const;
  // A waiter settles at the end of a transition that began after it was added.
  uint64_t addWaiter(const appkit::WindowRef& window, std::function<void()> settle);
  void removeWaiter(uint64_t key);

  static void resetForTesting();

 private:
  FullScreenLifecycle();
  struct Transition {
    uint64_t generation;
    bool entering;
    std::weak_ptr<appkit::NSWindow> window;
    foundation::Clock::TimePoint began;
    std::optional<bool> lastState;
  };
  struct Waiter {
    const appkit::NSWindow* window;
    uint64_t after;
    std::function<void()> settle;
  };
  void began(const appkit::WindowRef& window, bool entering);
  void notifiedEnd(const appkit::WindowRef& window, bool entering);
  void check(const appkit::NSWindow* window, uint64_t generation);
  void end(const appkit::NSWindow* window);
  void scheduleCheck(const appkit::NSWindow* window, uint64_t generation, double after);

  uint64_t generation_ = 0;
  std::map<const appkit::NSWindow*, Transition> inFlight_;
  std::map<uint64_t, Waiter> waiters_;
  uint64_t nextWaiter_ = 0;
  std::vector<uint64_t> observers_;
};
