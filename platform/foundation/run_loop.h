// The main run loop: it drains the main queue, fires timers, delivers posted input events and
// descriptor events, and calls observers before it waits and around its runs and waits. It runs in a mode; a nested run (a menu
// or a window drag) runs in another mode and still drains the main queue in common modes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/clock.h"

namespace foundation {

enum class RunLoopMode { defaultMode, eventTracking, modalPanel };

// What an activity observer is told: a run() or runUntil() begins (entry) or ends (exit), the loop
// goes to wait (beforeWaiting) or has woken up (afterWaiting).
enum class RunLoopActivity { entry, afterWaiting, beforeWaiting, exit };

class Timer {
 public:
  Timer() = default;
  void invalidate();
  bool isValid() const;
  explicit operator bool() const { return static_cast<bool>(state_); }

  struct State;
  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

class RunLoop {
 public:
  using Duration = Clock::Duration;
  using Task = std::function<void()>;

  static RunLoop& main();

  // Runs until stop() (or terminate of the program). Nested calls run a nested loop in `mode`.
  void run(RunLoopMode mode = RunLoopMode::defaultMode);
  // Runs one pass: due timers, the main queue, input events, descriptor events, then returns
  // without waiting. True when anything ran.
  bool runOnce(RunLoopMode mode = RunLoopMode::defaultMode);
  // Runs passes until nothing is due now (in virtual time, never moves the clock).
  void runUntilIdle(RunLoopMode mode = RunLoopMode::defaultMode);
  // Virtual time only: moves the clock forward in steps to each due timer, running what falls due,
  // then to now + by, then runs until idle.
  void advance(Duration by);
  // Runs the loop (waiting for work as run() does) until `done` answers true or `realTimeout` of
  // real time passed; answers `done()`. For tests whose work comes from other threads.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeout);
  // Ends the innermost run().
  void stop();
  bool isRunning() const;
  RunLoopMode currentMode() const;

  // Timers fire on the main thread no earlier than their time; `modes` are the modes in which they
  // may fire ("common" modes are all of them).
  Timer addTimer(Duration delay, Task task, bool repeats = false, Duration interval = {},
                 bool commonModes = true);

  // Called each time the loop is about to wait. A one-shot observer runs once.
  using ObserverID = uint64_t;
  ObserverID addBeforeWaitingObserver(Task task, bool repeats, bool commonModes = true);
  // Called on the main thread for each activity of run() and runUntil(), nested runs included:
  // entry, then for every wait beforeWaiting right before it and afterWaiting right after it, and
  // exit when the run returns (also when a task throws through it). A pass that finds more work
  // doesn't wait and tells nothing. runOnce(), runUntilIdle() and advance() never wait and tell
  // nothing either. With a foreign pump, work the foreign loop does inside its wait counts as
  // waiting. Removed with removeObserver.
  using ActivityTask = std::function<void(RunLoopActivity)>;
  ObserverID addActivityObserver(ActivityTask task, bool commonModes = true);
  void removeObserver(ObserverID id);

  // Input events are posted as tasks the loop runs in order, in any mode.
  void postEvent(Task deliver);

  // Wakes a waiting loop (the main queue calls this when a task arrives from another thread).
  void wake();

  // A foreign loop (GLib's) hooks in here: called each pass with how long the loop may wait;
  // answers true when it did work.
  using ForeignPump = std::function<bool(Duration maxWait)>;
  void setForeignPump(ForeignPump pump);
  // The descriptor wake() makes readable: a foreign pump that waits itself must watch it too, and
  // return when it becomes readable.
  int wakeDescriptor() const;

  struct Impl;

 private:
  RunLoop();
  std::unique_ptr<Impl> impl_;
};

}  // namespace foundation
