/*
 * Puts windows back into full screen one at a time. restore fills the queue; next waits for the
 * front window's record and reveal; step toggles it; entered or giveUp drops it and moves on; end
 * brings the focus window forward. Each turn bumps turn_, and a delayed callback acts only while
 * turn_ and WindowManager::shared() are unchanged, so an outdated timer or reveal does nothing.
 */
#include "shell/windows/full_screen_restore.h"

#include <algorithm>
#include <chrono>

#include "host/launch_config.h"
#include "platform/appkit/application.h"
#include "platform/foundation/dispatch.h"
#include "shell/shell_events.h"
#include "shell/windows/window_manager.h"

void FullScreenRestore::restore(const std::vector<std::string>& ids, const std::optional<std::string>& focus) {
  queue_.clear();
  // Windows already in full screen need no toggle and stay out.
  for (const auto& id : ids)
    if (!windows_.isFullScreen(id)) queue_.push_back(id);
  entering_.reset();
  focus_ = focus;
  toggled_ = false;
  next();
}

void FullScreenRestore::next() {
  ++turn_;
  entering_.reset();
  if (queue_.empty()) return end();
  std::string id = queue_.front();
  uint64_t turn = turn_;
  WindowManager* manager = &windows_;
  if (!windows_.record(id)) {
    // With no record yet, the window is given up after 5 s unless the turn changes first.
    dispatch::Queue::main().after(std::chrono::seconds(5), [this, manager, turn, id] {
      if (&WindowManager::shared() == manager && turn_ == turn) giveUp(id);
    });
    return;
  }
  entering_ = id;
  windows_.whenRevealed(id, [this, manager, turn, id] {
    if (&WindowManager::shared() == manager) step(turn, id);
  });
}

void FullScreenRestore::step(uint64_t turn, const std::string& id) {
  if (turn != turn_) return;
  appkit::WindowRef window = windows_.window(id);
  if (!window || !window->isVisible() || window->isMiniaturized()) return giveUp(id);
  if (windows_.isFullScreen(id)) return entered(id);
  toggled_ = true;
  windows_.moveToSavedDisplay(id);
  window->toggleFullScreen(nullptr);
  // If the toggle started another turn, no timeout is set for this one.
  if (turn != turn_) return;
  WindowManager* manager = &windows_;
  dispatch::Queue::main().after(std::chrono::seconds(3), [this, manager, turn, id] {
    if (&WindowManager::shared() == manager && turn_ == turn) giveUp(id);
  });
}

void FullScreenRestore::entered(const std::string& id) {
  // Only the window this turn is entering, still at the queue's front, counts; repeats and late
  // calls do nothing.
  if (entering_ != id || queue_.empty() || queue_.front() != id) return;
  queue_.erase(queue_.begin());
  WindowManager* manager = &windows_;
  dispatch::Queue::main().async([this, manager] {
    if (&WindowManager::shared() == manager) next();
  });
}

void FullScreenRestore::giveUp(const std::string& id) {
  if (!windows_.isFullScreen(id))
    ShellEvents::send(ShellEvents::Channel::window,
                      {{"type", velto::Value("fullScreen")}, {"id", velto::Value(id)}, {"on", velto::Value(false)}});
  queue_.erase(std::remove(queue_.begin(), queue_.end(), id), queue_.end());
  next();
}

void FullScreenRestore::end() {
  appkit::WindowRef window = focus_ ? windows_.window(*focus_) : nullptr;
  focus_.reset();
  // Focus is handed back only after a toggle, in a foreground launch, while the app is active.
  if (toggled_ && window && !VeltoLaunchConfig::shared().background() && appkit::NSApplication::shared().isActive()) {
    toggled_ = false;
    window->makeKeyAndOrderFront(nullptr);
  }
}
