/*
 * Implements the shared application object: its overridable behaviour (action routing, launching,
 * quitting, activation, hiding, event delivery) is registered as methods on its runtime class, and
 * the public wrappers in the header dispatch through them. run() queues finishLaunching on the
 * main queue and then spins the main run loop. Launching hands queued and command-line links to
 * the delegate between the will-finish and did-finish callbacks. Windows are kept as a strong list
 * of open windows, a weak front-to-back order and weak key and main pointers, which NSWindow
 * updates through the private calls. Posted events wait in a deque drained one per run-loop turn,
 * pass the local monitors and then go to key equivalents, the main menu or a window, with
 * currentEvent_ saved and restored around each stage.
 */
#include "platform/appkit/application.h"

#include <utility>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "base/json.h"
#include "base/utf8.h"
#include "platform/appkit/dock_tile.h"
#include "platform/appkit/panels.h"
#include "platform/desktop/color_scheme.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/process_info.h"
#include "platform/foundation/run_loop.h"

namespace appkit {

using runtime::Class;
using runtime::Object;

// Records a delivered event with its point in screen coordinates; deliver calls it once for each
// event, before the monitors for mouse events and after them otherwise.
void noteDeliveredEvent(const NSEvent& e, NSPoint onScreen);

namespace {
// Allocated with new and never freed, so the slot is not destroyed during static teardown;
// resetForTesting empties it instead.
std::shared_ptr<NSApplication>& sharedSlot() {
  static auto* slot = new std::shared_ptr<NSApplication>();
  return *slot;
}
// Downcasts without a check; the lambdas below rely on the receiver being an NSApplication, since
// they are registered on its class.
NSApplication& app(Object& o) { return static_cast<NSApplication&>(o); }
}  // namespace

// Linear search in stored order, so with a repeated keyword the first pair wins.
std::optional<uint32_t> NSAppleEventDescriptor::enumParameter(uint32_t keyword) const {
  for (const auto& [key, value] : enumParameters) {
    if (key == keyword) return value;
  }
  return std::nullopt;
}

// Built once, with NSResponder's class as superclass, so selectors not defined here resolve
// through the responder's methods.
Class& NSApplication::runtimeClass() {
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("NSApplication", &NSResponder::runtimeClass());
    defineMethods(c);
    return c;
  }();
  return cls;
}

void NSApplication::defineMethods(Class& c) {
  // Search order: an empty action finds nobody; an explicit target counts only if it answers the
  // selector; otherwise the key window's responder chain, the key window, its delegate, the
  // application and its delegate, first answer wins.
  c.method(sel::targetForAction, [](Object& o, const std::string& action, const runtime::Id& target,
                                     const runtime::Id&) -> runtime::Id {
    if (action.empty()) return nullptr;
    if (target) return target->respondsToSelector(action) ? target : nullptr;
    auto answers = [&](const runtime::Id& r) { return r && r->respondsToSelector(action); };
    NSApplication& self = app(o);
    if (auto key = self.keyWindow()) {
      // Follows nextResponder links from the first responder until one is null.
      for (std::shared_ptr<NSResponder> r = key->firstResponder(); r; r = r->nextResponder()) {
        if (answers(r)) return r;
      }
      if (answers(key)) return key;
      if (answers(key->delegate())) return key->delegate();
    }
    // shared_from_this needs the application to be owned by a shared_ptr, which sharedRef
    // provides.
    runtime::Id me = self.shared_from_this();
    if (answers(me)) return me;
    if (answers(self.delegate())) return self.delegate();
    return nullptr;
  });
  // The action is sent with the sender as its only argument; false means targetForAction found no
  // receiver.
  c.method(sel::sendAction, [](Object& o, const std::string& action, const runtime::Id& target, const runtime::Id& sender) {
    runtime::Id receiver = app(o).targetForAction(action, target, sender);
    if (!receiver) return false;
    receiver->send<void(const runtime::Id&)>(action, sender);
    return true;
  });
  // The flag makes a second call return at once, even when the method is sent again through the
  // runtime.
  c.method(sel::finishLaunching, [](Object& o) {
    auto& a = app(o);
    if (a.finishedLaunching_) return;
    a.finishedLaunching_ = true;
    // While will-finish runs, the launch Apple event given by a test is the current one.
    a.currentAppleEvent_ = a.launchAppleEvent_;
    NSNotification will = a.note(NSApplicationWillFinishLaunchingNotification);
    a.tellDelegate(sel::applicationWillFinishLaunching, will);
    foundation::NotificationCenter::defaultCenter().post(will);
    // Links that arrived before launching finished reach the delegate in between, those the
    // program was started with first.
    std::vector<std::string> launchLinks = linksOnCommandLine(foundation::ProcessInfo::processInfo().arguments());
    a.pendingURLs_.insert(a.pendingURLs_.begin(), launchLinks.begin(), launchLinks.end());
    if (!a.pendingURLs_.empty()) {
      // Moved into a local copy and cleared so the member is surely empty before the delegate
      // runs.
      auto urls = std::move(a.pendingURLs_);
      a.pendingURLs_.clear();
      // Only the last event stored by openURLs is current while the delegate hears the links;
      // afterwards the launch event is restored for did-finish.
      if (a.pendingURLEvent_) a.currentAppleEvent_ = std::exchange(a.pendingURLEvent_, std::nullopt);
      if (auto d = a.delegate(); d && d->responds(sel::applicationOpenURLs)) d->send(sel::applicationOpenURLs, urls);
      a.currentAppleEvent_ = a.launchAppleEvent_;
    }
    NSNotification did = a.note(NSApplicationDidFinishLaunchingNotification);
    a.tellDelegate(sel::applicationDidFinishLaunching, did);
    foundation::NotificationCenter::defaultCenter().post(did);
    // After did-finish there is no current Apple event.
    a.currentAppleEvent_.reset();
    // Accessory and prohibited policies stay inactive after launching.
    if (a.policy_ == NSApplicationActivationPolicy::regular) a.setActive(true);
  });
  // Ignored once terminated or while a later answer is awaited. With no delegate method the answer
  // is now; cancel changes nothing.
  c.method(sel::terminate, [](Object& o, const runtime::Id&) {
    auto& a = app(o);
    if (a.terminated_ || a.awaitingTerminateReply_) return;
    NSApplicationTerminateReply reply = NSApplicationTerminateReply::now;
    if (auto d = a.delegate(); d && d->responds(sel::applicationShouldTerminate)) {
      reply = d->send(sel::applicationShouldTerminate);
    }
    if (reply == NSApplicationTerminateReply::now) a.willTerminate();
    else if (reply == NSApplicationTerminateReply::later) a.awaitingTerminateReply_ = true;
  });
  c.method(sel::isActive, [](Object& o) { return app(o).active_; });
  c.method(sel::keyWindow, [](Object& o) -> WindowRef { return app(o).key_.lock(); });
  // The flag is ignored: activation is the same either way.
  c.method(sel::activateIgnoringOtherApps, [](Object& o, bool) { app(o).setActive(true); });
  c.method(sel::activate, [](Object& o) { app(o).setActive(true); });
  c.method(sel::deactivate, [](Object& o) { app(o).setActive(false); });
  // Hiding also resigns active; a second hide does nothing.
  c.method(sel::hide, [](Object& o, const runtime::Id&) {
    auto& a = app(o);
    if (a.hidden_) return;
    a.hidden_ = true;
    a.setActive(false);
    NSNotification n = a.note(NSApplicationDidHideNotification);
    a.tellDelegate(sel::applicationDidHide, n);
    foundation::NotificationCenter::defaultCenter().post(n);
  });
  c.method(sel::unhideWithoutActivation, [](Object& o) {
    auto& a = app(o);
    if (!a.hidden_) return;
    a.hidden_ = false;
    NSNotification n = a.note(NSApplicationDidUnhideNotification);
    a.tellDelegate(sel::applicationDidUnhide, n);
    foundation::NotificationCenter::defaultCenter().post(n);
  });
  // Activates even when the application was not hidden, because only the unhide step returns
  // early.
  c.method(sel::unhide, [](Object& o, const runtime::Id&) {
    app(o).unhideWithoutActivation();
    app(o).setActive(true);
  });
  // Always reports success; the policy is read only when launching finishes.
  c.method(sel::setActivationPolicy, [](Object& o, NSApplicationActivationPolicy policy) {
    app(o).policy_ = policy;
    return true;
  });
  // Overriding sendEvent: on the class intercepts events before the local monitors run.
  c.method(sel::sendEvent, [](Object& o, const EventRef& e) { app(o).deliver(e); });
}

NSApplication& NSApplication::shared() { return *sharedRef(); }

std::shared_ptr<NSApplication> NSApplication::sharedRef() {
  auto& slot = sharedSlot();
  if (!slot) slot = std::make_shared<NSApplication>();
  return slot;
}

namespace {
// Atomic, so NSBeep from any thread is counted.
std::atomic<int> gBeeps{0};
}  // namespace

void NSBeep() { ++gBeeps; }

namespace testing {
int beeps() { return gBeeps; }
}  // namespace testing

// Marks the old windows closed before dropping the application, so the next shared() call builds a
// fresh one with no windows or monitors.
void NSApplication::resetForTesting() {
  gBeeps = 0;
  auto& slot = sharedSlot();
  if (slot) {
    for (const auto& w : slot->windows_) w->closed_ = true;
  }
  slot.reset();
}

// Passing the registered class makes this instance dispatch through the methods defined above.
NSApplication::NSApplication() : NSResponder(runtimeClass()) {}

void NSApplication::setDelegate(const runtime::Id& delegate) { delegate_ = delegate; }

// Carries an empty value as user info; sender stays empty if the application is not owned by a
// shared_ptr.
NSNotification NSApplication::note(const char* name) {
  NSNotification n{name, static_cast<const runtime::Object*>(this), velto::Value()};
  n.sender = runtime::Id(weak_from_this().lock());
  return n;
}

// Silently skips a missing delegate or one that does not answer the selector.
void NSApplication::tellDelegate(const runtime::Selector<void(const NSNotification&)>& selector, const NSNotification& n) {
  if (auto d = delegate(); d && d->responds(selector)) d->send(selector, n);
}

void NSApplication::run() {
  dispatch::adoptMainThread();
  followDesktopAppearance();
  running_ = true;
  stopRequested_ = false;
  auto me = sharedRef();
  // Queued rather than called, so launching happens on the loop's first turn; the captured pointer
  // keeps the application alive until then.
  dispatch::Queue::main().async([me] { me->finishLaunching(); });
  // Re-enters the run loop whenever it returns without terminate or stop having set a flag.
  while (!terminated_ && !stopRequested_) {
    foundation::RunLoop::main().run();
  }
  running_ = false;
}

// Observers hear only changes of the effective appearance. Example: system Aqua, own appearance
// empty, then set to Aqua: effective is Aqua before and after, so nothing is sent.
void NSApplication::setAppearance(const std::string& name) {
  std::string before = effectiveAppearance();
  appearance_ = name;
  if (effectiveAppearance() != before) didChangeValue("effectiveAppearance");
}

std::string NSApplication::effectiveAppearance() const { return appearance_.empty() ? systemAppearance_ : appearance_; }

void NSApplication::setSystemAppearance(const std::string& name) {
  std::string before = effectiveAppearance();
  systemAppearance_ = name;
  if (effectiveAppearance() != before) didChangeValue("effectiveAppearance");
}

// The static flag subscribes once per process; the watcher calls shared() on each change, so it
// reaches whichever application exists then.
void NSApplication::followDesktopAppearance() {
  static bool following = false;
  if (following) return;
  following = true;
  auto nameOf = [](desktop::ColorScheme scheme) {
    return scheme == desktop::ColorScheme::preferDark ? NSAppearanceNameDarkAqua : NSAppearanceNameAqua;
  };
  if (auto scheme = desktop::colorScheme()) setSystemAppearance(nameOf(*scheme));
  desktop::watchColorScheme([nameOf](desktop::ColorScheme scheme) { shared().setSystemAppearance(nameOf(scheme)); });
}

// Setting the flag first makes run() leave its outer loop once the run loop returns.
void NSApplication::stop(const runtime::Id&) {
  stopRequested_ = true;
  foundation::RunLoop::main().stop();
}

// A reply with no question pending is ignored; false only ends the wait.
void NSApplication::replyToApplicationShouldTerminate(bool shouldTerminate) {
  if (!awaitingTerminateReply_) return;
  awaitingTerminateReply_ = false;
  if (shouldTerminate) willTerminate();
}

// The delegate and observers hear will-terminate before terminated_ is set.
void NSApplication::willTerminate() {
  NSNotification n = note(NSApplicationWillTerminateNotification);
  tellDelegate(sel::applicationWillTerminate, n);
  foundation::NotificationCenter::defaultCenter().post(n);
  terminated_ = true;
  // The platform ends the process here; the stand-in ends the run so that the program's entry
  // returns and leaves through exit (running the exit handlers the delegate registered).
  if (running_) foundation::RunLoop::main().stop();
}

// Before launching, links are appended to the pending list; afterwards they are delivered on a
// later run-loop turn, copied into the block with the application.
void NSApplication::openURLs(const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  if (!finishedLaunching_) {
    pendingURLs_.insert(pendingURLs_.end(), urls.begin(), urls.end());
    return;
  }
  auto me = sharedRef();
  foundation::RunLoop::main().postEvent([me, urls] {
    if (auto d = me->delegate(); d && d->responds(sel::applicationOpenURLs)) d->send(sel::applicationOpenURLs, urls);
  });
}

// Each event that arrives before launching replaces the stored one. After launching, the event is
// current only while the delegate hears these links, and the previous one is restored.
void NSApplication::openURLs(const std::vector<std::string>& urls, const NSAppleEventDescriptor& event) {
  if (urls.empty()) return;
  if (!finishedLaunching_) {
    pendingURLs_.insert(pendingURLs_.end(), urls.begin(), urls.end());
    pendingURLEvent_ = event;
    return;
  }
  auto me = sharedRef();
  foundation::RunLoop::main().postEvent([me, urls, event] {
    auto previous = std::exchange(me->currentAppleEvent_, event);
    if (auto d = me->delegate(); d && d->responds(sel::applicationOpenURLs)) d->send(sel::applicationOpenURLs, urls);
    me->currentAppleEvent_ = previous;
  });
}

std::vector<std::string> NSApplication::linksOnCommandLine(const std::vector<std::string>& arguments) {
  std::vector<std::string> links;
  bool onlyLinks = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty()) continue;
    if (!onlyLinks && argument == "--") {
      onlyLinks = true;
      continue;
    }
    // A dash followed by a non-letter, or a lone dash, is skipped without taking the next
    // argument.
    if (!onlyLinks && argument[0] == '-') {
      bool systemOption = argument.size() >= 2 && std::isalpha(static_cast<unsigned char>(argument[1])) &&
                          argument.rfind("-psn_", 0) != 0;
      if (systemOption && i + 1 < arguments.size()) ++i;  // its value goes with it
      continue;
    }
    // Links reach the UI as JSON text, which holds only UTF-8: a link that can't be written so is
    // dropped alone rather than spoiling the batch it arrives in.
    if (!velto::utf8::isValid(argument)) continue;
    links.push_back(argument);
  }
  return links;
}

// Visibility is judged from the ordered, visible windows; the delegate may decline. Activation
// happens whatever the answer.
bool NSApplication::reopen() {
  bool hasVisible = !orderedWindows().empty();
  bool handle = true;
  if (auto d = delegate(); d && d->responds(sel::applicationShouldHandleReopen)) {
    handle = d->send(sel::applicationShouldHandleReopen, hasVisible);
  }
  if (handle && !hasVisible) {
    // The platform brings back a miniaturised window when there is one.
    for (const auto& w : windows_) {
      if (w->isMiniaturized()) {
        w->deminiaturize(nullptr);
        break;
      }
    }
  }
  setActive(true);
  return handle;
}

MenuRef NSApplication::dockMenu() {
  if (auto d = delegate(); d && d->responds(sel::applicationDockMenu)) return d->send(sel::applicationDockMenu);
  return nullptr;
}

// Created lazily; every later call returns the same tile.
std::shared_ptr<NSDockTile> NSApplication::dockTile() {
  if (!dockTile_) dockTile_ = std::make_shared<NSDockTile>();
  return dockTile_;
}

// Does nothing when already in the requested state; will-callbacks see the old value of active_,
// did-callbacks the new.
void NSApplication::setActive(bool active) {
  if (active_ == active) return;
  NSNotification will = note(active ? NSApplicationWillBecomeActiveNotification : NSApplicationWillResignActiveNotification);
  tellDelegate(active ? sel::applicationWillBecomeActive : sel::applicationWillResignActive, will);
  foundation::NotificationCenter::defaultCenter().post(will);
  active_ = active;
  NSNotification did = note(active ? NSApplicationDidBecomeActiveNotification : NSApplicationDidResignActiveNotification);
  tellDelegate(active ? sel::applicationDidBecomeActive : sel::applicationDidResignActive, did);
  foundation::NotificationCenter::defaultCenter().post(did);
}

std::vector<WindowRef> NSApplication::windows() const { return windows_; }

// Skips windows that have gone away or are not visible, keeping front-to-back order.
std::vector<WindowRef> NSApplication::orderedWindows() const {
  std::vector<WindowRef> list;
  for (const auto& w : order_) {
    if (auto l = w.lock(); l && l->isVisible()) list.push_back(l);
  }
  return list;
}

WindowRef NSApplication::mainWindow() const { return main_.lock(); }

// Registering a window twice keeps one entry.
void NSApplication::registerWindow(const WindowRef& window) {
  if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) windows_.push_back(window);
}

// Also prunes expired order entries. The last window closing asks the delegate only after
// launching, and terminate is queued on the main queue, so it runs after this call returns.
void NSApplication::unregisterWindow(const NSWindow* window) {
  std::erase_if(order_, [&](const auto& w) { return w.lock().get() == window || w.expired(); });
  std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
  if (windows_.empty() && finishedLaunching_) {
    if (auto d = delegate(); d && d->responds(sel::applicationShouldTerminateAfterLastWindowClosed) &&
                             d->send(sel::applicationShouldTerminateAfterLastWindowClosed)) {
      auto me = sharedRef();
      dispatch::Queue::main().async([me] { me->terminate(nullptr); });
    }
  }
}

// Example: order levels [3, 0, 0]; raising a level-0 window inserts it before the first entry at
// level 0 or lower, giving [3, new, 0, 0].
void NSApplication::raise(const WindowRef& window) {
  std::erase_if(order_, [&](const auto& w) { return w.lock() == window || w.expired(); });
  // Front of the windows of its level: after every window of a higher level.
  long level = window->level();
  auto at = std::find_if(order_.begin(), order_.end(), [&](const auto& w) {
    auto l = w.lock();
    return l && l->level() <= level;
  });
  order_.insert(at, window);
}

// Inserts before the first lower level, so behind its peers: levels [3, 0, -1] and a level-0
// window give [3, 0, new, -1]; with no lower level it goes last.
void NSApplication::lower(const WindowRef& window) {
  std::erase_if(order_, [&](const auto& w) { return w.lock() == window || w.expired(); });
  long level = window->level();
  auto at = std::find_if(order_.begin(), order_.end(), [&](const auto& w) {
    auto l = w.lock();
    return l && l->level() < level;
  });
  order_.insert(at, window);
}

// key_ is updated before either notification, so both handlers see the new key window.
void NSApplication::windowBecameKey(const WindowRef& window) {
  auto old = key_.lock();
  if (old == window) return;
  key_ = window;
  if (old) old->notify(NSWindowDidResignKeyNotification, sel::windowDidResignKey);
  window->notify(NSWindowDidBecomeKeyNotification, sel::windowDidBecomeKey);
}

void NSApplication::windowBecameMain(const WindowRef& window) {
  auto old = main_.lock();
  if (old == window) return;
  main_ = window;
  if (old) old->notify(NSWindowDidResignMainNotification, sel::windowDidResignMain);
  window->notify(NSWindowDidBecomeMainNotification, sel::windowDidBecomeMain);
}

// Key and main are cleared before the resign notification, then handed to the frontmost visible
// window other than this one that can take them.
void NSApplication::windowLeaving(const NSWindow* window) {
  std::erase_if(order_, [&](const auto& w) { return w.lock().get() == window || w.expired(); });
  auto findNext = [&](auto canBecome) -> WindowRef {
    for (const auto& w : orderedWindows()) {
      if (w.get() != window && canBecome(w)) return w;
    }
    return nullptr;
  };
  if (key_.lock().get() == window) {
    auto leaving = key_.lock();
    key_.reset();
    leaving->notify(NSWindowDidResignKeyNotification, sel::windowDidResignKey);
    if (auto next = findNext([](const WindowRef& w) { return w->canBecomeKeyWindow(); })) next->makeKeyWindow();
  }
  if (main_.lock().get() == window) {
    auto leaving = main_.lock();
    main_.reset();
    leaving->notify(NSWindowDidResignMainNotification, sel::windowDidResignMain);
    if (auto next = findNext([](const WindowRef& w) { return w->canBecomeMainWindow(); })) next->makeMainWindow();
  }
}

// Null is ignored. Example: post A, then B with atStart: the queue is [B, A] and the first turn
// delivers B.
void NSApplication::postEvent(const EventRef& event, bool atStart) {
  if (!event) return;
  if (atStart)
    queued_.push_front(event);
  else
    queued_.push_back(event);
  // Each posting delivers the queue's front in its turn; an event taken out meanwhile leaves a
  // turn with nothing to deliver.
  auto me = sharedRef();
  foundation::RunLoop::main().postEvent([me] {
    if (me->queued_.empty()) return;
    EventRef next = me->queued_.front();
    me->queued_.pop_front();
    me->sendEvent(next);
  });
}

// Matches when the event type's mask bit meets the given mask; later events stay queued in their
// order.
EventRef NSApplication::nextEventMatchingMask(uint64_t mask) {
  auto it = std::find_if(queued_.begin(), queued_.end(), [&](const EventRef& e) { return (eventMask(e->type()) & mask) != 0; });
  if (it == queued_.end()) return nullptr;
  EventRef event = *it;
  queued_.erase(it);
  // The event taken from the queue is the one being handled, as when the run loop takes it.
  currentEvent_ = event;
  return event;
}

// Local and global monitors share one counter starting at 1, so a handle names one monitor and
// removeMonitor can search both lists.
uint64_t NSApplication::addLocalMonitorForEventsMatchingMask(uint64_t mask, Monitor handler) {
  uint64_t handle = nextMonitor_++;
  monitors_.push_back(MonitorEntry{handle, mask, std::move(handler)});
  return handle;
}

void NSApplication::removeMonitor(uint64_t handle) {
  std::erase_if(monitors_, [&](const auto& m) { return m.handle == handle; });
  std::erase_if(globalMonitors_, [&](const auto& m) { return m.handle == handle; });
}

uint64_t NSApplication::addGlobalMonitorForEventsMatchingMask(uint64_t mask, GlobalMonitor handler) {
  uint64_t handle = nextMonitor_++;
  globalMonitors_.push_back(GlobalMonitorEntry{handle, mask, std::move(handler)});
  return handle;
}

void NSApplication::deliverToGlobalMonitors(const EventRef& event) {
  if (!event) return;
  // Iterates over a copy so a handler may add or remove monitors during delivery.
  auto monitors = globalMonitors_;
  for (const auto& m : monitors) {
    if (m.mask & eventMask(event->type())) m.handler(event);
  }
}

void NSApplication::deliver(const EventRef& original) {
  if (!original) return;
  EventRef event = original;
  // A window is found by the event's number, else the key window for key events; without a window
  // the point stays in the event's own coordinates.
  auto screenPoint = [this](const EventRef& e) {
    WindowRef w = e->windowNumber() ? NSWindow::withNumber(e->windowNumber()) : nullptr;
    if (!w && e->isKeyEvent()) w = keyWindow();
    return std::make_pair(w, w ? w->convertPointToScreen(e->locationInWindow()) : e->locationInWindow());
  };
  // The window server has moved the pointer and pressed the buttons before the app sees the
  // event, so its monitors read the new position and buttons.
  if (event->isMouseEvent()) noteDeliveredEvent(*event, screenPoint(event).second);
  // Copied for the same reason as the global list: handlers may change monitors mid-delivery.
  auto monitors = monitors_;
  // Local monitors run inside the event's delivery: it is already the current event.
  EventRef beforeMonitors = currentEvent_;
  currentEvent_ = event;
  for (const auto& m : monitors) {
    if (!(m.mask & eventMask(event->type()))) continue;
    // A monitor may replace the event; later monitors and delivery see the replacement.
    event = m.handler(event);
    if (!event) {
      currentEvent_ = beforeMonitors;
      return;  // swallowed
    }
  }
  currentEvent_ = beforeMonitors;
  auto [window, onScreen] = screenPoint(event);
  // A mouse event that no monitor replaced was already noted above, so it is not noted twice.
  if (!original->isMouseEvent() || event != original) noteDeliveredEvent(*event, onScreen);
  EventRef previous = currentEvent_;
  currentEvent_ = event;
  // Key-downs with command, control or function try the content view's key equivalents, then the
  // main menu, and reach the window only if neither handled them; plain key-downs go straight to
  // the window.
  if (event->type() == NSEventType::keyDown) {
    bool commandish = event->modifierFlags() & (NSEventModifierFlags::command | NSEventModifierFlags::control |
                                                NSEventModifierFlags::function);
    bool handled = false;
    if (commandish && window && window->contentView()) handled = window->contentView()->performKeyEquivalent(event);
    if (!handled && commandish && mainMenu_) handled = mainMenu_->performKeyEquivalent(event);
    if (!handled && window) window->sendEvent(event);
  } else if (event->type() == NSEventType::appKitDefined) {
    // Activation arrives as an event, so it is the current event while the app becomes active.
    if (event->subtype() == NSEventSubtypeApplicationActivated) setActive(true);
    if (event->subtype() == NSEventSubtypeApplicationDeactivated) setActive(false);
  } else if (window) {
    window->sendEvent(event);
  }
  currentEvent_ = previous;
}

}  // namespace appkit

namespace appkit {
namespace {
// AppKit's classes exist from the start, so that a lookup by name finds them before any
// instance is made.
[[maybe_unused]] const bool kClassesRegistered = [] {
  // Each call creates and registers its class on first use; NSApplication's call also creates
  // NSResponder's class as its superclass.
  NSApplication::runtimeClass();
  NSWindow::runtimeClass();
  NSView::runtimeClass();
  NSMenu::runtimeClass();
  NSMenuItem::runtimeClass();
  NSEvent::runtimeClass();
  NSScreen::runtimeClass();
  CALayer::runtimeClass();
  NSOpenPanel::runtimeClass();
  NSAlert::runtimeClass();
  return true;
}();
}  // namespace
}  // namespace appkit
