// Tests play the user's part here: press keys, click and scroll into windows, choose menu items,
// answer panels and alerts, pick items of pop-up menus. Events go into the run loop; a test runs
// it (runUntilIdle) to have them delivered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/application.h"
#include "platform/appkit/panels.h"

namespace appkit::testing {

// A key press (down, then up) to the key window; `keyCode` as the keyboard reports it.
void pressKey(const std::string& characters, uint64_t modifiers = 0, uint16_t keyCode = 0);
// A left click (down, then up) at a point of the window's content.
void click(const WindowRef& window, NSPoint pointInWindow, uint64_t modifiers = 0, long clickCount = 1);
void rightClick(const WindowRef& window, NSPoint pointInWindow, uint64_t modifiers = 0);
void scroll(const WindowRef& window, NSPoint pointInWindow, double deltaX, double deltaY, bool precise = true);
// Chooses an item as the user would from its menu (validating it first); false when disabled.
bool chooseMenuItem(const MenuItemRef& item);
// Finds an item by titles from the main menu down ("File", "New Window").
MenuItemRef mainMenuItem(const std::vector<std::string>& titlePath);

// The next modal (panel or alert) that asks gets this answer.
void answerNextModal(PanelAnswer answer);
// Modals that asked so far and the ones still waiting for an answer.
std::vector<std::shared_ptr<Modal>> modalsShown();
std::vector<std::shared_ptr<Modal>> pendingModals();
// The item a pop-up menu picks next (null: the user dismisses it).
void pickNextPopUpItem(const MenuItemRef& item);

// Fresh application, screens, pasteboards, workspace and answers.
void reset();

}  // namespace appkit::testing
