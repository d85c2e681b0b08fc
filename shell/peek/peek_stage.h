// The view the UI places over a browser window's content while a link is being peeked: it holds
// the UI's scrim, the card's chrome and the peeked page in its own containers and moves, scales,
// fades and warps them with its motion model as the page flies out of the link into the card, is
// pinched toward the tab or smaller, promoted or closed. Mouse input over the scaled card is
// rebuilt at the point where the page really lies. It tells the UI its state, its outcome, the
// result of a pinch and a leave prompt's answer. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/display_link.h"
#include "platform/appkit/event.h"
#include "platform/appkit/layer.h"
#include "platform/foundation/run_loop.h"
#include "platform/modules/module.h"
#include "platform/modules/promise.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"
#include "shell/peek/peek_container.h"
#include "shell/peek/peek_host.h"
#include "shell/peek/peek_motion.h"
#include "shell/views/peek_stage_targets.h"

namespace peek {

class PeekStage : public modules::ReactView, public modules::View, public views::PeekStage {
 public:
  static runtime::Class& runtimeClass();
  explicit PeekStage(std::shared_ptr<modules::AppContext> context);
  ~PeekStage() override;
  void didMake() override;

  modules::EventDispatcher onPeekState{this, "onPeekState"};
  modules::EventDispatcher onPeekDone{this, "onPeekDone"};
  modules::EventDispatcher onPeekPinch{this, "onPeekPinch"};
  modules::EventDispatcher onPeekAsked{this, "onPeekAsked"};

  // Props.
  void setGeometry(const velto::Value& map);
  void setReduceMotion(bool on);
  void setGestures(bool on) { gestures_ = on; }
  void setMeshAllowed(bool on);

  // View functions.
  bool begin(int64_t generation, bool animated);
  void close(int64_t generation, modules::Promise answer);
  bool close(int64_t generation);
  bool promote(int64_t generation);

  // From the magnify monitor and the input route.
  void magnify(const std::string& phase, double total) override;
  appkit::NSRect shownCard() const override;
  appkit::EventRef remap(const appkit::EventRef& event, appkit::NSPoint pointInWindow);
  bool mapsInput() const;
  std::optional<PeekAffine> settlesEntrance(const appkit::NSEvent& event, appkit::NSPoint p);
  bool owns(const appkit::WindowRef& window, appkit::NSPoint pointInWindow) const;
  appkit::ViewRef stageHitTest(appkit::NSPoint pointInSuperview);

  // For the magnify monitor.
  appkit::ViewRef view() const override;
  bool gestures() const override { return gestures_; }
  views::PeekPhase phase() const override;
  bool warpingEntrance() const override { return motion.warpingEntrance(); }
  appkit::NSRect geometryCard() const override { return motion.geometry.card; }

  // The engine page view under the page container (breadth first), or none.
  std::shared_ptr<PeekPageView> pageWebView() const;
  // The registered stages that are in a window.
  static std::vector<std::shared_ptr<PeekStage>> stages();

  PeekMotion motion;
  std::shared_ptr<PeekContainer> scrim, card, chrome, page;
  std::shared_ptr<appkit::CAShapeLayer> pageMask;
  PeekFrame lastFrame;
  std::optional<std::string> meshFailure;
  bool meshShown = false;
  bool askingToLeave = false;
  bool pressInPage = false;
  std::optional<PeekAffine> pressMapping;
  std::string announced;

  void render(double t);
  void tick(bool fromLink);
  void startTicking();
  void stopTicking();
  bool ticking() const { return link_ != nullptr || backup_.has_value(); }

 private:
  void placeChildren();
  void sizeChanged();
  void movedToWindow();
  void announce();
  void deliver();
  void applyMesh(const PeekFrame& f, double t);
  void setContainerTransform(PeekContainer& container, const PeekAffine& a) const;
  void setMaskPath(double pageScale);
  void afterCall(double t);
  void watchDonor();
  void endDonorWatch();
  void clearShownMesh();
  void plainClose(int64_t generation, std::function<void(bool)> answer);

  bool gestures_ = true;
  bool meshAllowed_ = false;
  bool reduceMotion_ = false;
  appkit::DisplayLinkRef link_;
  std::optional<foundation::Timer> backup_;
  double lastLinkTick_ = 0;
  std::optional<foundation::RunLoop::ObserverID> donorWatch_;
};

class PeekStageModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
};

namespace testing {
// The test settings as read once per process, read again (tests change them).
void rereadTestSettings();
}  // namespace testing

}  // namespace peek
