// Tells the UI, per window it names, whether the pointer is over the window's edge on the side of
// its sidebar: a band inside that edge, just beyond it, on the Dock in front of it, or just back
// from a short crossing onto the next screen. Each change goes out on "onWindowEvent" as
// "sidebarEdge". Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/appkit/event.h"
#include "platform/appkit/window.h"
#include "platform/appkit/workspace.h"
#include "shell/windows/screen_edge_crossing.h"

class SidebarEdgeWatcher {
 public:
  struct Watch {
    double rootHold = 0;  // the band's width in root units
    bool right = false;   // the sidebar is on the window's right
    bool whilePressed = false;
  };

  static SidebarEdgeWatcher& shared();

  // The module function: arms (on) or drops the watch of a window id.
  void watch(const std::string& id, bool on, double rootHold, bool right, bool whilePressed);
  // Forgets every watch and stops.
  void reset();
  // Checks the current pointer now (what the watcher's own observers do).
  void checkNow();

  bool running() const { return localMonitor_ != 0 || !observers_.empty(); }
  bool hasGlobalMonitor() const { return globalMonitor_ != 0; }

 private:
  using Moves = std::map<std::string, ScreenEdgeCrossing::Move>;

  void start();
  void stop();
  void updateGlobalMonitor();
  bool needsGlobalMonitor() const;
  void noteButtons(const appkit::EventRef& event);
  void checkPointer(const appkit::EventRef& event);
  void check(appkit::NSPoint point, bool live);
  Moves crossScreenEdge(appkit::NSPoint point, bool live);
  bool nearScreenEdge(appkit::NSPoint point, const std::string& id, bool live) const;
  bool isOver(appkit::NSPoint point, const appkit::WindowRef& window, const Watch& watch, bool live, bool holding) const;
  bool onDock(appkit::NSPoint point, const appkit::WindowRef& window, const Watch& watch, const appkit::NSRect& screen);
  bool isDock(long number);
  bool isWatched(const appkit::NSWindow* window) const;

  std::optional<appkit::NSPoint> backgroundPoint_;
  std::map<std::string, Watch> watched_;
  std::set<std::string> over_;
  std::set<std::string> pressedInside_;
  std::set<std::string> unreported_;
  bool buttonHeld_ = false;
  bool wasPressed_ = false;
  std::map<std::string, ScreenEdgeCrossing> crossings_;
  std::optional<std::string> returnedTo_;
  uint64_t localMonitor_ = 0;
  uint64_t globalMonitor_ = 0;
  std::vector<uint64_t> observers_;
  appkit::RunningApplicationRef dockApp_;
  long lastHitWindow_ = 0;
  bool lastHitIsDock_ = false;
};
