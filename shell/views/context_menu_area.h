// A container that turns a secondary click (or a Control-click) inside it into "onContextMenu"
// for the UI, which shows a menu of its own, ending first the UI framework's touch that the press
// began; with "middleClicks" it reports middle-button releases as "onMiddleClick" with the
// modifier keys, and with "captureDescendants" it takes secondary clicks that land on its
// content. The system never shows a contextual menu of its own for it.
#pragma once

#include <memory>

#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace views {

class ContextMenuArea : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit ContextMenuArea(std::shared_ptr<modules::AppContext> context);

  modules::EventDispatcher onContextMenu{this, "onContextMenu"};
  modules::EventDispatcher onMiddleClick{this, "onMiddleClick"};
  bool captureDescendants = false;
  bool middleClicks = false;

  void openMenu(const appkit::EventRef& event);
};

// {"shiftKey", "altKey", "metaKey"} of an event's modifier flags.
velto::Value modifierKeys(const appkit::NSEvent& event);

}  // namespace views
