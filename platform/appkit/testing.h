// Tests play the user's part here: press keys, type and compose text, click with any button,
// move the pointer, drag, scroll, swipe and pinch in windows, resize them, drop pasteboard
// contents on views, switch applications, choose menu items, answer panels and alerts, pick
// items of pop-up menus, and place other applications' windows. Events go into the run loop; a
// test runs it (runUntilIdle) to have them delivered. resizeWindow and the app switches act at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/application.h"
#include "platform/appkit/panels.h"
#include "platform/appkit/window_server.h"
#include "platform/appkit/workspace.h"

namespace appkit::testing {

// A key press (down, then up) to the key window; `keyCode` as the keyboard reports it.
void pressKey(const std::string& characters, uint64_t modifiers = 0, uint16_t keyCode = 0);
// A left click (down, then up) at a point of the window's content.
void click(const WindowRef& window, NSPoint pointInWindow, uint64_t modifiers = 0, long clickCount = 1);
void rightClick(const WindowRef& window, NSPoint pointInWindow, uint64_t modifiers = 0);
void scroll(const WindowRef& window, NSPoint pointInWindow, double deltaX, double deltaY, bool precise = true);
// The pointer moving to a point of the window (tracking areas hear it).
void movePointer(const WindowRef& window, NSPoint pointInWindow, uint64_t modifiers = 0);
// A left-button drag: down at `from`, `steps` drags along the straight line, up at `to`.
void drag(const WindowRef& window, NSPoint from, NSPoint to, int steps = 4, uint64_t modifiers = 0);
// A click of another button (2: the middle one).
void otherClick(const WindowRef& window, NSPoint pointInWindow, long buttonNumber = 2, uint64_t modifiers = 0);
// Only the modifier keys change (a flags-changed event to the key window).
void changeModifiers(uint64_t modifiers);
// Typing: a key down and up per character (UTF-8 sequences stay whole).
void typeText(const std::string& text, uint64_t modifiers = 0);
// An input method composing `marked` (shown as marked text) and then committing `committed`,
// into the key window's first responder when it takes text.
void composeText(const std::string& marked, const std::string& committed);
// Trackpad gestures at a point of the window.
void swipe(const WindowRef& window, NSPoint pointInWindow, double deltaX, double deltaY);
void magnify(const WindowRef& window, NSPoint pointInWindow, double magnification,
             NSEventPhase phase = NSEventPhase::changed);
void scrollGesture(const WindowRef& window, NSPoint pointInWindow, double deltaX, double deltaY, NSEventPhase phase,
                   NSEventPhase momentumPhase = NSEventPhase::none);
// The user resizing the window by its bottom-right corner to `size` (the top-left corner stays):
// live resize begins, the delegate's windowWillResize:toSize: and the minimum and maximum size
// decide each step, live resize ends.
void resizeWindow(const WindowRef& window, NSSize size, int steps = 1);
// Dragging pasteboard contents (from another app when `source` is null) along `path` over the
// window: drop targets (views registered for one of the pasteboard's types) hear entered,
// updated and exited, and the one under the last point performs the drop when it accepted.
void dragItems(const WindowRef& window, const std::string& pasteboardName, const std::vector<NSPoint>& path,
               uint64_t operationMask = NSDragOperation::every, const runtime::Id& source = nullptr);
// The user switching to another application (it is launched when new), and back to this one.
void switchToApp(const RunningApplicationRef& app);
// Coming back is an AppKit-defined activation event (with the window server's flags in data2),
// the application's current event while it becomes active.
void switchBack(long activationFlags = 0);
// An event sent to another application, as the global monitors see it.
void eventInOtherApp(const EventRef& event);
// Windows of other applications in the window server's list, in front of this app's windows or
// behind them; answers the window number (given or made).
long addForeignWindow(WindowInfo info, bool inFront = true);
void removeForeignWindow(long number);
void removeForeignWindows();

// Chooses an item as the user would from its menu (validating it first); false when disabled.
bool chooseMenuItem(const MenuItemRef& item);
// Finds an item by titles from the main menu down ("File", "New Window").
MenuItemRef mainMenuItem(const std::vector<std::string>& titlePath);

// The next modal (panel or alert) that asks gets this answer.
void answerNextModal(PanelAnswer answer);
// The next alert with a text field that is answered finds this text typed into it.
void typeIntoNextAlertField(std::string text);
// Modals that asked so far and the ones still waiting for an answer.
std::vector<std::shared_ptr<Modal>> modalsShown();
std::vector<std::shared_ptr<Modal>> pendingModals();
// The item a pop-up menu picks next (null: the user dismisses it).
void pickNextPopUpItem(const MenuItemRef& item);

// Answers for the desktop's handler of each URL scheme in place of GIO (a handler's path, or
// none); an empty function asks the desktop again.
using DesktopHandlers = std::function<std::optional<std::string>(const std::string& scheme)>;
void setDesktopHandlers(DesktopHandlers answers);

// A fresh recording workspace: URLs are noted instead of opened, no other application runs, and
// the stand-in's apps take "http", "https" ("/Applications/Safari.app") and "mailto".
void resetWorkspace();
// A fresh workspace as the program has it: no stand-in apps, URLs opened through the desktop.
void useDesktopWorkspace();

// How often the alert sound was asked for (NSBeep) since the application was last reset.
int beeps();

// Starts or ends sharing the window on screen: while shared, its frame view shows a sharing
// indicator ("sharingIndicator", placed by "_positionSharingIndicator") beside the zoom button,
// and a small child window of the class "NSLocalWindowSharingWindow" ("hostWindow",
// "_syncToWindowControls") sits beside the window's controls; both follow the frame view's layout.
void shareWindow(const WindowRef& window, bool sharing);

// What CGSessionCopyCurrentDictionary answers for the screen lock; none asks logind again.
// A reset sets it unlocked.
void setScreenLocked(std::optional<bool> locked);

// Fresh application, screens, pasteboards, recording workspace, answers and an unlocked screen.
void reset();

}  // namespace appkit::testing
