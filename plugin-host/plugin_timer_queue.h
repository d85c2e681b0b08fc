// The waiting timers of a plug-in: a min-heap of due times with lazy deletion. A cancelled or
// rescheduled timer leaves its old slot behind as stale; stale slots are skipped at the top and
// squeezed out when they outnumber the live ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velto::pluginhost {

class PluginTimerQueue {
 public:
  static constexpr size_t maxTimers = 10'000;

  struct Slot {
    uint64_t due;  // nanoseconds of the monotonic clock
    uint64_t seq;
    double id;
  };

  // False when the timer was refused (10,000 other timers are waiting). Scheduling a live id
  // again replaces its timer and always succeeds.
  bool schedule(double id, uint64_t due);
  // True when the id was waiting.
  bool cancel(double id);
  std::optional<uint64_t> nextDue();
  // The earliest live timer's id when it is due at or before `now`, removed from the queue.
  std::optional<double> popDue(uint64_t now);

  size_t count() const { return live_.size(); }
  size_t storedSlots() const { return heap_.size(); }

 private:
  static bool before(const Slot& a, const Slot& b) {
    return a.due != b.due ? a.due < b.due : a.seq < b.seq;
  }
  bool isLive(const Slot& slot) const;
  void siftUp(size_t index);
  void siftDown(size_t index);
  void removeTop();
  void dropStaleTop();
  void compactIfStale();

  std::vector<Slot> heap_;
  std::unordered_map<double, uint64_t> live_;
  uint64_t seq_ = 0;
};

}  // namespace velto::pluginhost
