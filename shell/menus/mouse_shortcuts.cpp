/*
 * Turns the menu state's mouse bindings into a table keyed by button and modifiers, and runs a
 * local event monitor that swallows matching presses and dispatches their menu commands. update()
 * rebuilds the table, installs the monitor when bindings appear and asks for its removal when they
 * go. Removal waits until no swallowed button is still held, so the drags and release of a
 * swallowed press never reach the page.
 */
#include "shell/menus/mouse_shortcuts.h"

#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "shell/menus/command_item.h"
#include "shell/menus/key_equivalents.h"
#include "shell/menus/main_menu.h"
#include "shell/menus/menu_state.h"
#include "shell/menus/menu_target.h"
#include "shell/menus/menus_focus.h"
#include "shell/menus/modifier_name.h"
#include "shell/menus/shortcut_recorder.h"
#include "shell/windows/managed_window.h"
#include "shell/windows/window_manager.h"

const std::map<long, std::string>& MouseShortcutTable::buttonKeys() {
  static const std::map<long, std::string> keys = {{2, "mouse:middle"}, {3, "mouse:4"}, {4, "mouse:5"}};
  return keys;
}

const std::map<long, std::string>& MouseShortcutTable::telemetryNames() {
  static const std::map<long, std::string> names = {{2, "middle"}, {3, "button4"}, {4, "button5"}};
  return names;
}

std::vector<std::string> MouseShortcutTable::modifierNames(uint64_t flags) { return ModifierNames::names(flags & kShortcutModifiers); }

// The button fills bits 24 and up, and the modifier bits, shifted down by 16, are added beneath
// it; button 3 with no modifiers gives 3 × 2^24 = 50331648.
int64_t MouseShortcutTable::code(long button, uint64_t flags) {
  return static_cast<int64_t>(button) * (int64_t{1} << 24) + static_cast<int64_t>((flags & kShortcutModifiers) >> 16);
}

// Each binding's first part must be a button key and the rest modifier names. Empty bindings and
// unknown buttons are skipped, and when two ids share a code the later id in map order wins. {"x":
// ["mouse:middle", "shift"]} maps code(2, shift) to "x".
MouseShortcutTable::MouseShortcutTable(const std::map<std::string, std::vector<std::string>>& bindings) {
  for (const auto& [id, parts] : bindings) {
    if (parts.empty()) continue;
    long button = -1;
    for (const auto& [number, key] : buttonKeys()) {
      if (key == parts.front()) button = number;
    }
    if (button < 0) continue;
    uint64_t bits = ModifierNames::flags(std::vector<std::string>(parts.begin() + 1, parts.end()));
    commands[code(button, bits)] = id;
  }
}

// Buttons other than 2, 3 and 4 never match.
std::optional<std::string> MouseShortcutTable::command(long button, uint64_t modifierFlags) const {
  if (!buttonKeys().count(button)) return std::nullopt;
  auto it = commands.find(code(button, modifierFlags));
  if (it == commands.end()) return std::nullopt;
  return it->second;
}

MouseShortcuts& MouseShortcuts::shared() {
  static MouseShortcuts* shortcuts = new MouseShortcuts();
  return *shortcuts;
}

void MouseShortcuts::update() {
  table = MouseShortcutTable(MenuState::current().mouseShortcuts);
  if (!table.commands.empty() && !monitor_) {
    ++installs_;
    uint64_t mask = appkit::eventMask(appkit::NSEventType::otherMouseDown) | appkit::eventMask(appkit::NSEventType::otherMouseUp) |
                    appkit::eventMask(appkit::NSEventType::otherMouseDragged);
    monitor_ = appkit::NSApplication::shared().addLocalMonitorForEventsMatchingMask(
        mask, [](const appkit::EventRef& e) { return MouseShortcuts::shared().filter(e); });
  }
  if (table.commands.empty()) uninstallWhenReleased();
}

void MouseShortcuts::uninstallWhenReleased() {
  if (!heldButtons_.empty()) return;
  if (monitor_) {
    appkit::NSApplication::shared().removeMonitor(*monitor_);
    monitor_.reset();
  }
}

appkit::EventRef MouseShortcuts::filter(const appkit::EventRef& event) {
  long b = event->buttonNumber();
  if (event->type() == appkit::NSEventType::otherMouseDown) {
    // A fresh press clears any stale hold on the button before deciding.
    heldButtons_.erase(b);
    if (ShortcutRecorder::shared().recording()) return event;
    auto shortcut = table.command(b, event->modifierFlags());
    if (!shortcut) return event;
    appkit::NSApplication& app = appkit::NSApplication::shared();
    appkit::WindowRef window = appkit::NSWindow::withNumber(event->windowNumber());
    if (!window) return event;
    auto kind = WindowManager::shared().kind(window);
    if (!kind || !isBrowser(*kind)) return event;
    auto record = WindowManager::shared().recordOf(window.get());
    if (!record) return event;
    auto item = MainMenu::commandItem(*shortcut);
    if (!item) return event;
    heldButtons_.insert(b);
    // A disabled item in the key window is swallowed without running, but the button stays held so
    // its release is swallowed too.
    if (window == app.keyWindow() && !MenuTarget::shared().validateMenuItem(item)) return nullptr;
    MenusFocus::takeBegun();
    if (MenuTarget::focusMovingCommands().count(item->command) || MenusFocus::gatesKeyWindow()) MenusFocus::begin(window);
    // Windowless commands get no window id; at(b) finds b because command() only matches buttons
    // that telemetryNames also lists.
    MenuTarget::shared().dispatch(item->command, item->arg, item->windowless ? std::nullopt : std::optional(record->id),
                                  MouseShortcutTable::telemetryNames().at(b));
    return nullptr;
  }
  // Drags and the release of a held button are swallowed; the release ends the hold and retries a
  // removal that update deferred.
  if (heldButtons_.count(b)) {
    if (event->type() == appkit::NSEventType::otherMouseUp) {
      heldButtons_.erase(b);
      if (table.commands.empty()) uninstallWhenReleased();
    }
    return nullptr;
  }
  return event;
}
