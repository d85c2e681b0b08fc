// The host conditions the UI adapts to: memory pressure (from the kernel's pressure-stall
// information), whether the machine runs on battery and how full its battery is (from the
// power-supply class), low-power mode (the platform power profile) and the physical memory.
// One shared instance. Linux sends no notifications for these, so once started the probe looks
// every pollInterval on the main queue and calls its change handler with a fresh snapshot when
// anything changed. A machine without the pressure information reports "unknown" pressure; one
// without a battery reports onBattery false and batteryLevel null.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/value.h"

namespace pages {

class SystemState {
 public:
  using Handler = std::function<void(const velto::Value::Object& snapshot)>;
  static constexpr std::chrono::seconds pollInterval{15};

  static SystemState& shared();

  // Where the facts are read from (tests point them at a small tree of their own).
  explicit SystemState(std::string sysRoot = "/sys", std::string procRoot = "/proc");
  ~SystemState() { *alive_ = false; }
  SystemState(const SystemState&) = delete;
  SystemState& operator=(const SystemState&) = delete;

  // Begins watching; does nothing when it watches already.
  void start();
  // {"onBattery", "batteryLevel", "lowPowerMode", "memoryPressure", "physicalMemory"}, read afresh.
  velto::Value::Object snapshot() const;
  // Replaces the earlier handler; it is called on the main thread.
  void setChangeHandler(Handler handler);

  // "normal", "warning" or "critical" from the pressure-stall averages, "unknown" without them.
  static std::string pressureOf(const std::string& pressureText);

 private:
  void poll();
  void schedule();

  std::string sysRoot_, procRoot_;
  bool started_ = false;
  Handler handler_;
  velto::Value::Object last_;
  // Polls still queued after the probe has gone find this false.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pages
