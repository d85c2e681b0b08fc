// The UI's title-bar stand-in ("WindowDragRegion"): a press on it moves the window, a double
// click runs the user's title-bar double-click action (or tells the UI when the region handles it
// itself), and a clickable region tells the UI of plain clicks while a press that travels 3
// points still moves the window. Each move to a window registers the region with the window
// server's drag region; every press it swallows still reaches the UI's outside-press areas.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/appkit/event.h"
#include "platform/appkit/window.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

class WindowDragRegion : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit WindowDragRegion(std::shared_ptr<modules::AppContext> context);
  ~WindowDragRegion() override;

  // A double click runs the system's title-bar action; when off the UI hears onRegionDoubleClick.
  bool titleBarDoubleClick = true;
  // A press that doesn't move 3 points is a click, sent as onRegionClick.
  bool clickable = false;
  modules::EventDispatcher onRegionDoubleClick{this, "onRegionDoubleClick"};
  modules::EventDispatcher onRegionClick{this, "onRegionClick"};

  // Where a press lies for the region: on it (or, when clickable, on its subviews), or on the
  // window's top resize edge above it (a double click only).
  enum class PressPlace { region, titlebarEdge };
  std::optional<PressPlace> pressPlace(const appkit::EventRef& event);

  // The title-bar double-click action for the window under the user's setting.
  static void doubleClick(const appkit::WindowRef& window, uint64_t modifierFlags);
  // Presses that came while the app was inactive and waited for its activation.
  static long activatingPresses();

 private:
  void movedToWindow();
  void removeMonitor();
  appkit::EventRef monitored(const appkit::EventRef& event);
  void press(const appkit::EventRef& event, PressPlace place, bool releaseFollows);
  // A double click at the place: the title-bar action on the top edge or when the region leaves it
  // to the system, else the UI hears it.
  void doubleClickAt(const appkit::WindowRef& window, PressPlace place, uint64_t modifierFlags);
  void clickOrDrag(const appkit::EventRef& event, const appkit::WindowRef& window);
  void pressAfterAppKitActivates(const appkit::EventRef& event, PressPlace place);
  void mouseDownHere(const appkit::EventRef& event);

  std::optional<uint64_t> monitor_;
  std::optional<PressPlace> doubleClickDown_;
  std::weak_ptr<appkit::NSEvent> pressAwaitingActivation_;
};
