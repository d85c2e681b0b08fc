// Engine tabs that live while no page view hosts them: a tab a closing view hands to the next view
// with its transfer key, the launch tab started before the UI exists, the tabs of links other apps
// opened at launch, and every hosted tab while the UI reloads. Each is kept off screen for a
// bounded time and closed when nobody takes it. Main thread only (the launch tab's claim may come
// from any thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/engine/tab.h"

class VeltoLaunchTabHolder;
class VeltoWindowController;

class VeltoTabParking {
 public:
  // How long a reload of the UI keeps the hosted tabs for the reloaded UI's views, and how long the
  // launch tab waits for its claim while no early window shows it.
  static constexpr std::chrono::seconds kReloadHold{30};
  static constexpr std::chrono::seconds kLaunchHold{30};
  // Link tabs of links opened at launch: at most this many, for at most this long.
  static constexpr size_t kLinkTabLimit = 4;
  static constexpr std::chrono::seconds kLinkHold{300};

  // Transferred tabs. Parking puts the tab's page view off screen and keeps the tab under the key
  // (an earlier tab under the key is let go, not closed). Parked tabs that the engine closed are
  // never handed out.
  static void park(const engine::TabRef& tab, const std::string& key);
  static engine::TabRef parkedTabForKey(const std::string& key);
  static void unpark(const std::string& key);
  // A view took the key's tab: the reload hold that covered the key closes nothing for it.
  static void tookTransfer(const std::string& key);
  // The key's transfer won't happen: a tab still parked under it closes now.
  static void releaseTransfer(const std::string& key);
  // Before the window closes: each open parked tab it holds moves to a new stray window of its
  // profile. False when one can't move now (the engine said "not now", or gave no window); a tab
  // the engine refuses stays parked in the closing window. A stray window that took no tab closes.
  static bool rehomeFromWindow(VeltoWindowController& from);
  // Keys with an open parked tab (for tests and diagnostics).
  static std::vector<std::string> parkedKeys();

  // Keeps a page started off screen, with the holder that stands in as its delegate and records
  // what it hears until a view takes the tab; the taker gets the holder once.
  static void keepOffscreen(const engine::TabRef& tab, const std::shared_ptr<VeltoLaunchTabHolder>& holder);
  static std::shared_ptr<VeltoLaunchTabHolder> takeHolderOfTab(const engine::TabRef& tab);
  static std::shared_ptr<VeltoLaunchTabHolder> holderOfTab(const engine::TabRef& tab);

  // Keeps the tabs of a reload of the UI for kReloadHold: a key whose hold runs out before a view
  // took it hears `expired`, and the tab still parked under it is closed.
  static void holdAcrossReload(const std::map<std::string, engine::TabRef>& tabs,
                               std::function<void(const std::string& key, const engine::TabRef& tab)> expired);

  // The launch tab, held once per process before the first claim, with its key, address and
  // profile; it is dropped kLaunchHold after the hold unless an early window shows it.
  static engine::TabRef launchTab();
  static std::shared_ptr<VeltoLaunchTabHolder> launchTabHolder();
  static void holdLaunchTab(const std::string& key, const std::string& url, const std::string& profile,
                            const std::function<engine::TabRef()>& opening);
  // The UI claims the launch tab for its view with that key: a launch tab held for that key,
  // address and profile is parked under the key; any other is dropped. The first claim ends
  // launch tabs for the process.
  static void claimLaunchTab(const std::string& key, const std::string& url, const std::string& profile);
  // The launch tab parked under the key was closed before a view took it; stays so until the
  // key's transfer is released.
  static bool launchWasClosed(const std::string& key);

  // Link tabs: the first kLinkTabLimit links, started once per process, marked "link:<index>" by
  // the link's place in the list.
  static void holdLinkTabs(const std::vector<std::string>& urls, const std::string& profile,
                           const std::function<engine::TabRef(const std::string& url)>& opening);
  static std::vector<engine::TabRef> linkTabs();
  static engine::TabRef firstLinkTab();
  // The mark of a held link tab not yet routed; empty for any other tab.
  static std::string linkMarkForTab(const engine::TabRef& tab);
  // The user closed the link's window before the UI had it: the tab goes, and its link is
  // remembered as dismissed for the UI's routing.
  static void dismissLinkTab(const engine::TabRef& tab);
  // The mark belonged to a link tab the user dismissed; taken once.
  static bool takeDismissedLinkMark(const std::string& mark);
  // The UI's links from other apps matched, in order, to dismissed links and held link tabs: {}
  // when nothing matched, {"dismissed"} when only dismissed links did, else {"profile",
  // "adoptIds" (one a URL: a mark or null), "dismissed"}. A link tab is routed once.
  static velto::Value::Object routeLinkTabs(const std::vector<std::string>& urls);
  // Moves the link tab of the mark under the key (when nothing is parked there) and answers it.
  static engine::TabRef parkLinkTab(const std::string& mark, const std::string& key);
  // A view couldn't host a tab it took: it leaves the key and is closed.
  static void discardTab(const engine::TabRef& tab, const std::string& key);

  // Forgets every tab and record (between tests).
  static void resetForTesting();
};
