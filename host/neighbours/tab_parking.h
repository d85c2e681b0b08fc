// What the launch needs of the tab parking: the launch tab, started before the UI exists and kept
// off screen with a launch tab holder as its delegate until the UI's page view adopts it, and the
// link tabs of links opened at launch, and the tabs waiting for a page view to adopt them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/value.h"

#include "platform/engine/tab.h"

class VeltoLaunchTabHolder;

class VeltoTabParking {
 public:
  // The parked launch tab, or null (none started, or closed by the engine).
  static engine::TabRef launchTab();
  // Its holder, which the adopting page view replays to itself; kept while the tab is parked.
  static std::shared_ptr<VeltoLaunchTabHolder> launchTabHolder();
  // The open link tabs, in the order their links came, and the first of them.
  static std::vector<engine::TabRef> linkTabs();
  static engine::TabRef firstLinkTab();
  // "link:" followed by the key the link tab is parked under; empty for any other tab.
  static std::string linkMarkForTab(const engine::TabRef& tab);
  // The user closed the link's window before the UI had it: the tab goes, and its link is
  // remembered as dismissed for the UI's routing.
  // Nothing for a tab that isn't a parked link tab.
  static void dismissLinkTab(const engine::TabRef& tab);
  // The link mark belonged to a link tab the user dismissed.
  static bool wasDismissed(const std::string& mark);
  // The UI claims the launch tab for its view with that key (main thread): a launch tab started
  // for that key, address and profile is parked under the key; any other is dropped and closed.
  static void claimLaunchTab(const std::string& key, const std::string& url, const std::string& profile);
  // The tab parked under a key, or null.
  static engine::TabRef parkedUnder(const std::string& key);
  // A transfer under the key is over: a page still parked under it closes now.
  static void releaseTransfer(const std::string& key);
  // The UI's links from other apps matched, in order, to dismissed links and parked link tabs:
  // {} when nothing matched, {"dismissed"} when only dismissed links did, else {"profile",
  // "adoptIds" (one a URL, "link:<key>" or null), "dismissed"}. A link tab is routed once.
  static velto::Value::Object routeLinkTabs(const std::vector<std::string>& urls);
  // Tabs waiting for a page view to adopt them. A tab parked under a transfer key (a view handing
  // its tab across a move or a UI reload parks it; the launch tab is parked under its launch id)
  // goes to the next view with that key; a tab offered under an adopt id ("zozuvizir:...", a page
  // the engine opened) goes to the view the UI mounts with that id; a link tab goes to the view
  // with its link mark as adopt id. A take hands the tab over once and forgets it; a closed tab is
  // never handed over. Main thread.
  static void park(const std::string& transferKey, const engine::TabRef& tab);
  static engine::TabRef takeParked(const std::string& transferKey);
  // The holder that kept the launch tab's calls while it waited under that key, to replay to the
  // view that takes it; none for any other tab.
  static std::shared_ptr<VeltoLaunchTabHolder> holderParkedUnder(const std::string& transferKey);
  static void offer(const std::string& adoptId, const engine::TabRef& tab);
  static engine::TabRef takeOffered(const std::string& adoptId);
  static engine::TabRef takeLinkTab(const std::string& adoptId);
  // Keeps tabs parked across a reload of the UI for 30 seconds: a key still parked with the same
  // tab when its hold runs out is dropped, `expired` hears it, and the tab is closed.
  static void holdAcrossReload(const std::map<std::string, engine::TabRef>& tabs,
                               std::function<void(const std::string& key, const engine::TabRef& tab)> expired);
  static std::vector<std::string> parkedKeys();

  // Forgets the parked launch tab, its holder, the link tabs and the parked and offered tabs
  // (between tests).
  static void resetForTesting();
};
