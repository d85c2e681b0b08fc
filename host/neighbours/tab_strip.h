// What the tabs module needs of the tab-strip mirror: the engine's tab strips (one per engine
// window and profile: tabs in order, pins, groups, the active tab) as the UI's strip records,
// and the UI's strip commands run against the engine (activate, arrange, group), each answered
// as one "tabs.strips" event tagged with the command's number. Built from the engine windows
// themselves: the window controllers that would also report inserts, removes and activations as
// they happen are not built, so strips are sent only in answer to a command.
#pragma once

#include <cstdint>

#include "base/value.h"

class VeltoTabStrip {
 public:
  // Once per process: the engine's group reports are watched ("tabs.strip", "vc_tabs_watch").
  static void watchStrips();
  // {"rev", "cmd": null, "strips"}: every strip of every engine window with an AppKit window that
  // isn't internal, for every loaded profile with a strip there.
  static velto::Value::Object allStrips();
  // Runs the command ({"op", "strip", ...}); the outcome goes to the UI as "tabs.strips" while it
  // listens to the domain "tabs", with "rejected": true when the command was refused.
  static void command(int64_t id, const velto::Value::Object& command);
  static void resetForTesting();
};
