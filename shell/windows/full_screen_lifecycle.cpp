/*
 * Tracks full-screen transitions for all windows through one shared instance. start() observes the
 * will, did and close notifications: a will opens a transition stamped with a new generation and
 * schedules polling, and a matching did, a close, or polling ends it. end() removes the transition
 * and posts to the main queue the settle of each waiter for that window added before the
 * transition began. stateOf, settledByCheck and log are replaceable hooks, and timing sets the
 * poll delays. Every observer and delayed check first confirms that its instance is still the
 * shared one, so a reset leaves the old instance inert.
 */
#include "shell/windows/full_screen_lifecycle.h"

#include "base/log.h"
#include "platform/appkit/notification_names.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"

namespace {

// Never deleted: the shared instance is created on first use and replaced, not freed, by
// resetForTesting.
FullScreenLifecycle*& instance() {
  static FullScreenLifecycle* lifecycle = nullptr;
  return lifecycle;
}

appkit::WindowRef windowOf(const foundation::Notification& n) {
  return std::dynamic_pointer_cast<appkit::NSWindow>(appkit::notificationSender(n));
}

dispatch::Duration seconds(double s) {
  return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s));
}

}  // namespace

FullScreenLifecycle& FullScreenLifecycle::shared() {
  if (!instance()) instance() = new FullScreenLifecycle();
  return *instance();
}

// Removes the old instance's observers and forgets its transitions and waiters, then installs a
// fresh one; pending delayed checks of the old instance see it is no longer shared and do nothing.
void FullScreenLifecycle::resetForTesting() {
  if (!instance()) return;
  for (uint64_t token : instance()->observers_) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  instance()->observers_.clear();
  instance()->inFlight_.clear();
  instance()->waiters_.clear();
  // The old one stays allocated for the delayed checks that still hold it.
  instance() = new FullScreenLifecycle();
}

// Default hooks: the state is read from the window, with a null window counting as not in full
// screen; a settle by polling does nothing; log lines go to the general log.
FullScreenLifecycle::FullScreenLifecycle()
    : stateOf([](const appkit::WindowRef& w) { return w && w->isInFullScreen(); }),
      settledByCheck([](const appkit::WindowRef&, bool) {}),
      log([](const std::string& text) { velto::log::line("", text); }) {}

void FullScreenLifecycle::start() {
  // A second call to start adds no second set of observers.
  if (!observers_.empty()) return;
  auto& center = foundation::NotificationCenter::defaultCenter();
  FullScreenLifecycle* self = this;
  auto on = [&](const char* name, std::function<void(const appkit::WindowRef&)> handler) {
    observers_.push_back(center.addObserver(name, nullptr, [self, handler](const foundation::Notification& n) {
      if (instance() != self) return;
      // Only senders that are NSWindows reach the handler.
      if (auto w = windowOf(n)) handler(w);
    }));
  };
  on(appkit::NSWindowWillEnterFullScreenNotification, [self](const appkit::WindowRef& w) { self->began(w, true); });
  on(appkit::NSWindowWillExitFullScreenNotification, [self](const appkit::WindowRef& w) { self->began(w, false); });
  on(appkit::NSWindowDidEnterFullScreenNotification, [self](const appkit::WindowRef& w) { self->notifiedEnd(w, true); });
  on(appkit::NSWindowDidExitFullScreenNotification, [self](const appkit::WindowRef& w) { self->notifiedEnd(w, false); });
  on(appkit::NSWindowWillCloseNotification, [self](const appkit::WindowRef& w) { self->end(w.get()); });
}

bool FullScreenLifecycle::isUnresolved(const appkit::WindowRef& window) const {
  return window && inFlight_.count(window.get());
}

// A did-notification is accepted when it runs the same way as the open transition, if there is
// one, and the window's state already matches it: entering needs the window in full screen,
// exiting needs it out. With no open transition, only the state is checked.
bool FullScreenLifecycle::acceptsEnd(const appkit::WindowRef& window, bool entering) const {
  auto found = inFlight_.find(window.get());
  if (found != inFlight_.end() && found->second.entering != entering) return false;
  return stateOf(window) == entering;
}

uint64_t FullScreenLifecycle::addWaiter(const appkit::WindowRef& window, std::function<void()> settle) {
  // Keys start at 1 and only grow. The waiter records the current generation, so a transition
  // already open (same generation) cannot settle it; the next began() raises the generation, and
  // the end of that transition does.
  uint64_t key = ++nextWaiter_;
  waiters_[key] = Waiter{window.get(), generation_, std::move(settle)};
  return key;
}

void FullScreenLifecycle::removeWaiter(uint64_t key) { waiters_.erase(key); }

void FullScreenLifecycle::began(const appkit::WindowRef& window, bool entering) {
  // A new will replaces any open transition of the window; the old transition's pending check then
  // sees a different generation and stops.
  ++generation_;
  inFlight_[window.get()] = Transition{generation_, entering, window, foundation::Clock::now(), std::nullopt};
  scheduleCheck(window.get(), generation_, timing.settleCheckAfter);
}

void FullScreenLifecycle::scheduleCheck(const appkit::NSWindow* window, uint64_t generation, double after) {
  FullScreenLifecycle* self = this;
  dispatch::Queue::main().after(seconds(after), [self, window, generation] {
    if (instance() == self) self->check(window, generation);
  });
}

void FullScreenLifecycle::notifiedEnd(const appkit::WindowRef& window, bool entering) {
  auto found = inFlight_.find(window.get());
  // A did with no open transition is ignored without a log line.
  if (found == inFlight_.end()) return;
  if (acceptsEnd(window, entering)) return end(window.get());
  log("[fullscreen] window " + std::to_string(window->windowNumber()) + ": ignored a stale did" +
      (entering ? "Enter" : "Exit") + "; the open transition is to " + (found->second.entering ? "enter" : "exit") +
      " and the window is " + (stateOf(window) ? "in" : "out of") + " full screen");
}

void FullScreenLifecycle::check(const appkit::NSWindow* key, uint64_t generation) {
  auto found = inFlight_.find(key);
  // Each check belongs to one transition: if that transition has ended or been replaced, the check
  // stops.
  if (found == inFlight_.end() || found->second.generation != generation) return;
  appkit::WindowRef window = found->second.window.lock();
  // A window that is freed or closed ends the transition without calling settledByCheck.
  if (!window || window->isClosed()) return end(key);
  double elapsed = std::chrono::duration<double>(foundation::Clock::now() - found->second.began).count();
  // With the default timing, checks run at 6 s and then every second; the first one at 30 s or
  // later gives up, logs, and settles with whatever state the window then has.
  if (elapsed >= timing.giveUpAfter) {
    log("[fullscreen] window " + std::to_string(window->windowNumber()) + ": no end to the full-screen transition after " +
        std::to_string(static_cast<long>(timing.giveUpAfter)) + " s; clearing it");
    end(key);
    settledByCheck(window, stateOf(window));
    return;
  }
  bool state = stateOf(window);
  // The first poll only records the state, and the transition settles when two polls in a row
  // agree. Example: a will at 0 s, full screen recorded at 6 s and still full screen at 7 s end it
  // with true.
  if (!found->second.lastState || *found->second.lastState != state) {
    found->second.lastState = state;
    scheduleCheck(key, generation, timing.checkEvery);
    return;
  }
  end(key);
  settledByCheck(window, state);
}

void FullScreenLifecycle::end(const appkit::NSWindow* window) {
  auto found = inFlight_.find(window);
  if (found == inFlight_.end()) return;
  uint64_t ended = found->second.generation;
  // The transition is erased before the waiters run, and their settles are posted asynchronously,
  // so when they run the window no longer counts as unresolved.
  inFlight_.erase(found);
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    // Only waiters of this window added before the ended transition began are settled; all others
    // stay.
    if (it->second.window == window && it->second.after < ended) {
      dispatch::Queue::main().async(std::move(it->second.settle));
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
}
