/*
 * Brings a registered window forward and later checks whether a hot-key summon landed.
 * makeKeyAndFront makes the window key and, for a summon while another process is frontmost, also
 * orders it front regardless. checkLanding looks again after 500 ms, logs key and front, and sends
 * an app event when either is false; inFront gives the front half from the on-screen window list.
 */
#include "shell/windows/summoned_window.h"

#include <chrono>

#include "base/log.h"
#include "platform/appkit/window_server.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/dispatch.h"
#include "shell/shell_events.h"

namespace SummonedWindow {

void makeKeyAndFront(const appkit::WindowRef& window, bool summoned) {
  if (!window) return;
  window->makeKeyAndOrderFront(nullptr);
  auto front = appkit::NSWorkspace::shared().frontmostApplication();
  if (summoned && front && front->processIdentifier != appkit::currentProcessIdentifier()) window->orderFrontRegardless();
}

bool inFront(const appkit::WindowRef& window) {
  long self = appkit::currentProcessIdentifier();
  auto front = appkit::NSWorkspace::shared().frontmostApplication();
  std::optional<long> frontPID;
  if (front) frontPID = front->processIdentifier;
  auto list = appkit::CGWindowListCopyWindowInfo(
      appkit::kCGWindowListOptionOnScreenOnly | appkit::kCGWindowListExcludeDesktopElements, 0);
  const appkit::WindowInfo* own = nullptr;
  for (const auto& info : list)
    if (info.number == window->windowNumber() && info.ownerPID == self) own = &info;
  // A window missing from the on-screen list, for example a hidden one, counts as not in front.
  if (!own) return false;
  for (const auto& info : list) {
    // The list runs front to back, so on the window's own layer the first hit decides: its own
    // entry gives true, a window of a frontmost other app gives false, and any third app's windows
    // are passed over.
    if (info.layer != own->layer) continue;
    if (&info == own) return true;
    if (frontPID && *frontPID != self && info.ownerPID == *frontPID) return false;
  }
  return false;
}

void checkLanding(const appkit::WindowRef& window) {
  // Held weakly, so a window closed within the 500 ms is neither kept alive nor checked.
  std::weak_ptr<appkit::NSWindow> weak = window;
  dispatch::Queue::main().after(std::chrono::milliseconds(500), [weak] {
    auto w = weak.lock();
    if (!w || !w->isVisible()) return;
    bool key = w->isKeyWindow();
    bool front = inFront(w);
    velto::log::line("", std::string("[riredoVelto] shortcut window landed key=") + (key ? "1" : "0") +
                             " front=" + (front ? "1" : "0"));
    if (!key || !front) ShellEvents::send(ShellEvents::Channel::app, {{"type", velto::Value("riredoVeltoGlobalShortcutBehind")}});
  });
}

}  // namespace SummonedWindow
