// Commands bound to the middle mouse button and buttons 4 and 5 (with Shift, Control, Option and
// Command): a matching press in a browser or Riredo window runs the command as its menu item
// would, and neither the press nor its release reaches the page. The monitor is installed only
// while bindings exist. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/appkit/event.h"
#include "platform/appkit/responder.h"

struct MouseShortcutTable {
  std::map<int64_t, std::string> commands;

  MouseShortcutTable() = default;
  explicit MouseShortcutTable(const std::map<std::string, std::vector<std::string>>& bindings);
  std::optional<std::string> command(long button, uint64_t modifierFlags) const;

  static const std::map<long, std::string>& buttonKeys();
  static const std::map<long, std::string>& telemetryNames();
  static std::vector<std::string> modifierNames(uint64_t flags);
  static int64_t code(long button, uint64_t flags);
};

class MouseShortcuts {
 public:
  static MouseShortcuts& shared();
  // From the menu state's bindings, installing or removing the monitor.
  void update();
  void uninstallWhenReleased();
  appkit::EventRef filter(const appkit::EventRef& event);
  bool installed() const { return monitor_.has_value(); }
  int64_t installs() const { return installs_; }

  MouseShortcutTable table;

 private:
  std::optional<uint64_t> monitor_;
  std::set<long> heldButtons_;
  int64_t installs_ = 0;
};
