/*
 * Implements the "VeltoFocus" module and the token store of saved key responders. definition binds
 * each method the UI calls to the shared handoff, the saved responders, press tracking or the view
 * layer's counters. On creation the module installs the handoff on the main thread, watches for
 * unclaimed Escape and points the handoff's afterPendingUI at a hop through the UI's JavaScript
 * thread. When its lifetime ends it removes its event monitors and puts the default hook back if
 * it had installed it. The capture methods swap local key monitors that report on the app channel.
 */
#include "shell/focus/focus_module.h"

#include <cmath>

#include "base/strings.h"
#include "host/velto_events.h"
#include "pages/input_source_keys.h"
#include "platform/appkit/application.h"
#include "platform/appkit/text_field.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/app_context.h"
#include "platform/modules/ui_manager.h"
#include "platform/modules/view.h"
#include "platform/runtime/class.h"
#include "shell/declarations.h"
#include "shell/focus/focus_handoff.h"
#include "shell/menus/main_menu.h"
#include "shell/module_lifetime.h"
#include "shell/shell_events.h"
#include "shell/views/press_release.h"
#include "shell/windows/window_manager.h"

namespace {

using appkit::EventRef;
using appkit::NSEventType;
namespace Flags = appkit::NSEventModifierFlags;

// The code below also maps key code 123 to "previous" and 124 to "next" in the switcher.
constexpr uint16_t kEscape = 53;
// Escape counts as plain only when none of these four modifiers is held.
constexpr uint64_t kShiftControlOptionCommand = Flags::shift | Flags::control | Flags::option | Flags::command;

// The instance whose queue hop stands in the handoff's wait for pending UI updates.
const FocusModule* gPendingUIOwner = nullptr;

void sendAppEvent(velto::Value::Object payload) { ShellEvents::send(ShellEvents::Channel::app, payload); }

// The view layer's hover counts, each number as an integer; empty without the hook.
std::map<std::string, std::map<std::string, int64_t>> hoverCounts() {
  // Any malformed shape returns an empty map, dropping counts already gathered rather than passing
  // a partial set on.
  std::map<std::string, std::map<std::string, int64_t>> counts;
  runtime::Class* cls = runtime::Class::named("RCTView");
  static constexpr runtime::Selector<velto::Value()> take{"velto_takeHoverCounts"};
  // Empty when the view class or its hook is absent.
  if (!cls || !cls->classObject().responds(take)) return counts;
  velto::Value taken = cls->classObject().send(take);
  if (!taken.isObject()) return {};
  for (const auto& [epoch, names] : taken.asObject()) {
    if (!names.isObject()) return {};
    for (const auto& [name, count] : names.asObject()) {
      if (!count.isNumber()) return {};
      // Numbers are truncated toward zero, so 2.7 becomes 2.
      counts[epoch][name] = static_cast<int64_t>(count.asDouble());
    }
  }
  return counts;
}

// Lowercased so Shift-W still matches "w".
std::string lowerKey(const appkit::NSEvent& event) { return velto::strings::lowerASCII(event.charactersIgnoringModifiers()); }

}  // namespace

// --- saved key responders ---

SavedKeyResponders& SavedKeyResponders::shared() {
  // Allocated once and never deleted, so it is never destroyed at exit.
  static auto* responders = new SavedKeyResponders();
  return *responders;
}

int64_t SavedKeyResponders::save(const appkit::WindowRef& window) {
  // Each save prunes entries whose window or responder is gone; their tokens then just fail to
  // restore.
  for (auto it = saved_.begin(); it != saved_.end();)
    it = it->second.window.expired() || it->second.responder.expired() ? saved_.erase(it) : std::next(it);
  // Tokens start at 1, so 0 always means nothing was saved.
  if (!window) return 0;
  auto first = window->firstResponder();
  auto editor = std::dynamic_pointer_cast<appkit::NSTextView>(first);
  appkit::ViewRef owner;
  // For a field editor the saved view is its delegate, the text field it edits, rather than the
  // editor itself.
  if (editor && editor->isFieldEditor) owner = std::dynamic_pointer_cast<appkit::NSView>(editor->delegate());
  if (!owner) owner = std::dynamic_pointer_cast<appkit::NSView>(first);
  if (!owner) return 0;
  // Tokens only grow and are never reused.
  ++next_;
  Saved entry{window, owner, std::nullopt};
  if (editor && editor->isFieldEditor) entry.selection = editor->selectedRange();
  saved_[next_] = entry;
  return next_;
}

bool SavedKeyResponders::restore(int64_t token) {
  auto found = saved_.find(token);
  if (found == saved_.end()) return false;
  // The entry is removed before any check, so a token is single-use even when restoring fails.
  Saved entry = found->second;
  saved_.erase(found);
  auto window = entry.window.lock();
  auto responder = entry.responder.lock();
  // Refused when the responder is now in another window, is hidden or no longer accepts focus.
  if (!window || !responder || responder->window() != window || responder->isHiddenOrHasHiddenAncestor() ||
      !responder->acceptsFirstResponder())
    return false;
  if (!window->makeFirstResponder(responder)) return false;
  // The field being edited again lends its editor; its selection comes back when the text still
  // reaches that far.
  auto field = std::dynamic_pointer_cast<appkit::NSTextField>(responder);
  auto editor = field ? field->currentEditor() : nullptr;
  if (entry.selection && editor) {
    // For example, a saved selection {2, 3} needs at least 5 characters; a 3-character text keeps
    // whatever selection focusing gave it.
    if (editor->string().size() >= entry.selection->location + entry.selection->length)
      editor->setSelectedRange(*entry.selection);
  }
  return true;
}

void SavedKeyResponders::discard(int64_t token) { saved_.erase(token); }

// --- the module ---

FocusModule::FocusModule() : lifetime_(ModuleLifetime::make()) {}
FocusModule::~FocusModule() = default;

modules::ModuleDefinition FocusModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::FocusNative(), d);
  d.onCreate([this] { created(); });
  // Ending the lifetime runs the teardown callback registered in created.
  d.onDestroy([this] { lifetime_->end(); });
  std::weak_ptr<modules::Module> weak = weak_from_this();
  // A weak handle keeps the closures from holding the module alive; once it is gone those methods
  // do nothing, and switcherPointerMoved answers true.
  auto self = [weak] { return std::static_pointer_cast<FocusModule>(weak.lock()); };
  declared.implement("pressesWithoutRelease", [] { return views::PressRelease::pressesWithoutRelease(); })
      .implement("takeFocusHandoffCounts", [] { return FocusHandoff::shared().outcomes.take(); })
      .implement("setConsentEpoch",
                 [](std::string epoch) {
                   // A new epoch reaches the events, the handoff counts (which empties them), the
                   // view layer when it has the hook, and clears the remembered presses.
                   VeltoEvents::setConsentEpoch(epoch);
                   FocusHandoff::shared().outcomes.setCurrent(epoch);
                   static constexpr runtime::Selector<void(const std::string&)> setEpoch{"velto_setConsentEpoch:"};
                   if (runtime::Class* cls = runtime::Class::named("RCTView"); cls && cls->classObject().responds(setEpoch))
                     cls->classObject().send(setEpoch, epoch);
                   views::PressRelease::forgetPresses();
                 })
      .implement("pressRepeated",
                 []() -> std::optional<velto::Value::Object> { return views::PressRelease::pressRepeated(); })
      .implement("takeEditKeyAcks", [] { return FocusHandoff::shared().takeEditKeyAcks(); })
      .implement("takeInputSourceKeys", [] { return pages::InputSourceKeys::takeWebKitTabKeys(); })
      .implement("cancelFocusMove",
                 [](int64_t generation, bool restoring) { FocusHandoff::shared().cancel(generation, restoring); })
      .implement("claimFocus",
                 [self](int64_t generation, int64_t tag) {
                   if (auto me = self()) me->claimFocus(generation, tag);
                 })
      .implement("saveKeyResponder",
                 [](std::string id) { return SavedKeyResponders::shared().save(WindowManager::shared().window(id)); })
      .implement("restoreKeyResponder", [](int64_t token) { return SavedKeyResponders::shared().restore(token); })
      .implement("discardKeyResponder", [](int64_t token) { SavedKeyResponders::shared().discard(token); })
      .implement("setSwitcherCapture",
                 [self](bool on) {
                   if (auto me = self()) me->setSwitcherCapture(on);
                 })
      .implement("setDragEscapeCapture",
                 [self](bool on) {
                   if (auto me = self()) me->setDragEscapeCapture(on);
                 })
      .implement("takeHoverCounts", [] { return hoverCounts(); })
      .implement("switcherPointerMoved", [self] {
        auto me = self();
        return me ? me->switcherPointerMoved() : true;
      });
  declared.finish();
  return d;
}

void FocusModule::created() {
  // Needs the module to be owned by a shared_ptr.
  auto self = std::static_pointer_cast<FocusModule>(shared_from_this());
  std::weak_ptr<FocusModule> weak = self;
  // The end callback restores the default hook only when this instance installed the current one,
  // so a newer module's hook is left alone.
  lifetime_->begin(*this, [weak, raw = self.get()] {
    if (auto me = weak.lock()) me->teardown();
    if (gPendingUIOwner == raw) {
      gPendingUIOwner = nullptr;
      FocusHandoff::shared().afterPendingUI = FocusHandoff::defaultAfterPendingUI();
    }
  });
  // Runs later on the main thread, by which time the module may be gone.
  lifetime_->onMain([weak] {
    auto me = weak.lock();
    if (!me) return;
    FocusHandoff::shared().install();
    me->watchUnclaimedEscape();
    std::weak_ptr<modules::AppContext> context = me->appContext();
    if (auto c = context.lock(); c && c->uiManager()) {
      // Work queued behind the UI's JavaScript thread, then back on the main queue, runs after
      // every view update the UI queued before it.
      FocusHandoff::shared().afterPendingUI = [context](std::function<void()> work) {
        auto c = context.lock();
        if (!c || !c->isValid()) {
          dispatch::Queue::main().async(std::move(work));
          return;
        }
        c->executeOnJavaScriptThread([work] { dispatch::Queue::main().async(work); });
      };
      // Recorded only when the hook was installed, so the end callback knows whether to undo it.
      gPendingUIOwner = me.get();
    }
  });
}

void FocusModule::teardown() {
  auto& app = appkit::NSApplication::shared();
  // Zero marks a monitor that is not installed.
  for (uint64_t* monitor : {&switcherMonitor_, &dragEscapeMonitor_, &unclaimedEscapeMonitor_}) {
    if (*monitor) app.removeMonitor(*monitor);
    *monitor = 0;
  }
}

void FocusModule::claimFocus(int64_t generation, int64_t tag) {
  auto context = appContext();
  if (!context) return;
  // An unknown tag or a missing context drops the claim, leaving the handoff to end by its own
  // means.
  if (appkit::ViewRef view = context->viewForTag(tag)) FocusHandoff::shared().claim(generation, view);
}

void FocusModule::setSwitcherCapture(bool on) {
  // Holding the lifetime lock orders this against the module's end; after the end nothing new is
  // installed.
  std::lock_guard<std::recursive_mutex> guard(lifetime_->lock());
  if (!lifetime_->isAlive()) return;
  auto& app = appkit::NSApplication::shared();
  // Any earlier monitor is replaced, so turning the capture on twice never stacks monitors.
  if (switcherMonitor_) app.removeMonitor(switcherMonitor_);
  switcherMonitor_ = 0;
  {
    std::lock_guard<std::mutex> pointer(switcherPointer_.lock);
    // The origin is taken at start; with the capture off there is none, and switcherPointerMoved
    // answers true.
    switcherPointer_.origin = on ? std::optional<appkit::NSPoint>(appkit::NSEvent::mouseLocation()) : std::nullopt;
    switcherPointer_.hasMoved = false;
  }
  if (!on) return;
  uint64_t mask = appkit::eventMask(NSEventType::leftMouseUp) | appkit::eventMask(NSEventType::rightMouseUp) |
                  appkit::eventMask(NSEventType::otherMouseUp) | appkit::eventMask(NSEventType::keyDown);
  // Mouse-ups are reported and pass on; switcher keys pass on to the menu; every other key is
  // swallowed, and only the named keys are reported.
  switcherMonitor_ = app.addLocalMonitorForEventsMatchingMask(mask, [](const EventRef& event) -> EventRef {
    if (event->type() != NSEventType::keyDown) {
      sendAppEvent({{"type", velto::Value("switcherMouseUp")}});
      return event;
    }
    if (MainMenu::isSwitcherKey(*event)) return event;
    const char* key = nullptr;
    if (event->keyCode() == kEscape) {
      key = "escape";
    } else if (event->keyCode() == 123) {
      key = "previous";
    } else if (event->keyCode() == 124) {
      key = "next";
    } else if (lowerKey(*event) == "w" && (event->modifierFlags() & (Flags::command | Flags::control)) &&
               !event->isARepeat()) {
      key = "close";
    }
    if (key) sendAppEvent({{"type", velto::Value("switcherKey")}, {"key", velto::Value(key)}});
    return nullptr;
  });
}

// Once the pointer has moved at least one point from the origin this stays true until the capture
// restarts.
bool FocusModule::switcherPointerMoved() {
  appkit::NSPoint location = appkit::NSEvent::mouseLocation();
  std::lock_guard<std::mutex> pointer(switcherPointer_.lock);
  if (!switcherPointer_.origin) return true;
  // For example, origin (0, 0) and pointer (0.6, 0.8) lie 1.0 apart, which counts as moved.
  if (std::hypot(location.x - switcherPointer_.origin->x, location.y - switcherPointer_.origin->y) >= 1) {
    switcherPointer_.hasMoved = true;
    return true;
  }
  return switcherPointer_.hasMoved;
}

void FocusModule::setDragEscapeCapture(bool on) {
  std::lock_guard<std::recursive_mutex> guard(lifetime_->lock());
  if (!lifetime_->isAlive()) return;
  auto& app = appkit::NSApplication::shared();
  if (dragEscapeMonitor_) app.removeMonitor(dragEscapeMonitor_);
  dragEscapeMonitor_ = 0;
  if (!on) return;
  dragEscapeMonitor_ = app.addLocalMonitorForEventsMatchingMask(
      appkit::eventMask(NSEventType::keyDown), [](const EventRef& event) -> EventRef {
        // Escape is matched by key code or by the escape character.
        bool escape = event->keyCode() == kEscape || event->charactersIgnoringModifiers() == "\x1b";
        if (!escape || (event->modifierFlags() & kShiftControlOptionCommand)) return event;
        sendAppEvent({{"type", velto::Value("dragEscape")}});
        return nullptr;
      });
}

void FocusModule::watchUnclaimedEscape() {
  // Installed at most once per module.
  if (unclaimedEscapeMonitor_) return;
  std::weak_ptr<FocusModule> weak = std::static_pointer_cast<FocusModule>(shared_from_this());
  unclaimedEscapeMonitor_ = appkit::NSApplication::shared().addLocalMonitorForEventsMatchingMask(
      appkit::eventMask(NSEventType::keyDown), [weak](const EventRef& event) -> EventRef {
        auto self = weak.lock();
        // Passes through unless this is a plain, non-repeated Escape while neither capture is on.
        if (!self || event->keyCode() != kEscape || (event->modifierFlags() & kShiftControlOptionCommand) || event->isARepeat() ||
            self->dragEscapeMonitor_ || self->switcherMonitor_)
          return event;
        auto window = appkit::NSWindow::withNumber(event->windowNumber());
        // Reported only when the window itself is first responder, meaning no view inside it holds
        // focus.
        if (!window || window->firstResponder().get() != window.get()) return event;
        auto record = WindowManager::shared().recordOf(window.get());
        // Only windows the window manager knows are reported, and the key passes on either way.
        if (record) sendAppEvent({{"type", velto::Value("unclaimedEscape")}, {"windowId", velto::Value(record->id)}});
        return event;
      });
}
