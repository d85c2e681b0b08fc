// What the host facade needs of the page views' registry: the page view that hosts an engine tab.
// A page view registers the tab it attaches and removes it when the tab leaves it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/page_view/velto_web_view.h"
#include "platform/engine/tab.h"

class VeltoTabRegistry {
 public:
  static std::shared_ptr<VeltoWebView> viewForTab(const engine::TabRef& tab);
  // A page view hosting a tab (held weakly), and its going.
  static void registerView(const engine::TabRef& tab, const std::shared_ptr<VeltoWebView>& view);
  static void unregisterTab(const engine::TabRef& tab);
  // Every live page view with its tab.
  static std::vector<std::pair<engine::TabRef, std::shared_ptr<VeltoWebView>>> views();
};
