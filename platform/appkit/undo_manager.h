// The undo stack an editable text view records its edits on: each registered action puts the
// state back; what an action registers while undoing becomes the redo, and a fresh edit clears
// the redo stack. Main thread only.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace appkit {

class NSUndoManager {
 public:
  using Action = std::function<void()>;

  void registerUndo(Action action) {
    if (undoing_) {
      redo_.push_back(std::move(action));
      return;
    }
    undo_.push_back(std::move(action));
    if (!redoing_) redo_.clear();
  }
  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  bool isUndoing() const { return undoing_; }
  bool isRedoing() const { return redoing_; }
  void undo() { run(undo_, undoing_); }
  void redo() { run(redo_, redoing_); }
  void removeAllActions() {
    undo_.clear();
    redo_.clear();
  }

 private:
  void run(std::vector<Action>& stack, bool& flag) {
    if (stack.empty() || undoing_ || redoing_) return;
    Action action = std::move(stack.back());
    stack.pop_back();
    flag = true;
    action();
    flag = false;
  }
  std::vector<Action> undo_, redo_;
  bool undoing_ = false, redoing_ = false;
};

}  // namespace appkit
