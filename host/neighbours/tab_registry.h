// What the host facade needs of the engine page views and their registry: the page view that
// hosts an engine tab, whether anything keeps its page from unloading, unloading it with its
// history kept, giving its page up for an off-screen window, whether it still awaits its first
// document, and starting the launch tab's page. Until page views exist no view registers, so no
// view hosts any tab (tests register their own).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/tab.h"

class VeltoWebView {
 public:
  virtual ~VeltoWebView() = default;
  // The reason the page must stay ("tab", "visible", "capture"...), or none.
  virtual std::optional<std::string> keptFromUnloadingBy() const = 0;
  virtual bool unloadKeepingHistory() = 0;
  // The app tab id of the tab the view shows.
  virtual std::string transferKey() const = 0;
  // Detaches the page from the view for an off-screen window; false while the view shows,
  // warms, reveals, leaves or holds its page.
  virtual bool releasePageForOffscreen() = 0;
  // The tab loads its first document and still shows the initial empty one.
  virtual bool awaitsFirstDocument() const = 0;

  // Parks the launch tab under its app tab id, its page made for the URL with a launch tab holder
  // as the tab's delegate, for the view with that id to adopt later (VeltoTabParking).
  static void startLaunchTab(const std::string& launchTabId, const std::string& url, const std::string& profile);
  // Parks a link tab per web URL in the profile, in order, for the UI's views to adopt later.
  static void startLinkTabs(const std::vector<std::string>& urls, const std::string& profile);
};

class VeltoTabRegistry {
 public:
  static std::shared_ptr<VeltoWebView> viewForTab(const engine::TabRef& tab);
  // A page view hosting a tab (held weakly), and its going.
  static void registerView(const engine::TabRef& tab, const std::shared_ptr<VeltoWebView>& view);
  static void unregisterTab(const engine::TabRef& tab);
  // Every live page view with its tab.
  static std::vector<std::pair<engine::TabRef, std::shared_ptr<VeltoWebView>>> views();
};
