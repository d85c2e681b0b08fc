/*
 * A UI-runtime module keeps the layout's point scale factor equal to the coarsest backing scale
 * among windows that show a followed root, times the interface scale. Notifications about the
 * scale, attached roots, window backing, screen, occlusion and closing all go to
 * followWindowsSoon, which collapses them into one main-queue pass of followWindows. When the grid
 * changes, that pass sets the factor and marks a Mounting observer. After the next layout and
 * mounting, the observer calls layoutSettled. Every queued block holds weak references, so it does
 * nothing once the module is gone.
 */
#include "host/windows/pixel_grid.h"

#include "host/windows/interface_scale.h"
#include "platform/appkit/application.h"
#include "platform/appkit/notification_names.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/app_context.h"
#include "platform/modules/layout_config.h"

namespace {

std::weak_ptr<VeltoPixelGridModule> weakOf(VeltoPixelGridModule& module) {
  // shared_from_this needs the module to be owned by a shared_ptr already; the weak pointer lets
  // queued blocks outlive it.
  return std::static_pointer_cast<VeltoPixelGridModule>(module.shared_from_this());
}

}  // namespace

VeltoPixelGridModule::~VeltoPixelGridModule() { invalidate(); }

modules::ModuleDefinition VeltoPixelGridModule::definition() {
  modules::ModuleDefinition d;
  d.name("VCPixelGrid");
  d.onCreate([this] {
    auto weak = weakOf(*this);
    auto begin = [weak] {
      if (auto me = weak.lock()) me->start();
    };
    // On the main thread start runs at once; otherwise it is sent to the main queue, where the
    // notifications and windows it touches are used.
    if (dispatch::isMainThread()) return begin();
    dispatch::Queue::main().async(begin);
  });
  d.onDestroy([this] {
    auto weak = weakOf(*this);
    // Destruction by the runtime defers invalidate to the main queue; the destructor's own
    // invalidate covers a module freed before that block runs.
    dispatch::Queue::main().async([weak] {
      if (auto me = weak.lock()) me->invalidate();
    });
  });
  return d;
}

void VeltoPixelGridModule::start() {
  // Repeated starts add no second set of observers, and a module already invalidated never starts.
  if (invalidated_ || !observers_.empty()) return;
  auto weak = weakOf(*this);
  auto& centre = foundation::NotificationCenter::defaultCenter();
  for (const char* name : {"VeltoInterfaceScaleDidChange", "VeltoInterfaceScaleRootDidAttach",
                           appkit::NSWindowDidChangeBackingPropertiesNotification,
                           appkit::NSWindowDidChangeScreenNotification, appkit::NSWindowDidChangeOcclusionStateNotification,
                           appkit::NSWindowWillCloseNotification, appkit::NSApplicationDidChangeScreenParametersNotification})
    observers_.push_back(centre.addObserver(name, nullptr, [weak](const foundation::Notification&) {
      if (auto me = weak.lock()) me->followWindowsSoon();
    }));
  // A first pass picks up windows that already show a root before any notification arrives.
  followWindowsSoon();
}

void VeltoPixelGridModule::followWindowsSoon() {
  // pending_ turns many notifications in one turn into one pass; it is cleared before
  // followWindows runs, so a notification during that pass schedules another.
  if (pending_ || invalidated_) return;
  pending_ = true;
  dispatch::Queue::main().async([weak = weakOf(*this)] {
    auto me = weak.lock();
    if (!me) return;
    me->pending_ = false;
    me->followWindows();
  });
}

double VeltoPixelGridModule::coarsestRootWindowScale(bool visibleOnly) {
  double coarsest = 0;
  for (const auto& window : appkit::NSApplication::shared().windows()) {
    double scale = window->backingScaleFactor();
    // !(scale > 0) also drops NaN; windows without a followed root never count, and hidden ones
    // are skipped when visibleOnly is set.
    if (!(scale > 0) || (visibleOnly && !window->isVisible()) || !VeltoInterfaceScale::rootOfWindow(window)) continue;
    // The smallest positive scale wins: windows at 2 and 1 give 1.
    if (coarsest == 0 || scale < coarsest) coarsest = scale;
  }
  return coarsest;
}

void VeltoPixelGridModule::followWindows() {
  double coarsest = coarsestRootWindowScale(true);
  // With no visible root window, hidden root windows decide, so the grid keeps its value while
  // everything is ordered out.
  if (!(coarsest > 0)) coarsest = coarsestRootWindowScale(false);
  // For example, backing 2 × interface scale 1.25 gives a grid of 2.5.
  double grid = coarsest * VeltoInterfaceScale::scale();
  auto context = appContext();
  modules::UIManager* manager = context ? context->uiManager() : nullptr;
  // Nothing happens for a grid of 0 (no root window), for an unchanged grid, or with no UI
  // manager; applied_ moves only past this check.
  if (!(grid > 0) || grid == applied_ || !manager || invalidated_) return;
  applied_ = grid;
  // The observer is added once, and the manager it was added to is remembered so that invalidate
  // removes it from that same one.
  if (!mounting_) {
    mounting_ = std::make_shared<Mounting>();
    manager->observerCoordinator().addObserver(mounting_);
    observed_ = manager;
  }
  // The layout configuration belongs to the UI manager's side; the relayout word is the one
  // thing both sides share.
  std::weak_ptr<Mounting> mounting = mounting_;
  std::weak_ptr<modules::AppContext> weakContext = context;
  float wanted = static_cast<float>(grid);
  // The work runs on a later main-queue turn, so the context and the observer may be gone by then;
  // both are re-checked.
  dispatch::Queue::main().async([mounting, weakContext, wanted] {
    auto context = weakContext.lock();
    auto observer = mounting.lock();
    modules::UIManager* manager = context ? context->uiManager() : nullptr;
    if (!manager || !observer) return;
    // If the factor already equals the float grid, no relayout is asked for and no settle follows.
    if (modules::LayoutConfig::pointScaleFactor() == wanted) return;
    modules::LayoutConfig::setPointScaleFactor(wanted);
    // State 1 is stored before setNeedsLayout, so the layout this triggers finds it and can move
    // it on.
    observer->relayout.store(1, std::memory_order_release);
    manager->setNeedsLayout();
  });
}

void VeltoPixelGridModule::Mounting::uiManagerWillPerformLayout(modules::UIManager&) {
  int expected = 1;
  // Only 1 becomes 2; layouts that don't follow a new grid leave the state as it is.
  relayout.compare_exchange_strong(expected, 2);
}

void VeltoPixelGridModule::Mounting::uiManagerDidPerformMounting(modules::UIManager&) {
  int expected = 2;
  // Only a mounting after that layout moves 2 to 0, so each grid change settles exactly once, on
  // the main queue.
  if (relayout.compare_exchange_strong(expected, 0))
    dispatch::Queue::main().async([] { VeltoInterfaceScale::layoutSettled(); });
}

void VeltoPixelGridModule::invalidate() {
  // Runs once whether it is reached from the destructor or from onDestroy's queued block.
  if (invalidated_) return;
  invalidated_ = true;
  if (mounting_) {
    auto context = appContext();
    // The observer is removed only from the manager it was added to, and only if the context still
    // offers that manager.
    if (modules::UIManager* manager = context ? context->uiManager() : nullptr; manager && manager == observed_)
      manager->observerCoordinator().removeObserver(mounting_.get());
  }
  auto& centre = foundation::NotificationCenter::defaultCenter();
  // std::exchange empties observers_ while each token is removed.
  for (auto token : std::exchange(observers_, {})) centre.removeObserver(token);
}
