// What the host facade needs of the engine page views and their registry: the page view that
// hosts an engine tab, whether anything keeps its page from unloading, unloading it with its
// history kept, and starting the launch tab's page. Until page views exist no view hosts any tab.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/engine/tab.h"

class VeltoWebView {
 public:
  virtual ~VeltoWebView() = default;
  // The reason the page must stay ("tab", "visible", "capture"...), or none.
  virtual std::optional<std::string> keptFromUnloadingBy() const = 0;
  virtual bool unloadKeepingHistory() = 0;
  // The app tab id of the tab the view shows.
  virtual std::string transferKey() const = 0;

  // Parks the launch tab under its app tab id, its page made for the URL with a launch tab holder
  // as the tab's delegate, for the view with that id to adopt later (VeltoTabParking).
  static void startLaunchTab(const std::string& launchTabId, const std::string& url, const std::string& profile);
};

class VeltoTabRegistry {
 public:
  static std::shared_ptr<VeltoWebView> viewForTab(const engine::TabRef& tab);
};
