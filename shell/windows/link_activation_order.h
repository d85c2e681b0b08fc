// Which windows come forward when another app opens a link while the browser is in the
// background: with links set to open in the Riredo window, the browser's other windows are kept
// where they stood behind other apps' windows through the activation (made see-through for half a
// second, as the window toolkit here offers no way to skip them when it raises the app; no hold
// when the Dock or a click on the browser's own front window activated it), held
// there up to 0.8 s for the link, and raised if none comes or the user clicks or types; only the
// Riredo window opened for the link comes to the front. Each decision is told to the UI as
// "riredoVeltoLinkKeptBehind" with its "when". Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/window.h"
#include "platform/appkit/window_server.h"
#include "platform/foundation/clock.h"

// Of the candidates front to back, the first that may take the keyboard after a hold; none while
// a window has it.
namespace HoldReleaseKey {
struct Candidate {
  bool visible, miniaturized, canBecomeKey, normalLevel, browser, onActiveSpace;
};
std::optional<size_t> pick(bool hasKey, const std::vector<Candidate>& frontToBack);
}  // namespace HoldReleaseKey

class LinkActivationOrder {
 public:
  LinkActivationOrder();
  ~LinkActivationOrder();

  void linkArrived(const std::vector<std::string>& urls);
  void openedFromLink(const appkit::WindowRef& window);
  void release(bool raising, bool pickingKey);

  struct Placement {
    std::weak_ptr<appkit::NSWindow> window;
    long below;
  };
  const std::vector<Placement>& placements() const { return placements_; }
  bool holding() const { return holding_; }

 private:
  using Time = foundation::Clock::TimePoint;
  void willBecomeActive();
  void didBecomeActive();
  void didResignActive();
  static std::vector<appkit::WindowInfo> windowList();
  static std::vector<Placement> placementsOf(const std::vector<appkit::WindowInfo>& windows);
  // The activation came from the Dock, or from a click on the browser's own frontmost window.
  static bool leftToWindowManager(const std::vector<appkit::WindowInfo>& windows);
  bool windowManagerActivated(const std::vector<appkit::WindowInfo>& windows) const;
  void restore(const std::vector<Placement>& placements, const appkit::WindowRef& except) const;
  void pushBack();
  bool activationMayCarryLink() const;
  void keepFromRaising();
  void hideBeforeRaise();
  void showHidden();
  void hold();
  void raiseFrontWindow(const std::vector<appkit::WindowRef>& windows, bool pickingKey);
  void keepOthersWhereTheyWere();
  std::vector<appkit::WindowRef> livePlacementWindows() const;
  static bool within(const std::optional<Time>& at, double seconds);
  void send(const char* when) const;

  std::vector<Placement> placements_;
  std::optional<Time> activatedAt_;
  std::optional<Time> riredoLinkAt_;
  bool keptEarly_ = false;
  bool holdPending_ = false;
  bool holding_ = false;
  uint64_t holdGeneration_ = 0;
  uint64_t raisedGeneration_ = 0;
  uint64_t activation_ = 0;
  std::optional<uint64_t> holdMonitor_;
  std::vector<std::weak_ptr<appkit::NSWindow>> hidden_;
  std::weak_ptr<appkit::NSWindow> opened_;
  std::optional<Time> openedAt_;
  std::vector<uint64_t> observers_;
  std::shared_ptr<bool> alive_;
};
