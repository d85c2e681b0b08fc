// What one UI runtime shares with the app contexts of its runs: where events go, and the views
// mounted now. Private to the framework.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/modules/app_context.h"
#include "platform/modules/module_definition.h"

namespace modules {

struct AppContext::Shared {
  struct MountedView {
    std::shared_ptr<View> view;
    std::shared_ptr<ViewDefinition> definition;
    std::string module;
  };

  std::mutex lock;
  EventSink eventSink;
  ViewEventSink viewEventSink;
  JavaScriptThreadRunner javaScriptThread;
  UIManager* uiManager = nullptr;
  std::map<int64_t, MountedView> views;
};

}  // namespace modules
