// Layer animations, transactions and display passes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "platform/appkit/layer.h"
#include "platform/foundation/dispatch.h"

namespace appkit {
namespace {

// One level of begin/commit. At begin it copies disableActions and duration from the level that
// encloses it.
struct Transaction {
  bool disableActions = false;
  double duration = 0.25;
  std::function<void()> completion;
  int pending = 0;  // animations added inside that haven't ended
  // Set only by an outermost commit, so finishIfDone never runs the completion of a nested level.
  bool committed = false;
};

// The open transactions, innermost last, and the number of outermost commits so far.
struct TransactionState {
  std::vector<std::shared_ptr<Transaction>> stack;
  long commits = 0;
};

// Allocated once and never freed, so it stays usable even while other statics are being destroyed.
TransactionState& state() {
  static auto* s = new TransactionState();
  return *s;
}

// The layers marked for the next display pass, in the order they were marked.
struct DisplayPass {
  std::vector<std::weak_ptr<CALayer>> marked;
  bool scheduled = false;
};

DisplayPass& displayPass() {
  static auto* p = new DisplayPass();
  return *p;
}

void runDisplayPass() {
  DisplayPass& pass = displayPass();
  // Cleared first, so that a layer marked during this pass schedules a pass of its own.
  pass.scheduled = false;
  // A layer marked while this pass displays waits for the next one.
  auto marked = std::exchange(pass.marked, {});
  for (const auto& weak : marked)
    if (auto layer = weak.lock()) layer->displayIfNeeded();
}

// Runs only after the outermost commit and once nothing is pending. The completion is moved out
// and cleared before the call, so a later call finds nothing to run. For example, a commit with
// one animation pending returns here, and the animation's end runs the completion.
void finishIfDone(const std::shared_ptr<Transaction>& t) {
  if (!t->committed || t->pending > 0 || !t->completion) return;
  auto done = std::move(t->completion);
  t->completion = nullptr;
  done();
}

}  // namespace

void CATransaction::begin() {
  auto t = std::make_shared<Transaction>();
  if (!state().stack.empty()) {
    t->disableActions = state().stack.back()->disableActions;
    t->duration = state().stack.back()->duration;
  }
  state().stack.push_back(t);
}

void CATransaction::commit() {
  // A commit with no open transaction does nothing.
  if (state().stack.empty()) return;
  auto t = state().stack.back();
  state().stack.pop_back();
  if (!state().stack.empty()) {
    // A nested transaction's animations and completion belong to the outer one.
    auto outer = state().stack.back();
    if (t->completion) {
      auto inner = std::move(t->completion);
      auto before = std::move(outer->completion);
      // The inner block runs before any completion the outer one already had. A completion set on
      // the outer level afterwards replaces this whole chain.
      outer->completion = [before, inner] {
        inner();
        if (before) before();
      };
    }
    return;
  }
  // Outermost commit: counts it, marks the transaction committed and runs the completion now if no
  // animation is pending.
  ++state().commits;
  t->committed = true;
  finishIfDone(t);
}

// Outside any transaction the getters give the defaults (false and 0.25) and the setters are
// ignored.
bool CATransaction::disableActions() { return !state().stack.empty() && state().stack.back()->disableActions; }
void CATransaction::setDisableActions(bool disable) {
  if (!state().stack.empty()) state().stack.back()->disableActions = disable;
}
double CATransaction::animationDuration() { return state().stack.empty() ? 0.25 : state().stack.back()->duration; }
void CATransaction::setAnimationDuration(double seconds) {
  if (!state().stack.empty()) state().stack.back()->duration = seconds;
}
void CATransaction::setCompletionBlock(std::function<void()> block) {
  if (!state().stack.empty()) state().stack.back()->completion = std::move(block);
}
int CATransaction::depth() { return static_cast<int>(state().stack.size()); }
long CATransaction::commitCount() { return state().commits; }
// Drops every open transaction without running its completion.
void CATransaction::resetForTesting() { state() = TransactionState{}; }

void CALayer::setNeedsDisplay() {
  // Only the first mark queues the layer, and only the first queued layer schedules the pass, so
  // each batch of marks gets one async pass.
  if (std::exchange(needsDisplay_, true)) return;
  DisplayPass& pass = displayPass();
  pass.marked.push_back(std::static_pointer_cast<CALayer>(shared_from_this()));
  if (std::exchange(pass.scheduled, true)) return;
  dispatch::Queue::main().async(runDisplayPass);
}

void CALayer::displayIfNeeded() {
  // Clearing the flag first means a layer marked again inside display waits for the next pass.
  if (!std::exchange(needsDisplay_, false)) return;
  display();
}

void CALayer::display() {
  needsDisplay_ = false;
  runtime::Id owner = delegate.lock();
  if (owner && owner->responds(sel::displayLayer))
    owner->send(sel::displayLayer, std::static_pointer_cast<CALayer>(shared_from_this()));
}

void CALayer::addAnimation(const AnimationRef& animation, const std::string& key) {
  if (!animation) return;
  // Replacing an animation under the same key tells the old one didStop(false).
  removeAnimationForKey(key);
  // A duration of 0 or less takes the current transaction's, which is 0.25 outside any
  // transaction.
  if (animation->duration <= 0) animation->duration = CATransaction::animationDuration();
  animations_[key] = animation;
  if (std::isinf(animation->repeatCount)) return;  // runs until removed
  // Counted for the outermost open transaction, whose commit runs the completions.
  std::shared_ptr<Transaction> owner = state().stack.empty() ? nullptr : state().stack.front();
  if (owner) ++owner->pending;
  std::weak_ptr<CALayer> weak = std::static_pointer_cast<CALayer>(shared_from_this());
  std::weak_ptr<CABasicAnimation> running = animation;
  auto delay = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(animation->duration));
  dispatch::Queue::main().after(delay, [weak, running, key, owner] {
    auto layer = weak.lock();
    auto a = running.lock();
    if (layer && a) {
      auto found = layer->animations_.find(key);
      // A different animation under the key, or none, means this one was replaced or removed, and
      // removal already reported didStop(false).
      if (found != layer->animations_.end() && found->second == a) {  // else replaced or removed earlier
        if (a->removedOnCompletion) layer->animations_.erase(found);
        if (a->didStop) a->didStop(true);
      }
    }
    // The transaction completes after its last animation has told its end.
    if (owner) {
      // Decremented even when the layer or animation is gone, so the transaction still completes.
      --owner->pending;
      finishIfDone(owner);
    }
  });
}

AnimationRef CALayer::animationForKey(const std::string& key) const {
  auto found = animations_.find(key);
  return found == animations_.end() ? nullptr : found->second;
}

void CALayer::removeAnimationForKey(const std::string& key) {
  auto found = animations_.find(key);
  if (found == animations_.end()) return;
  AnimationRef a = found->second;
  animations_.erase(found);
  // Erased before didStop is called, so the callback sees the animation already gone.
  if (a->didStop) a->didStop(false);
}

void CALayer::removeAllAnimations() {
  // Iterates over a copy of the keys, because each removal erases from the map and its didStop may
  // change it.
  for (const auto& key : animationKeys()) removeAnimationForKey(key);
}

std::vector<std::string> CALayer::animationKeys() const {
  std::vector<std::string> keys;
  // The map keeps its keys sorted, so the keys come back in sorted order, not the order they were
  // added.
  for (const auto& [key, a] : animations_) keys.push_back(key);
  return keys;
}

}  // namespace appkit
