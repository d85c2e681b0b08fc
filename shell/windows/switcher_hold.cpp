/*
 * Keeps, in one process-wide value, the modifiers holding the tab switcher open: opened keeps them
 * only while the current key-down still has all of them down, else clears them and queues
 * switcherReleased.
 */
#include "shell/windows/switcher_hold.h"

#include "platform/appkit/application.h"
#include "platform/foundation/dispatch.h"
#include "shell/shell_events.h"

namespace SwitcherHold {

uint64_t& held() {
  static uint64_t flags = 0;
  return flags;
}

void opened(uint64_t shortcutModifiers) {
  namespace F = appkit::NSEventModifierFlags;
  uint64_t hold = shortcutModifiers & (F::option | F::control | F::command);
  // For example, Shift+Command holds on Command alone, and Shift alone holds on Shift.
  if (hold == 0) hold = shortcutModifiers & F::shift;
  auto event = appkit::NSApplication::shared().currentEvent();
  if (hold != 0 && event && event->type() == appkit::NSEventType::keyDown && (event->modifierFlags() & hold) == hold) {
    held() = hold;
    return;
  }
  held() = 0;
  dispatch::Queue::main().async(
      [] { ShellEvents::send(ShellEvents::Channel::app, {{"type", velto::Value("switcherReleased")}}); });
}

}  // namespace SwitcherHold
