// "VeltoAppWindows": the UI's road to the window registry (open, close, focus, show, frame, zoom,
// full screen, title), the corner radii in root units, traffic lights, the drag preview, the
// full-screen restore after launch, the stacking of native views, and the UI's answer to a quit.
// It holds "onWindowEvent" and declares the view WindowDragRegion.
#pragma once

#include <memory>

#include "platform/modules/module.h"
#include "platform/modules/module_definition.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"
#include "shell/focus/window_drag_region.h"

class ModuleLifetime;


class AppWindowsModule : public modules::Module {
 public:
  AppWindowsModule();
  ~AppWindowsModule() override;
  modules::ModuleDefinition definition() override;

  // Moves the view with the tag (and `levels` of its ancestors) to the top of their superviews,
  // or back to the order the UI gave them.
  void raiseView(int64_t tag, int64_t levels, bool front);

 private:
  void created();
  void destroyed();
  std::shared_ptr<ModuleLifetime> lifetime_;
};
