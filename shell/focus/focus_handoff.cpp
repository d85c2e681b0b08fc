/*
 * Holds keyboard input and edit actions in a per-window gate while focus moves from a page view to
 * a destination view, then replays that input once the destination has focus. begin() clears the
 * page view's focus and opens a gate with a deadline; a local event monitor holds non-Command
 * key-downs, and defers() holds menu edit actions, each sorted by timestamp. claim() names the
 * destination; deliverIfReady() replays once the first responder lies inside it. A deadline,
 * mouse-down, or the window resigning key or closing ends the gate and refuses the held input with
 * a beep, reporting any dropped paste. Separately, key epochs per window let refusesUnhandledKey()
 * refuse edit shortcuts that reach a window after key focus has moved.
 */
#include "shell/focus/focus_handoff.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "base/strings.h"
#include "host/consent_stamp.h"
#include "host/page_view/velto_web_view.h"
#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "shell/menus/main_menu.h"
#include "shell/focus/paste_refusal.h"
#include "shell/windows/window_manager.h"

namespace {

using appkit::EventRef;
using appkit::NSEventModifierFlags::command;
using appkit::NSEventModifierFlags::control;
using appkit::NSEventType;

// Seconds a gate stays open; each begin() on an open gate restarts this full span.
constexpr double kGateSeconds = 3.0;
// Cap on held inputs per gate; once 64 are held, each further input is refused as queueFull
// instead of queued.
constexpr size_t kMostHeld = 64;
// isPageView() treats a responder as a page view only when its class name equals this string
// exactly.
constexpr const char* kPageViewClass = "RenderWidgetHostViewCocoa";

// Deadlines and key timestamps share the process clock here, in seconds.
double now() { return appkit::CACurrentMediaTime(); }

// Command held without Control, with an x, c, v or a key; lowercasing lets a Shift variant such as
// an uppercase "V" still match.
bool isEditKey(const appkit::NSEvent& event) {
  if (!(event.modifierFlags() & command) || (event.modifierFlags() & control)) return false;
  std::string key = velto::strings::lowerASCII(event.charactersIgnoringModifiers());
  return key == "x" || key == "c" || key == "v" || key == "a";
}

// Unlike isEditKey this also requires a key-down; refuse() uses it to decide whether dropped
// inputs include a paste.
bool isPasteKey(const appkit::NSEvent& event) {
  return event.type() == NSEventType::keyDown && (event.modifierFlags() & command) &&
         !(event.modifierFlags() & control) && velto::strings::lowerASCII(event.charactersIgnoringModifiers()) == "v";
}

// The first responder as a view inside `destination` (or it), else null.
appkit::ViewRef responderInside(const appkit::WindowRef& window, const appkit::ViewRef& destination) {
  if (!window || !destination) return nullptr;
  auto view = std::dynamic_pointer_cast<appkit::NSView>(window->firstResponder());
  if (!view) return nullptr;
  // The destination itself counts as inside.
  if (view != destination && !view->isDescendantOf(*destination)) return nullptr;
  return view;
}

// Counts a window as unfocused when nothing is first responder or the window itself is.
bool noFocus(const appkit::WindowRef& window) {
  auto first = window->firstResponder();
  return !first || first.get() == window.get();
}

// Notification objects arrive as untyped pointers, so each app window is matched by identity
// through the same runtime::Object cast that senderOf() uses.
appkit::WindowRef windowOf(const void* object) {
  if (!object) return nullptr;
  for (const auto& window : appkit::NSApplication::shared().windows())
    if (static_cast<const void*>(static_cast<const runtime::Object*>(window.get())) == object) return window;
  return nullptr;
}

// Uses the same cast as windowOf() so observers filtered by this sender compare against identical
// addresses.
const void* senderOf(const appkit::WindowRef& window) { return static_cast<const runtime::Object*>(window.get()); }

// Returned by reference so resetForTesting() can swap in a new instance; callbacks capture the
// pointer they were made with and do nothing once it no longer equals this.
FocusHandoff*& instance() {
  static FocusHandoff* handoff = new FocusHandoff();
  return handoff;
}

}  // namespace

void HandoffOutcomes::add(const std::string& outcome, int64_t count, const std::string& epoch) {
  std::lock_guard<std::mutex> hold(lock_);
  // Counts are grouped first by epoch and then by outcome name, so one call adds to exactly one
  // pair.
  counts_[epoch][outcome] += count;
}

// Swapping hands back every count and leaves the store empty in one locked step.
HandoffOutcomes::Counts HandoffOutcomes::take() {
  std::lock_guard<std::mutex> hold(lock_);
  Counts taken;
  taken.swap(counts_);
  return taken;
}

std::string HandoffOutcomes::current() const {
  std::lock_guard<std::mutex> hold(lock_);
  return current_;
}

// Changing the epoch also discards all counts not yet taken, whatever epoch they were recorded
// under.
void HandoffOutcomes::setCurrent(const std::string& epoch) {
  std::lock_guard<std::mutex> hold(lock_);
  current_ = epoch;
  counts_.clear();
}

const char* FocusHandoff::rawValue(Refusal reason) {
  switch (reason) {
    case Refusal::deadline: return "deadline";
    case Refusal::cancelled: return "cancelled";
    case Refusal::superseded: return "superseded";
    case Refusal::staleEpoch: return "stale_epoch";
    case Refusal::queueFull: return "queue_full";
    case Refusal::noOrigin: return "no_origin";
    case Refusal::lateAcknowledgement: return "late_acknowledgement";
    case Refusal::focusLost: return "focus_lost";
    case Refusal::mouseDown: return "mouse_down";
    case Refusal::windowLeft: return "window_left";
    case Refusal::noText: return "no_text";
    case Refusal::refused: return "refused";
  }
  // Reached only for a value outside the listed cases.
  return "refused";
}

FocusHandoff& FocusHandoff::shared() { return *instance(); }

bool FocusHandoff::isPageView(const std::shared_ptr<appkit::NSResponder>& responder) {
  return responder && responder->className() == kPageViewClass;
}

const std::set<std::string>& FocusHandoff::editActions() {
  static const std::set<std::string> actions{"cut:", "copy:", "paste:", "selectAll:", "pasteAndMatchStyle:"};
  return actions;
}

// Queues the work asynchronously on the main queue, so it runs after main-queue work already
// queued.
std::function<void(std::function<void()>)> FocusHandoff::defaultAfterPendingUI() {
  return [](std::function<void()> work) { dispatch::Queue::main().async(std::move(work)); };
}

// Returns the generation from the most recent begin() since the last take, or nullopt, and clears
// it.
std::optional<int64_t> FocusHandoff::takeBegun() {
  std::optional<int64_t> taken = shared().begun;
  shared().begun.reset();
  return taken;
}

// The event monitor is removed, but notification observers stay registered and go inert through
// their instance check.
void FocusHandoff::resetForTesting() {
  FocusHandoff* old = instance();
  if (old->monitor_) appkit::NSApplication::shared().removeMonitor(old->monitor_);
  // Observers registered by install() hold the old instance's address; they check it first.
  instance() = new FocusHandoff();
  PasteRefusal::resetForTesting();
}

// A set afterPendingUI replaces the default main-queue hop.
void FocusHandoff::runAfterPendingUI(std::function<void()> work) {
  if (afterPendingUI) {
    afterPendingUI(std::move(work));
  } else {
    defaultAfterPendingUI()(std::move(work));
  }
}

// --- key epochs and weak event maps ---

void FocusHandoff::KeyEpochs::becameKey(long windowNumber) {
  // The first key change only records the window. The same window becoming key again marks it
  // handed back; a different window gets its epoch bumped. For example, window 5 key then window 7
  // key sets epochs[7] to 1, so an edit key recorded against (7, 0) no longer matches.
  if (!lastKey) {
    handedBack.reset();
  } else if (*lastKey == windowNumber) {
    handedBack = windowNumber;
  } else {
    epochs[windowNumber] += 1;
    handedBack.reset();
  }
  lastKey = windowNumber;
}

int64_t FocusHandoff::KeyEpochs::of(long windowNumber) const {
  auto found = epochs.find(windowNumber);
  // A window never counted has epoch 0.
  return found == epochs.end() ? 0 : found->second;
}

template <typename T>
void FocusHandoff::WeakEventMap<T>::set(const EventRef& event, T value) {
  // Expired entries are pruned on each set; keys are raw addresses, so the stored weak reference
  // tells whether an address still names the same event.
  for (auto it = entries.begin(); it != entries.end();) it = it->second.first.expired() ? entries.erase(it) : std::next(it);
  entries[event.get()] = {event, std::move(value)};
}

template <typename T>
const T* FocusHandoff::WeakEventMap<T>::find(const EventRef& event) const {
  auto found = entries.find(event.get());
  // Comparing the locked event stops a newer event reusing a freed address from matching an old
  // entry.
  if (found == entries.end() || found->second.first.lock() != event) return nullptr;
  return &found->second.second;
}

// --- install ---

void FocusHandoff::install() {
  // PasteRefusal is installed on every call; only the monitor and observers are guarded against a
  // second install.
  PasteRefusal::install();
  if (monitor_) return;
  auto& app = appkit::NSApplication::shared();
  uint64_t mask = appkit::eventMask(NSEventType::leftMouseDown) | appkit::eventMask(NSEventType::rightMouseDown) |
                  appkit::eventMask(NSEventType::keyDown) | appkit::eventMask(NSEventType::keyUp);
  FocusHandoff* self = this;
  // Returning the event lets it through; returning null from monitor() swallows it.
  monitor_ = app.addLocalMonitorForEventsMatchingMask(mask, [self](const EventRef& event) -> EventRef {
    if (instance() != self) return event;
    return self->monitor(event);
  });
  auto& center = foundation::NotificationCenter::defaultCenter();
  center.addObserver(appkit::NSWindowDidBecomeKeyNotification, nullptr, [self](const foundation::Notification& note) {
    if (instance() != self) return;
    if (auto window = windowOf(note.object)) self->keyEpochs_.becameKey(window->windowNumber());
  });
  // Once the app or a window loses key status, pending key-up routes are forgotten so later
  // key-ups are no longer swallowed.
  for (const char* name : {appkit::NSApplicationDidResignActiveNotification, appkit::NSWindowDidResignKeyNotification})
    center.addObserver(name, nullptr, [self](const foundation::Notification&) {
      if (instance() == self) self->releases_.clear();
    });
  // Per-window close and typing records are dropped so a reused window number starts clean.
  center.addObserver(appkit::NSWindowWillCloseNotification, nullptr, [self](const foundation::Notification& note) {
    if (instance() != self) return;
    if (auto window = windowOf(note.object)) {
      self->closedAt_.erase(window->windowNumber());
      self->typedAfterGate_.erase(window->windowNumber());
    }
  });
}

// --- gates ---

FocusHandoff::GateRef FocusHandoff::gateOf(const appkit::NSWindow* window) const {
  auto found = gates_.find(window);
  return found == gates_.end() ? nullptr : found->second;
}

// Looking up a gate past its deadline times it out, ending it and refusing its held input, and
// reports no gate.
FocusHandoff::GateRef FocusHandoff::liveGate(const appkit::WindowRef& window) {
  GateRef gate = gateOf(window.get());
  return gate && expired(gate) ? nullptr : gate;
}

// Counts the timeout under the gate's epoch, then ends it with the source view restored when
// allowed.
void FocusHandoff::timeOut(const GateRef& gate) {
  outcomes.add("timedOut", 1, gate->epoch);
  end(gate, true, Refusal::deadline);
}

bool FocusHandoff::expired(const GateRef& gate) {
  // A deadline equal to now already counts as expired.
  if (gate->deadline > now()) return false;
  timeOut(gate);
  return true;
}

FocusHandoff::GateRef FocusHandoff::open(const appkit::WindowRef& window) {
  auto gate = std::make_shared<Gate>();
  gate->window = window;
  gates_[window.get()] = gate;
  setDeadline(gate, kGateSeconds);
  FocusHandoff* self = this;
  std::weak_ptr<Gate> weak = gate;
  const appkit::NSWindow* key = window.get();
  // Yields the gate only while the singleton is unchanged, the gate is alive and it is still the
  // one registered for this window, so stale callbacks do nothing.
  auto stillTheGate = [self, weak, key]() -> GateRef {
    if (instance() != self) return nullptr;
    GateRef g = weak.lock();
    if (!g || self->gateOf(key) != g) return nullptr;
    return g;
  };
  // Each first-responder change hops to the main queue, checks readiness, then waits for pending
  // UI before delivering, rechecking the gate at every step.
  gate->firstResponderWatch = window->observe("firstResponder", [self, stillTheGate] {
    dispatch::Queue::main().async([self, stillTheGate] {
      GateRef g = stillTheGate();
      if (!g || !self->ready(g)) return;
      self->runAfterPendingUI([self, stillTheGate] {
        if (GateRef again = stillTheGate()) self->deliverIfReady(again);
      });
    });
  });
  auto& center = foundation::NotificationCenter::defaultCenter();
  // This window resigning key or closing ends the gate without restoring focus, refusing held
  // input as windowLeft.
  for (const char* name : {appkit::NSWindowDidResignKeyNotification, appkit::NSWindowWillCloseNotification})
    gate->notificationWatches.push_back(center.addObserver(name, senderOf(window), [self, stillTheGate](const foundation::Notification&) {
      if (GateRef g = stillTheGate()) self->end(g, false, Refusal::windowLeft);
    }));
  return gate;
}

// Each call issues a fresh timer id and forgets the old one; a timer fires only if its id is still
// live. For example, begin() at t=0 arms timer 1 for t=3, a second begin() at t=2 arms timer 2 for
// t=5, and timer 1 then finds its id gone and returns.
void FocusHandoff::setDeadline(const GateRef& gate, double after) {
  gate->deadline = now() + after;
  liveTimers_.erase(gate->timer);
  uint64_t timer = ++nextTimer_;
  gate->timer = timer;
  liveTimers_.insert(timer);
  FocusHandoff* self = this;
  std::weak_ptr<Gate> weak = gate;
  // Seconds become nanoseconds, so 3.0 waits 3,000,000,000 ns.
  dispatch::Queue::main().after(std::chrono::nanoseconds(static_cast<int64_t>(after * 1e9)), [self, weak, timer] {
    if (instance() != self || !self->liveTimers_.erase(timer)) return;
    GateRef g = weak.lock();
    if (!g) return;
    auto window = g->window.lock();
    if (!window || self->gateOf(window.get()) != g) return;
    self->timeOut(g);
  });
}

// Only the newest generation can be ready: it must be claimed and the window's first responder
// must lie inside its destination; the result is its id.
std::optional<int64_t> FocusHandoff::ready(const GateRef& gate) const {
  auto window = gate->window.lock();
  if (!window || gate->generations.empty()) return std::nullopt;
  const Generation& last = gate->generations.back();
  if (!last.claimed) return std::nullopt;
  auto destination = last.destination.lock();
  if (!responderInside(window, destination)) return std::nullopt;
  return last.id;
}

// Requires the key window, a WindowManager record, and either a live gate or a page view as first
// responder; a page view with marked text blocks the handoff.
std::optional<int64_t> FocusHandoff::begin(const appkit::WindowRef& window) {
  if (!window || appkit::NSApplication::shared().keyWindow() != window) return std::nullopt;
  if (!WindowManager::shared().recordOf(window.get())) return std::nullopt;
  GateRef gate = liveGate(window);
  auto first = window->firstResponder();
  if (!gate && !isPageView(first)) return std::nullopt;
  if (isPageView(first) && first->responds(appkit::sel::hasMarkedText) && first->send(appkit::sel::hasMarkedText))
    return std::nullopt;
  // Beginning again over an open gate restarts its deadline and counts the earlier request as
  // superseded.
  if (gate) {
    setDeadline(gate, kGateSeconds);
    outcomes.add("superseded", 1, gate->epoch);
  } else {
    gate = open(window);
  }
  // The page view is remembered as the source and focus is cleared, so typed keys reach no view
  // while the gate holds them.
  if (isPageView(first)) {
    auto page = std::static_pointer_cast<appkit::NSView>(first);
    VeltoWebView::keepOutgoingFocusFrom(page);
    gate->resigned = page;
    window->makeFirstResponder(nullptr);
  }
  // Generation ids come from one counter across all windows, so gateHolding() can find a gate from
  // the id alone.
  ++generations_;
  // Input held for earlier generations is refused as superseded, and the gate's generation list is
  // replaced by one new unclaimed generation.
  drop(gate, Refusal::superseded, [](const Held&) { return true; });
  gate->epoch = outcomes.current();
  gate->generations = {Generation{generations_, {}, false, now()}};
  begun = generations_;
  return generations_;
}

void FocusHandoff::hold(Input input, double at, const GateRef& gate) {
  if (gate->held.size() >= kMostHeld) {
    refuse(Refusal::queueFull, {input}, std::nullopt);
    return;
  }
  std::optional<int64_t> generation;
  if (!gate->generations.empty()) generation = gate->generations.back().id;
  // upper_bound keeps the queue sorted by timestamp and puts equal timestamps after earlier
  // arrivals. For example, held at 1.0 and 2.0, an input at 1.5 lands between them.
  auto place = std::upper_bound(gate->held.begin(), gate->held.end(), at,
                                [](double t, const Held& held) { return t < held.at; });
  gate->held.insert(place, Held{std::move(input), generation, at});
}

EventRef FocusHandoff::monitor(const EventRef& event) {
  auto window = appkit::NSWindow::withNumber(event->windowNumber());
  // Events with no window number or no matching window pass through untouched.
  if (!event->windowNumber() || !window) return event;
  GateRef gate = gateOf(window.get());
  NSEventType type = event->type();
  if (type == NSEventType::leftMouseDown || type == NSEventType::rightMouseDown) {
    // A click ends the gate without restoring focus, but the click itself still goes through.
    if (gate) end(gate, false, Refusal::mouseDown);
    return event;
  }
  // Only key-ups whose key-down was held or routed are handled here; all others pass.
  if (type == NSEventType::keyUp) {
    auto found = releases_.find(event->keyCode());
    if (found == releases_.end()) return event;
    Release release = found->second;
    releases_.erase(found);
    if (gate) {
      // The key-up attaches to the newest held key-down of the same key without one and is
      // swallowed, to be replayed with it.
      for (auto it = gate->held.rbegin(); it != gate->held.rend(); ++it)
        if (it->input.isKey() && !it->input.up && it->input.key->keyCode() == event->keyCode()) {
          it->input.up = event;
          return nullptr;
        }
    }
    // Otherwise it goes to the view recorded at replay, and is swallowed either way.
    if (auto target = release.target.lock()) target->keyUp(event);
    return nullptr;
  }
  if (type != NSEventType::keyDown) return event;
  if (isEditKey(*event)) {
    // Each edit shortcut records its window number, that window's key epoch and a consent epoch,
    // checked later by refusesUnhandledKey().
    editKeys_.set(event, {window->windowNumber(), keyEpochs_.of(window->windowNumber())});
    editKeyConsent_.set(event, VeltoConsentStamp::begin().epoch());
  }
  bool commandHeld = (event->modifierFlags() & command) != 0;
  // Command shortcuts pass so menus can handle them through defers(); other key-downs are held
  // while the gate is open and has a generation.
  if (gate && !commandHeld) {
    if (gate->deadline > now() && !gate->generations.empty()) {
      releases_[event->keyCode()] = Release{};
      hold(Input::keyDown(event), event->timestamp(), gate);
      return nullptr;
    }
    // A gate past its deadline is timed out here and the key goes through.
    expired(gate);
  } else if (!gate && !commandHeld) {
    noteTyped(event, window);
  }
  // A fresh key-down that was not held drops any stale route for its key, so its key-up passes
  // normally.
  if (!event->isARepeat()) releases_.erase(event->keyCode());
  return event;
}

// Typing counts only within one second after a gate closed on this window; the latest timestamp is
// kept. For example, a gate closed at 10.0 records a key at 10.6 but ignores one at 11.0.
void FocusHandoff::noteTyped(const EventRef& event, const appkit::WindowRef& window) {
  auto closed = closedAt_.find(window->windowNumber());
  if (closed == closedAt_.end() || now() - closed->second >= 1.0) return;
  double& latest = typedAfterGate_[window->windowNumber()];
  latest = std::max(latest, event->timestamp());
}

// An unknown or expired gate, or a generation that is not the newest, makes the claim a no-op.
void FocusHandoff::claim(int64_t generation, const appkit::ViewRef& destination) {
  auto [gate, index] = gateHolding(generation);
  if (!gate || expired(gate)) return;
  if (gate->generations.back().id != generation) return;
  Generation& last = gate->generations.back();
  last.destination = destination;
  last.claimed = true;
  auto window = gate->window.lock();
  auto resigned = gate->resigned.lock();
  // Focus returns to the resigned page view only when the window is unfocused and that view is
  // visible, still in the window, and at or inside the destination.
  if (window && noFocus(window) && resigned && destination && resigned->window() == window &&
      (resigned == destination || resigned->isDescendantOf(*destination)) && !resigned->isHiddenOrHasHiddenAncestor())
    window->makeFirstResponder(resigned);
  // If already ready, delivery waits for pending UI; otherwise the first-responder watch triggers
  // it later.
  if (ready(gate)) {
    FocusHandoff* self = this;
    std::weak_ptr<Gate> weak = gate;
    runAfterPendingUI([self, weak] {
      if (instance() != self) return;
      if (GateRef g = weak.lock()) self->deliverIfReady(g);
    });
  }
}

// Linear search across every gate; also returns the generation's index for cancel().
std::pair<FocusHandoff::GateRef, size_t> FocusHandoff::gateHolding(int64_t generation) const {
  for (const auto& [window, gate] : gates_)
    for (size_t i = 0; i < gate->generations.size(); ++i)
      if (gate->generations[i].id == generation) return {gate, i};
  return {nullptr, 0};
}

void FocusHandoff::deliverIfReady(const GateRef& gate) {
  auto window = gate->window.lock();
  if (!window || gateOf(window.get()) != gate || expired(gate)) return;
  std::optional<int64_t> generation = ready(gate);
  if (!generation) return;
  // Copied by value so the generation's destination and start time outlive the gate being closed.
  const Generation ready = gate->generations.back();
  std::vector<Input> taken;
  // Only input held for the ready generation is replayed; anything else is refused as superseded.
  for (const Held& held : gate->held)
    if (held.generation == generation) taken.push_back(held.input);
  drop(gate, Refusal::superseded, [&](const Held& held) { return held.generation != generation; });
  gate->held.clear();
  close(gate);
  outcomes.add("delivered", 1, gate->epoch);
  double waited = now() - ready.began;
  // Time from begin() to delivery falls into one bucket; for example, 0.7 s counts as
  // pickup400To1000ms.
  outcomes.add(waited < 0.4 ? "pickupUnder400ms" : waited < 1.0 ? "pickup400To1000ms" : "pickupOver1s", 1, gate->epoch);
  if (auto destination = ready.destination.lock()) replay(std::move(taken), destination, window, gate->epoch);
}

void FocusHandoff::replay(std::vector<Input> inputs, const appkit::ViewRef& destination,
                          const appkit::WindowRef& window, const std::string& epoch) {
  // Recording typing first, after close() stamped the window, lets dropsLateAcknowledgement() see
  // replayed keys as typed after the gate.
  for (const Input& input : inputs)
    if (input.isKey()) noteTyped(input.key, window);
  auto& app = appkit::NSApplication::shared();
  size_t i = 0;
  for (; i < inputs.size(); ++i) {
    // Replay stops at the first input found after focus has left the destination; the rest is
    // refused as focusLost.
    appkit::ViewRef first = responderInside(window, destination);
    if (!first) break;
    const Input& input = inputs[i];
    if (input.isKey()) {
      // A key with an attached key-up sends it straight to the current first responder; otherwise
      // a pending route is pointed there for the real key-up.
      app.sendEvent(input.key);
      if (input.up) {
        if (auto now = std::dynamic_pointer_cast<appkit::NSView>(window->firstResponder())) now->keyUp(input.up);
      } else if (auto release = releases_.find(input.key->keyCode()); release != releases_.end()) {
        release->second.target = std::dynamic_pointer_cast<appkit::NSView>(window->firstResponder());
      }
      continue;
    }
    std::string action = input.action;
    // When the responder lacks pasteAndMatchStyle:, pasteAsPlainText: is sent instead.
    if (action == "pasteAndMatchStyle:" && !first->respondsToSelector(action)) action = "pasteAsPlainText:";
    bool handled = app.sendAction(action, first, nullptr);
    // An unhandled paste action on a text-editing responder is reported as refused; the
    // responder's class is added only to the first such report.
    if (!handled && PasteRefusal::pasteActions().count(input.action)) {
      auto key = app.keyWindow();
      auto responder = key ? key->firstResponder() : nullptr;
      if (MainMenu::editsText(responder)) {
        velto::Value::Object details{{"dropped", velto::Value(int64_t{1})}};
        if (!PasteRefusal::reportedResponder()) {
          PasteRefusal::reportedResponder() = true;
          details.set("responder", velto::Value(responder ? responder->className() : std::string("nil")));
        }
        PasteRefusal::report(Refusal::refused, details, VeltoConsentStamp(epoch));
      }
    }
  }
  if (i < inputs.size()) {
    outcomes.add("dropped", static_cast<int64_t>(inputs.size() - i), epoch);
    refuse(Refusal::focusLost, std::vector<Input>(inputs.begin() + static_cast<long>(i), inputs.end()), epoch);
  }
}

// Every held input is refused with the given reason before the gate closes; nothing more happens
// if the window still has focus.
void FocusHandoff::end(const GateRef& gate, bool restoring, Refusal reason) {
  drop(gate, reason, [](const Held&) { return true; });
  close(gate);
  auto window = gate->window.lock();
  if (!window || !noFocus(window)) return;
  auto resigned = gate->resigned.lock();
  // Focus goes back to the source view only when restoring is asked for, the gate still allows it,
  // and that view is visible in this window.
  if (restoring && gate->restoresSource && resigned && resigned->window() == window &&
      !resigned->isHiddenOrHasHiddenAncestor()) {
    window->makeFirstResponder(resigned);
    return;
  }
  FocusHandoff* self = this;
  std::weak_ptr<appkit::NSWindow> weak = window;
  // Otherwise, after pending UI, a visible page is focused if the window is still key, unfocused
  // and has no new gate.
  runAfterPendingUI([self, weak] {
    auto w = weak.lock();
    if (!w || instance() != self) return;
    if (appkit::NSApplication::shared().keyWindow() == w && noFocus(w) && !self->gateOf(w.get()))
      VeltoWebView::focusVisiblePageIn(w);
  });
}

void FocusHandoff::close(const GateRef& gate) {
  auto window = gate->window.lock();
  if (!window) return;
  // Stamping the close time and clearing typing starts the one-second window used by noteTyped().
  closedAt_[window->windowNumber()] = now();
  typedAfterGate_.erase(window->windowNumber());
  // The window's entry is removed only if it still names this gate, so a newer gate survives.
  if (gateOf(window.get()) == gate) gates_.erase(window.get());
  liveTimers_.erase(gate->timer);
  gate->firstResponderWatch.reset();
  for (uint64_t token : gate->notificationWatches) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  gate->notificationWatches.clear();
  if (auto resigned = gate->resigned.lock()) VeltoWebView::endOutgoingFocusFrom(resigned);
}

// Splits held input by the predicate; with nothing matched there is no count, no beep and no
// report.
void FocusHandoff::drop(const GateRef& gate, Refusal reason, const std::function<bool(const Held&)>& matches) {
  std::vector<Input> dropped;
  std::vector<Held> kept;
  for (Held& held : gate->held) {
    if (matches(held)) {
      dropped.push_back(std::move(held.input));
    } else {
      kept.push_back(std::move(held));
    }
  }
  if (dropped.empty()) return;
  gate->held = std::move(kept);
  outcomes.add("dropped", static_cast<int64_t>(dropped.size()), gate->epoch);
  refuse(reason, dropped, gate->epoch);
}

void FocusHandoff::refuse(Refusal reason, const std::vector<Input>& inputs, const std::optional<std::string>& epoch) {
  // Every call beeps; only input containing a paste key or paste action is also reported, with a
  // new consent stamp when no epoch is given.
  appkit::NSBeep();
  bool paste = std::any_of(inputs.begin(), inputs.end(), [](const Input& input) {
    return input.isKey() ? isPasteKey(*input.key) : PasteRefusal::pasteActions().count(input.action) > 0;
  });
  if (!paste) return;
  velto::Value::Object details{{"dropped", velto::Value(static_cast<int64_t>(inputs.size()))}};
  PasteRefusal::report(reason, details, epoch ? VeltoConsentStamp(*epoch) : VeltoConsentStamp::begin());
}

void FocusHandoff::cancel(int64_t generation, bool restoringSource) {
  auto [gate, index] = gateHolding(generation);
  if (!gate) return;
  // Declining to restore turns restoring off for the whole gate, not just this generation.
  if (!restoringSource) gate->restoresSource = false;
  drop(gate, Refusal::cancelled, [generation](const Held& held) { return held.generation == generation; });
  gate->generations.erase(gate->generations.begin() + static_cast<long>(index));
  // Once no generations remain or the deadline has passed, the gate ends with focus restored when
  // allowed.
  if (gate->generations.empty() || gate->deadline <= now()) end(gate, true, Refusal::deadline);
}

// True means the action was held or refused and the caller should not perform it now.
bool FocusHandoff::defers(const std::string& action) {
  auto& app = appkit::NSApplication::shared();
  appkit::WindowRef key = app.keyWindow();
  if (GateRef gate = key ? liveGate(key) : nullptr) {
    if (gate->generations.empty()) {
      end(gate, true, Refusal::deadline);
      return false;
    }
    // The action is timed by the acknowledged edit key, else the current event, but only a left
    // click or a Command key-down gives a timestamp.
    EventRef origin = acknowledged_.lock();
    if (!origin) origin = app.currentEvent();
    std::optional<double> at;
    if (origin) {
      NSEventType type = origin->type();
      if (type == NSEventType::leftMouseDown || type == NSEventType::leftMouseUp ||
          (type == NSEventType::keyDown && (origin->modifierFlags() & command)))
        at = origin->timestamp();
    }
    // With no such timestamp the action is refused if input is already held, since placing it at
    // now could reorder it; an empty queue takes now.
    if (!at) {
      if (!gate->held.empty()) {
        refuse(Refusal::noOrigin, {Input::editAction(action)}, std::nullopt);
        return true;
      }
      at = now();
    }
    hold(Input::editAction(action), *at, gate);
    return true;
  }
  return dropsLateAcknowledgement(action, key);
}

// Refuses when the acknowledged edit key predates both the window's last gate close and typing
// after that close. For example, key at 5.0, gate closed at 5.2, typed at 5.3 refuses.
bool FocusHandoff::dropsLateAcknowledgement(const std::string& action, const appkit::WindowRef& window) {
  EventRef acknowledged = acknowledged_.lock();
  if (!window || !acknowledged) return false;
  auto closed = closedAt_.find(window->windowNumber());
  auto typed = typedAfterGate_.find(window->windowNumber());
  if (closed == closedAt_.end() || closed->second <= acknowledged->timestamp()) return false;
  if (typed == typedAfterGate_.end() || typed->second <= acknowledged->timestamp()) return false;
  const std::string* consent = editKeyConsent_.find(acknowledged);
  refuse(Refusal::lateAcknowledgement, {Input::editAction(action)},
         consent ? std::optional<std::string>(*consent) : std::nullopt);
  return true;
}

bool FocusHandoff::gatesKeyWindow() const {
  auto key = appkit::NSApplication::shared().keyWindow();
  // A gate past its deadline still counts here, since no expiry check is made.
  return key && gateOf(key.get()) != nullptr;
}

bool FocusHandoff::refusesUnhandledKey(const EventRef& event, const appkit::WindowRef& window) {
  if (!event || !window) return false;
  // Only events recorded as edit keys at key-down are judged.
  const std::pair<long, int64_t>* recorded = editKeys_.find(event);
  if (!recorded) return false;
  long number = window->windowNumber();
  // The handback mark is consumed by the first check after it, whatever the outcome.
  bool handback = keyEpochs_.handedBack == number;
  if (handback) keyEpochs_.handedBack.reset();
  // Accepted only if window number and epoch match those at key-down and the window is key; the
  // event then becomes the acknowledged origin until the next main-queue turn, unless replaced.
  if (*recorded == std::make_pair(number, keyEpochs_.of(number)) && window->isKeyWindow()) {
    countEditKeyAck(handback ? "afterHandbackAccepted" : "accepted");
    acknowledged_ = event;
    FocusHandoff* self = this;
    std::weak_ptr<appkit::NSEvent> weak = event;
    dispatch::Queue::main().async([self, weak] {
      if (instance() != self) return;
      if (self->acknowledged_.lock() == weak.lock()) self->acknowledged_.reset();
    });
    return false;
  }
  countEditKeyAck(handback ? "afterHandbackRefused" : "refused");
  const std::string* consent = editKeyConsent_.find(event);
  refuse(Refusal::staleEpoch, {Input::keyDown(event)}, consent ? std::optional<std::string>(*consent) : std::nullopt);
  return true;
}

std::string FocusHandoff::summary(const appkit::WindowRef& window) const {
  std::ostringstream text;
  text << "key epoch " << (window ? keyEpochs_.of(window->windowNumber()) : 0);
  GateRef gate = window ? gateOf(window.get()) : nullptr;
  if (!gate) {
    text << ", no paste gate";
    return text.str();
  }
  // Milliseconds truncated toward zero: 1.2345 s left gives 1234, 0.0004 s gives 0 and reads as
  // expired 0 ms ago, -0.25 s gives expired 250 ms ago.
  auto left = static_cast<int64_t>(std::trunc((gate->deadline - now()) * 1000));
  text << ", paste gate ";
  if (left >= 1) {
    text << "open, " << left << " ms left";
  } else {
    text << "expired " << -left << " ms ago, not yet ended";
  }
  text << ", " << gate->generations.size() << " generations, " << gate->held.size() << " held";
  return text.str();
}

void FocusHandoff::countEditKeyAck(const std::string& name) {
  std::lock_guard<std::mutex> hold(ackLock_);
  // Guarded by its own lock, separate from HandoffOutcomes.
  editKeyAcks_[name] += 1;
}

// Swaps out every acknowledgement count and leaves none behind.
std::map<std::string, int64_t> FocusHandoff::takeEditKeyAcks() {
  std::lock_guard<std::mutex> hold(ackLock_);
  std::map<std::string, int64_t> taken;
  taken.swap(editKeyAcks_);
  return taken;
}
