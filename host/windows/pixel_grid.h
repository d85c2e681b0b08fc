// The pixel grid the UI's layout snaps to: one process-wide point scale factor, kept at the
// coarsest backing scale factor among the windows that show a UI root times the interface scale,
// so the UI's edges fall on device pixels. When the grid changes the module asks the UI for a new
// layout and, once that layout was mounted, tells the interface scale its change has settled.
// The classic module "VCPixelGrid": it offers the UI nothing and lives as long as the UI runtime.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/modules/module.h"
#include "platform/modules/ui_manager.h"

class VeltoPixelGridModule : public modules::Module {
 public:
  ~VeltoPixelGridModule() override;
  modules::ModuleDefinition definition() override;

  // The smallest backing scale factor of the windows showing a followed UI root (only visible
  // ones when asked); 0 when none.
  static double coarsestRootWindowScale(bool visibleOnly);
  // The grid last applied; 0 before any.
  double applied() const { return applied_; }

 private:
  // Hears the UI manager's layouts and mountings: 0 idle, 1 a new grid waits for its layout, 2
  // that layout ran and waits for its mounting.
  struct Mounting : modules::UIManagerObserver {
    std::atomic<int> relayout{0};
    void uiManagerWillPerformLayout(modules::UIManager&) override;
    void uiManagerDidPerformMounting(modules::UIManager&) override;
  };
  void start();
  void followWindowsSoon();
  void followWindows();
  void invalidate();

  std::vector<foundation::NotificationCenter::ObserverToken> observers_;
  bool invalidated_ = false;
  bool pending_ = false;
  double applied_ = 0;
  std::shared_ptr<Mounting> mounting_;
  modules::UIManager* observed_ = nullptr;
};
