/*
 * Undo history as two stacks of closures: registerUndo pushes onto the undo stack, or onto the
 * redo stack while an undo runs. undo and redo pop the newest step and run it with running_ set,
 * so what the step registers lands on the opposite stack.
 */
#include "platform/appkit/undo_manager.h"

#include "platform/runtime/class.h"

namespace appkit {

runtime::Class& NSUndoManager::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("NSUndoManager", &runtime::Object::rootClass());
  return cls;
}

std::shared_ptr<NSUndoManager> NSUndoManager::make() { return std::make_shared<NSUndoManager>(); }

NSUndoManager::NSUndoManager() : runtime::Object(runtimeClass()) {}

void NSUndoManager::registerUndo(std::function<void()> action) {
  if (!action) return;
  if (running_ == Running::undo) {
    redo_.push_back(std::move(action));
    return;
  }
  // A new change (not a redo) ends what could be redone.
  if (running_ == Running::none) redo_.clear();
  undo_.push_back(std::move(action));
}

void NSUndoManager::undo() { runLast(undo_, Running::undo); }

void NSUndoManager::redo() { runLast(redo_, Running::redo); }

void NSUndoManager::runLast(std::vector<std::function<void()>>& steps, Running as) {
  // An undo or redo asked for while a step runs is ignored, so steps never nest.
  if (steps.empty() || running_ != Running::none) return;
  // The step leaves its stack before it runs, so what it registers stacks above the remaining
  // steps.
  auto action = std::move(steps.back());
  steps.pop_back();
  running_ = as;
  action();
  running_ = Running::none;
  didChangeValue("canUndo");
}

void NSUndoManager::removeAllActions() {
  undo_.clear();
  redo_.clear();
  didChangeValue("canUndo");
}

}  // namespace appkit
