/*
 * Registers one system-wide hot key for the newRiredoVelto command while the app is inactive and
 * the menu state allows it. start subscribes to activation and keyboard-layout changes, and each
 * of these calls update. update derives the wanted chord from the main menu item through chordOf,
 * then registers it, holds it back or unregisters it. A press sends an app event and a
 * newRiredoVelto command, and stamps the time so takePress can claim it within 2 seconds.
 */
#include "shell/windows/riredo_hot_key.h"

#include <chrono>

#include "base/log.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "host/consent_stamp.h"
#include "host/launch_config.h"
#include "platform/appkit/application.h"
#include "platform/foundation/notification_center.h"
#include "platform/hotkey/global_hot_keys.h"
#include "shell/menus/command_item.h"
#include "shell/menus/menu_state.h"
#include "shell/shell_events.h"
#include "shell/focus/focus_handoff.h"

namespace {

// The hot key's one identifier ("VeLV", 1).
constexpr uint32_t kHotKeyId = 0x56654C56;

RiredoVeltoHotKey*& instance() {
  static RiredoVeltoHotKey* keys = nullptr;
  return keys;
}

std::optional<char32_t> singleScalar(const std::string& text) {
  auto first = velto::utf8::sequenceAt(text, 0);
  // Only text that is exactly one UTF-8 sequence yields a scalar: "n" gives 'n', "nm" gives none.
  if (!first || first->length != text.size()) return std::nullopt;
  return first->value;
}

std::string chordText(const RiredoVeltoHotKey::Chord& chord) {
  // A keyCode of 45 with modifiers 10 prints as "45/10".
  return std::to_string(chord.keyCode) + "/" + std::to_string(chord.modifiers);
}

}  // namespace

RiredoVeltoHotKey& RiredoVeltoHotKey::shared() {
  if (!instance()) instance() = new RiredoVeltoHotKey();
  return *instance();
}

void RiredoVeltoHotKey::resetForTesting() {
  if (!instance()) return;
  hotkey::GlobalHotKeys::shared().unregisterHotKey(kHotKeyId);
  for (uint64_t token : instance()->observers_) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  delete instance();
  instance() = nullptr;
  // The function-key flag is process-wide, so it is cleared along with the instance.
  bindingHoldsFunction() = false;
}

bool& RiredoVeltoHotKey::bindingHoldsFunction() {
  static bool holds = false;
  return holds;
}

bool RiredoVeltoHotKey::holdsFunction(const std::map<std::string, std::vector<std::vector<std::string>>>& shortcuts) {
  auto found = shortcuts.find("newRiredoVelto");
  // Only the first binding is inspected: [["function","f5"]] gives true, while a "function" piece
  // in a second binding is ignored.
  if (found == shortcuts.end() || found->second.empty()) return false;
  for (const auto& piece : found->second.front())
    if (piece == "function") return true;
  return false;
}

bool RiredoVeltoHotKey::isFunctionKey(const std::string& keyEquivalent) {
  auto c = singleScalar(keyEquivalent);
  // True only for a single scalar in 0xF704...0xF726 inclusive; any other text, including several
  // scalars, is false.
  return c && *c >= 0xF704 && *c <= 0xF726;
}

std::optional<RiredoVeltoHotKey::Chord> RiredoVeltoHotKey::chordOf(const std::string& keyEquivalent, uint64_t mask,
                                                                  const KeyCodes& keyCodeFor) {
  namespace F = appkit::NSEventModifierFlags;
  if (keyEquivalent.empty()) return std::nullopt;
  auto scalar = singleScalar(keyEquivalent);
  if (!scalar) return std::nullopt;
  std::string lower = velto::strings::lowerASCII(keyEquivalent);
  uint64_t flags = mask;
  // An uppercase key equivalent implies Shift: "N" with Command becomes 'n' with Command and
  // Shift.
  if (lower != keyEquivalent) flags |= F::shift;
  bool function = isFunctionKey(keyEquivalent);
  // A Function modifier, or a binding that holds Function, accepts only function keys.
  if (((flags & F::function) || bindingHoldsFunction()) && !function) return std::nullopt;
  // Other keys need Command or Control, so "a" with Option alone gives none, while a function key
  // needs no modifier.
  if (!(flags & (F::command | F::control)) && !function) return std::nullopt;
  auto lowerScalar = singleScalar(lower);
  // The lowercased scalar is looked up when it is one scalar, else the original; an unknown key
  // code gives none.
  auto keyCode = keyCodeFor(lowerScalar ? *lowerScalar : *scalar);
  if (!keyCode) return std::nullopt;
  // Function never reaches the registered modifiers; only Command, Shift, Option and Control map
  // across.
  uint32_t modifiers = 0;
  if (flags & F::command) modifiers |= hotkey::Modifier::command;
  if (flags & F::shift) modifiers |= hotkey::Modifier::shift;
  if (flags & F::option) modifiers |= hotkey::Modifier::option;
  if (flags & F::control) modifiers |= hotkey::Modifier::control;
  return Chord{*keyCode, modifiers};
}

namespace {

// The main menu's item of the command without argument that isn't an alternate, depth first.
std::shared_ptr<CommandItem> newRiredoVeltoItem(const appkit::MenuRef& menu) {
  if (!menu) return nullptr;
  for (const auto& item : menu->items()) {
    auto command = asCommandItem(item);
    if (command && command->command == "newRiredoVelto" && (!command->arg || command->arg->empty()) && !item->isAlternate)
      return command;
    // Each item is tested before its submenu, so a top-level match wins over a nested one.
    if (auto found = newRiredoVeltoItem(item->submenu())) return found;
  }
  return nullptr;
}

}  // namespace

std::optional<RiredoVeltoHotKey::Chord> RiredoVeltoHotKey::chord() {
  auto item = newRiredoVeltoItem(appkit::NSApplication::shared().mainMenu());
  // No item, or an empty key equivalent, means no chord, so update unregisters.
  if (!item || item->keyEquivalent.empty()) return std::nullopt;
  return chordOf(item->keyEquivalent, item->keyEquivalentModifierMask,
                 [](char32_t c) { return hotkey::GlobalHotKeys::shared().keyCodeFor(c); });
}

void RiredoVeltoHotKey::start() {
  if (started_) return;
  started_ = true;
  auto& center = foundation::NotificationCenter::defaultCenter();
  RiredoVeltoHotKey* self = this;
  for (const char* name : {appkit::NSApplicationDidResignActiveNotification, appkit::NSApplicationDidBecomeActiveNotification}) {
    observers_.push_back(center.addObserver(name, nullptr, [self](const foundation::Notification&) {
      // Callbacks act only while this object is still the shared instance, so one left behind by a
      // reset instance does nothing.
      if (instance() == self) self->update();
    }));
  }
  hotkey::GlobalHotKeys::shared().setLayoutChangedHandler([self] {
    if (instance() == self) self->update();
  });
  update();
}

void RiredoVeltoHotKey::update() {
  std::optional<Chord> wanted;
  // A chord is wanted only while this app is inactive and the menu state allows the shortcut from
  // any app.
  if (!appkit::NSApplication::shared().isActive() && MenuState::current().riredoVeltoShortcutFromAnyApp) wanted = chord();
  // Compares with the registered chord when one is registered, else with the held-back one. So a
  // background hold logs once, and a chord that failed to register is tried again on the next
  // update.
  if (hotKey_ ? wanted == registered_ : wanted == heldBack_) return;
  if (hotKey_) hotkey::GlobalHotKeys::shared().unregisterHotKey(kHotKeyId);
  hotKey_ = false;
  registered_.reset();
  heldBack_.reset();
  if (!wanted) return;
  // Background mode keeps the chord as held back instead of registering it.
  if (VeltoLaunchConfig::shared().background()) {
    heldBack_ = wanted;
    velto::log::line("", "[riredoVelto] global shortcut " + chordText(*wanted) + " not registered (background mode)");
    return;
  }
  RiredoVeltoHotKey* self = this;
  int status = hotkey::GlobalHotKeys::shared().registerHotKey(kHotKeyId, wanted->keyCode, wanted->modifiers, [self] {
    if (instance() == self) self->press();
  });
  // A non-zero status is logged and leaves hotKey_ false with nothing recorded.
  if (status != 0) {
    velto::log::line("", "[riredoVelto] global shortcut " + chordText(*wanted) + " taken (" + std::to_string(status) + ")");
    return;
  }
  hotKey_ = true;
  registered_ = wanted;
}

void RiredoVeltoHotKey::press() {
  pressedAt_ = foundation::Clock::now();
  ShellEvents::send(ShellEvents::Channel::app, {{"type", velto::Value("riredoVeltoGlobalShortcut")}});
  // The generation of a begun focus handoff is taken once; without one, focusGeneration is null.
  std::optional<int64_t> generation = FocusHandoff::takeBegun();
  velto::Value::Object command{{"command", velto::Value("newRiredoVelto")},
                               {"arg", velto::Value()},
                               {"windowId", velto::Value()},
                               {"focusGeneration", generation ? velto::Value(*generation) : velto::Value()}};
  ShellEvents::send(ShellEvents::Channel::command, VeltoConsentStamp::begin().onto(velto::Value(command)));
}

bool RiredoVeltoHotKey::takePress() {
  // A press is claimed once: after a press at 0 s, a call at 1.5 s returns true and a second call
  // false, and a first call at 2 s returns false.
  if (!pressedAt_ || foundation::Clock::now() - *pressedAt_ >= std::chrono::seconds(2)) return false;
  pressedAt_.reset();
  return true;
}
