/*
 * Keeps the launch's milestone bits and a list of one-shot waiters, running each from reach or
 * after once its whole mask is set, and reads process usage for the launch report.
 */
#include "host/launch_sequence.h"

#include <sys/resource.h>

#include <cmath>

VeltoLaunchSequence& VeltoLaunchSequence::shared() {
  // Allocated once and never deleted, so it stays valid for the whole process.
  static VeltoLaunchSequence* sequence = new VeltoLaunchSequence();
  return *sequence;
}

velto::Value::Object VeltoLaunchSequence::processUsageNow() {
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return {};
  // User plus system time in milliseconds: 1 s user and 250000 µs user give 1000 + 250 = 1250.
  double cpuMs = (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1000.0 +
                 (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1000.0;
  return velto::Value::Object{
      {"pageIns", velto::Value(static_cast<long long>(usage.ru_majflt))},
      {"blockReads", velto::Value(static_cast<long long>(usage.ru_inblock))},
      {"cpuMs", velto::Value(std::round(cpuMs))},
  };
}

void VeltoLaunchSequence::reach(uint64_t mask) {
  if (shutDown_) return;
  reached_ |= mask;
  // A block may register waiters, reach more milestones or shut the sequence down, so search from
  // the start after every run.
  while (!shutDown_) {
    auto due = waiters_.begin();
    while (due != waiters_.end() && !reached(due->milestones)) ++due;
    if (due == waiters_.end()) return;
    // The block is moved out and its waiter erased before running, so a block may add waiters or
    // reach milestones without touching an entry in use.
    std::function<void()> block = std::move(due->block);
    waiters_.erase(due);
    if (block) block();
  }
}

void VeltoLaunchSequence::after(uint64_t mask, std::function<void()> block) {
  if (shutDown_) return;
  waiters_.push_back({mask, std::move(block)});
  // reach(0) sets no bit but runs the new waiter at once when its mask is already reached.
  reach(0);
}

void VeltoLaunchSequence::appKitFinishedHidden(bool hidden, bool forDocuments) {
  // Stored before the milestone so waiters due on it see the launch kind.
  launchedHidden_ = hidden;
  launchedForDocuments_ = forDocuments;
  reach(AppKitDidFinish);
}

void VeltoLaunchSequence::engineShutDown() {
  engineRunning_ = false;
  shutDown_ = true;
  // Reached bits are kept; only pending waiters go.
  waiters_.clear();
}
