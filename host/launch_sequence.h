// How far the launch has come and when: the launch milestones as bit flags, waiters that run once
// every bit of their mask is reached (in whatever order the milestones arrive), and the launch
// times and process usage that the launch report gives out. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/value.h"

class VeltoLaunchSequence {
 public:
  enum Milestone : uint64_t {
    EngineStarted = 1,
    AppKitWillFinish = 2,
    AppKitDidFinish = 4,
    LaunchTabStarted = 8,
  };

  static VeltoLaunchSequence& shared();

  // {"pageIns", "blockReads", "cpuMs"} as of now; empty when the usage can't be read.
  static velto::Value::Object processUsageNow();

  VeltoLaunchSequence() = default;

  // True when every bit of the mask was reached (a mask of 0 always is).
  bool reached(uint64_t mask) const { return (reached_ & mask) == mask; }
  // Adds the bits and runs every waiter that became due. Ignored after shut-down.
  void reach(uint64_t mask);
  // Runs `block` once every bit of `mask` is reached; at once, before returning, when it already
  // is. Dropped after shut-down.
  void after(uint64_t mask, std::function<void()> block);
  void appKitFinishedHidden(bool hidden, bool forDocuments);
  // The engine is going away: nothing more runs, pending waiters are dropped.
  void engineShutDown();

  bool engineRunning() const { return engineRunning_; }
  void setEngineRunning(bool running) { engineRunning_ = running; }
  bool launchedHidden() const { return launchedHidden_; }
  bool launchedForDocuments() const { return launchedForDocuments_; }
  bool shutDown() const { return shutDown_; }

  // Launch times in milliseconds since 1970; 0 until set.
  double mainStartedAt = 0;
  double startupPreparedAt = 0;
  double chromiumEnteredAt = 0;
  double appKitWillFinishAt = 0;
  double appKitDidFinishAt = 0;
  double engineStartedAt = 0;
  double reactNativeStartedAt = 0;
  double earlyWindowShownAt = 0;
  velto::Value::Object mainUsage;
  velto::Value::Object engineStartUsage;

 private:
  struct Waiter {
    uint64_t milestones;
    std::function<void()> block;
  };

  uint64_t reached_ = 0;
  std::vector<Waiter> waiters_;
  bool engineRunning_ = false;
  bool launchedHidden_ = false;
  bool launchedForDocuments_ = false;
  bool shutDown_ = false;
};
