/*
 * Shared recorder driven by a local event monitor that record() installs: key-downs go to key(),
 * table buttons are handled in handle(), and anything else cancels. Every settling path calls
 * answer(), which runs stop() first, so the monitor and promise are cleared before the promise
 * resolves.
 */
#include "shell/menus/shortcut_recorder.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/modules/convert.h"
#include "shell/menus/key_equivalents.h"
#include "shell/menus/modifier_name.h"
#include "shell/menus/mouse_shortcuts.h"
#include "shell/windows/managed_window.h"
#include "shell/windows/window_manager.h"

namespace {

namespace F = appkit::NSEventModifierFlags;

// The first Unicode scalar of UTF-8 text, or 0.
char32_t firstScalar(const std::string& s) { return s.empty() ? 0 : velto::utf8::codePointAt(s, 0).value; }

}  // namespace

ShortcutRecorder& ShortcutRecorder::shared() {
  static ShortcutRecorder* recorder = new ShortcutRecorder();
  return *recorder;
}

std::optional<modules::Promise> ShortcutRecorder::stop() {
  if (monitor_) appkit::NSApplication::shared().removeMonitor(*monitor_);
  monitor_.reset();
  owner_ = nullptr;
  // Moving out leaves the optional engaged; the reset makes a second stop() return nothing, so a
  // promise settles only once.
  std::optional<modules::Promise> pending = std::move(promise_);
  promise_.reset();
  return pending;
}

void ShortcutRecorder::record(modules::Promise promise, const modules::Module* owner) {
  // An earlier recording's promise is resolved with null before the new one replaces it.
  if (auto previous = stop()) previous->resolve(velto::Value());
  promise_ = std::move(promise);
  owner_ = owner;
  monitor_ = appkit::NSApplication::shared().addLocalMonitorForEventsMatchingMask(
      0x200040A, [](const appkit::EventRef& e) { return ShortcutRecorder::shared().handle(e); });
}

void ShortcutRecorder::answer(velto::Value value) {
  if (auto p = stop()) p->resolve(std::move(value));
}

appkit::EventRef ShortcutRecorder::handle(const appkit::EventRef& event) {
  using T = appkit::NSEventType;
  // Buttons missing from the table fall through to the cancel at the end.
  if (event->type() == T::otherMouseDown && MouseShortcutTable::buttonKeys().count(event->buttonNumber())) {
    appkit::WindowRef window = appkit::NSWindow::withNumber(event->windowNumber());
    auto kind = window ? WindowManager::shared().kind(window) : std::nullopt;
    // Over a browser window the press cancels the recording and still reaches the window.
    if (kind && isBrowser(*kind)) {
      answer(velto::Value());
      return event;
    }
    long button = event->buttonNumber();
    answer(velto::Value::Object{{"key", velto::Value(MouseShortcutTable::buttonKeys().at(button))},
                                {"modifiers", modules::toValue(MouseShortcutTable::modifierNames(event->modifierFlags()))}});
    appkit::NSApplication& app = appkit::NSApplication::shared();
    if (releaseMonitor_) app.removeMonitor(*releaseMonitor_);
    // Replaces any earlier release monitor. It swallows this button's selected events until its
    // otherMouseUp, then removes itself, so the release after recording acts on nothing.
    releaseMonitor_ = app.addLocalMonitorForEventsMatchingMask(0xC000000, [button](const appkit::EventRef& e) -> appkit::EventRef {
      if (e->buttonNumber() != button) return e;
      if (e->type() == appkit::NSEventType::otherMouseUp) {
        ShortcutRecorder& r = ShortcutRecorder::shared();
        if (r.releaseMonitor_) appkit::NSApplication::shared().removeMonitor(*r.releaseMonitor_);
        r.releaseMonitor_.reset();
      }
      return nullptr;
    });
    return nullptr;
  }
  if (event->type() == T::keyDown) return key(event);
  answer(velto::Value());
  return event;
}

appkit::EventRef ShortcutRecorder::key(const appkit::EventRef& event) {
  uint64_t flags = event->modifierFlags();
  // Key code 53 cancels only when no shortcut modifier is held; otherwise it is handled like any
  // other key.
  if (event->keyCode() == 53 && !(flags & kShortcutModifiers)) {
    answer(velto::Value());
    return nullptr;
  }
  std::string chars = event->charactersIgnoringModifiers();
  char32_t first = firstScalar(chars);
  // Outside 0xF700–0xF8FF the characters with no modifiers applied are used and ASCII-lowercased,
  // so "A" becomes "a".
  if (!(first >= 0xF700 && first <= 0xF8FF)) {
    std::string plain = event->charactersByApplyingModifiers(0);
    if (!plain.empty()) chars = plain;
    chars = velto::strings::lowerASCII(chars);
  }
  // A key with no characters is swallowed with no answer and no beep, and recording continues.
  if (chars.empty()) return nullptr;
  first = firstScalar(chars);
  // A flag in 0x1C0000 is required unless the key lies in 0xF704–0xF726.
  bool acceptable = (flags & 0x1C0000) != 0 || (first >= 0xF704 && first <= 0xF726);
  if (!acceptable) {
    appkit::NSBeep();
    return nullptr;
  }
  // Function keys carry the function flag themselves; it names a modifier only on other keys.
  uint64_t held = first < 0xF700 ? flags : flags & ~F::function;
  answer(velto::Value::Object{{"key", velto::Value(chars)}, {"modifiers", modules::toValue(ModifierNames::names(held))}});
  return nullptr;
}
