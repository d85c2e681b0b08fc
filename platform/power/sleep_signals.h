// Sleep and wake of the machine as logind announces them: its "PrepareForSleep" signal on the
// system bus (true before sleeping, false after waking), taken only from the bus name
// "org.freedesktop.login1". The bus is watched on a thread of its own (GIO); each change reaches
// the handler on the main queue. Without a system bus (or logind) nothing is ever announced.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace power {

class SleepSignals {
 public:
  // Starts watching the system bus, or the bus at `busAddress` (tests), once per process; later
  // calls only replace the handler. False when no bus could be reached.
  static bool start(std::function<void(bool sleeping)> handler, std::optional<std::string> busAddress = std::nullopt);
};

}  // namespace power
