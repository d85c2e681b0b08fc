// Makes a UI element draggable as a real file: a press on it that moves more than 4 points starts
// one system drag of the file at "path" (copy or link), unless the file is gone or the instance is
// a background one; middle-button releases are reported as "onMiddleClick" with the modifier keys.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/view.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace views {

class FileDragView : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit FileDragView(std::shared_ptr<modules::AppContext> context);

  std::optional<std::string> path;
  modules::EventDispatcher onMiddleClick{this, "onMiddleClick"};
  std::optional<appkit::NSPoint> downAt;
  // The drag sessions this view began, newest last.
  std::vector<appkit::DraggingSessionRef> sessions;

  // True when the event was the view's (a drag began or the move stayed within 4 points).
  bool dragged(const appkit::EventRef& event);
};

}  // namespace views
