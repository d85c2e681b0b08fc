// What the host facade needs of the page views' registry: the page view that hosts an engine tab.
// Until the tab lifecycle registers views, no view is found for any tab.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/page_view/velto_web_view.h"
#include "platform/engine/tab.h"

class VeltoTabRegistry {
 public:
  static std::shared_ptr<VeltoWebView> viewForTab(const engine::TabRef& tab);
};
