// The mirror of the engine's tab strips for the UI: one strip per engine window and profile (tabs
// in order, pins, groups from the engine's "tabs.strip" reports, the active tab the window
// controllers report), sent as "tabs.strips" when a strip changes, all of them on request, and
// the UI's strip commands (activate, arrange, group) run against the engine, each answered as one
// "tabs.strips" event tagged with the command's number.
#pragma once

#include <cstdint>
#include <memory>

#include "base/value.h"
#include "platform/engine/profile.h"
#include "platform/engine/tab.h"

class VeltoWindowController;

class VeltoTabStrip {
 public:
  // Once per process: the engine's group reports are watched ("tabs.strip", "vc_tabs_watch").
  static void watchStrips();
  // Sends the strip of the window and profile when it changed; cause: the number of the UI's
  // command behind the change, else -1 while the host moves tabs in that window, else null.
  static void changedInWindow(const std::shared_ptr<VeltoWindowController>& controller,
                              const engine::ProfileRef& profile, const velto::Value& cause = {});
  // Reports every strip the window showed as closed.
  static void windowClosed(const VeltoWindowController& controller);
  static void activated(const engine::TabRef& tab, const std::shared_ptr<VeltoWindowController>& controller);
  static void removed(const engine::TabRef& tab, const std::shared_ptr<VeltoWindowController>& controller);
  static engine::TabRef activeTabInWindow(const std::shared_ptr<VeltoWindowController>& controller,
                                          const engine::ProfileRef& profile);
  static void setPinned(bool pinned, const engine::TabRef& tab);
  // {"rev", "cmd": null, "strips"}: every strip of every window controller that isn't standalone,
  // for every loaded profile with a strip there; "rev" doesn't advance.
  static velto::Value::Object allStrips();
  // Runs the command ({"op", "strip", ...}); the outcome goes to the UI as "tabs.strips" while it
  // listens to the domain "tabs", with "rejected": true when the command was refused.
  static void command(int64_t id, const velto::Value::Object& command);
  static void resetForTesting();
};
