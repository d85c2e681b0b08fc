// The two observers that tell the window-drag support when to recompute a frameless window's
// drag regions: `PointerWatcher` owns a tracking area over a window's frame view and reports each
// pointer move in it, `MountWatcher` hears the UI manager finish each mount pass and schedules
// one refresh on the main queue.
#pragma once

#include <memory>

#include "platform/appkit/view.h"
#include "platform/modules/ui_manager.h"

namespace views {

class PointerWatcher : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  // Watches the frame view (the content view's superview) of a window.
  static std::shared_ptr<PointerWatcher> make(const appkit::ViewRef& frameView);
  PointerWatcher() = delete;
  ~PointerWatcher() override;

  std::weak_ptr<appkit::NSView> view;
  appkit::TrackingAreaRef area;

  explicit PointerWatcher(runtime::Class& cls);
  void moved(const appkit::EventRef& event);
};

class MountWatcher : public modules::UIManagerObserver {
 public:
  void uiManagerDidPerformMounting(modules::UIManager&) override;
  // Makes one and adds it to the UI manager's observer coordinator; the coordinator holds it weakly.
  static std::shared_ptr<MountWatcher> registerWith(modules::UIManager& manager);
};

}  // namespace views
