// An undo history: actions registered as changes are made, undone last first; what an undo
// registers while it runs becomes the redo of that step. One action per step (no grouping).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/runtime/object.h"

namespace appkit {

class NSUndoManager : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<NSUndoManager> make();
  NSUndoManager();

  // Records how to take back the change just made; during an undo it records the redo.
  void registerUndo(std::function<void()> action);
  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  void undo();
  void redo();
  void removeAllActions();

 private:
  enum class Running { none, undo, redo };
  // Takes the newest step off `steps` and runs it as an undo or a redo.
  void runLast(std::vector<std::function<void()>>& steps, Running as);
  std::vector<std::function<void()>> undo_;
  std::vector<std::function<void()>> redo_;
  Running running_ = Running::none;
};
using UndoManagerRef = std::shared_ptr<NSUndoManager>;

}  // namespace appkit
