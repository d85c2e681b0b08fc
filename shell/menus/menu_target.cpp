/*
 * Registers the runtime class that the menu items target, binding each action selector to a member
 * that carries it out. Command items go through performCommand. It gates key repeats, begins a
 * focus handoff when needed and then calls dispatch, which builds the payload and sends it on the
 * command channel. Undo, redo and the edit actions settle local cases first (reopening a tab, a
 * text view's own undo stack, an address field's URL) before passing to the responder chain.
 * validateMenuItem answers from the same rules and from MenuState::current(), and it sets item
 * titles, check marks and hidden flags as a side effect.
 */
#include "shell/menus/menu_target.h"

#include "host/consent_stamp.h"
#include "host/page_view/velto_web_view.h"
#include "platform/appkit/application.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window.h"
#include "shell/menus/command_item.h"
#include "shell/menus/key_equivalents.h"
#include "shell/menus/main_menu.h"
#include "shell/menus/menu_state.h"
#include "shell/menus/menus_focus.h"
#include "shell/services/quit_flow.h"
#include "shell/shell_events.h"
#include "shell/windows/switcher_hold.h"
#include "shell/windows/window_manager.h"

namespace {

using Action = runtime::Selector<void(const runtime::Id&)>;

// Actions that validateMenuItem checks against the input-refusal and focus gates before anything
// else.
const std::set<std::string>& editActions() {
  static const std::set<std::string> actions = {"cut:", "copy:", "paste:", "selectAll:", "pasteAndMatchStyle:"};
  return actions;
}

appkit::WindowRef keyWindow() { return appkit::NSApplication::shared().keyWindow(); }

// Null when there is no key window.
runtime::Id keyResponder() {
  appkit::WindowRef w = keyWindow();
  return w ? runtime::Id(w->firstResponder()) : nullptr;
}

// A missing string becomes an empty value, so the key is still present in the payload.
velto::Value optionalValue(const std::optional<std::string>& text) { return text ? velto::Value(*text) : velto::Value(); }

// The undo stack a text view's edits go to, or none.
std::shared_ptr<appkit::NSUndoManager> undoManagerOf(const std::shared_ptr<appkit::NSTextView>& view) {
  // Asks the view through the undoManager selector. The result is null for a null view, or when
  // the reply isn't an undo manager.
  return view ? std::dynamic_pointer_cast<appkit::NSUndoManager>(view->send(appkit::sel::undoManager)) : nullptr;
}

// The focused text view that keeps its own undo stack, or none.
std::shared_ptr<appkit::NSTextView> undoableTextView() {
  auto view = std::dynamic_pointer_cast<appkit::NSTextView>(keyResponder());
  // A text view counts only when it allows undo and actually has a manager, so callers can use the
  // manager without checking.
  return view && view->allowsUndo && undoManagerOf(view) ? view : nullptr;
}

// Undo and redo in a text view first settle an inline suggestion, so they act on real typing.
void undoOrRedoText(const std::shared_ptr<appkit::NSTextView>& view, bool undo) {
  MenusFocus::countEditKeyAck(undo ? "textFieldUndos" : "textFieldRedos");
  // The settle must happen before the undo or redo runs, or the undo would act on the suggestion
  // rather than the typing.
  MenusFocus::settleInline(view);
  std::shared_ptr<appkit::NSUndoManager> manager = undoManagerOf(view);
  if (undo) manager->undo();
  else manager->redo();
}

// A paste that no responder took, in a text editor, is told to the UI.
void reportUntakenPaste(const std::string& action) {
  runtime::Id responder = keyResponder();
  // Any other action nobody took, or a paste outside a text editor, is dropped without a report.
  if (MenusFocus::isPaste(action) && MainMenu::editsText(responder)) MenusFocus::reportPasteRefused(responder);
}

}  // namespace

MenuTarget::MenuTarget() : Object(runtimeClass()) {}

runtime::Class& MenuTarget::runtimeClass() {
  // The class is built once, inside the initialiser of a function-local static. Each handler casts
  // the runtime object back to MenuTarget.
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("VeltoMenuTarget", &runtime::Object::rootClass());
    auto self = [](runtime::Object& o) -> MenuTarget& { return static_cast<MenuTarget&>(o); };
    c.method(Action{"commandDispatch:"}, [self](runtime::Object& o, const runtime::Id& sender) {
      // A sender that isn't a CommandItem casts to null, and performCommand then returns without
      // doing anything.
      self(o).performCommand(std::dynamic_pointer_cast<CommandItem>(sender));
    });
    c.method(Action{"undo:"}, [self](runtime::Object& o, const runtime::Id& s) { self(o).undo(s); });
    c.method(Action{"redo:"}, [self](runtime::Object& o, const runtime::Id& s) { self(o).redo(s); });
    c.method(Action{"cut:"}, [self](runtime::Object& o, const runtime::Id& s) { self(o).copyOrCut(s, true); });
    c.method(Action{"copy:"}, [self](runtime::Object& o, const runtime::Id& s) { self(o).copyOrCut(s, false); });
    c.method(Action{"paste:"}, [self](runtime::Object& o, const runtime::Id& s) { self(o).forwardEdit("paste:", s); });
    c.method(Action{"selectAll:"}, [self](runtime::Object& o, const runtime::Id& s) { self(o).forwardEdit("selectAll:", s); });
    c.method(Action{"pasteAndMatchStyle:"}, [self](runtime::Object& o, const runtime::Id& s) { self(o).pasteAndMatchStyle(s); });
    c.method(Action{"quit:"}, [](runtime::Object&, const runtime::Id&) { services::QuitFlow::shared().confirm(); });
    c.method(Action{"closeWindow:"}, [](runtime::Object&, const runtime::Id& sender) {
      // Closes WindowManager's closable window, which need not be the key window.
      if (appkit::WindowRef w = WindowManager::shared().closableWindow()) w->performClose(sender);
    });
    c.method(Action{"toggleKeepOnTop:"}, [](runtime::Object&, const runtime::Id&) {
      // Flips between levels 3 and 0. Any level other than 3 becomes 3.
      if (appkit::WindowRef w = WindowManager::shared().keyBrowserWindow()) w->setLevel(w->level() == 3 ? 0 : 3);
    });
    c.method(Action{"arrangeWindowsInFront:"}, [](runtime::Object&, const runtime::Id& sender) {
      appkit::NSApplication& app = appkit::NSApplication::shared();
      // Sent only when the application responds to it, so a missing handler is skipped rather than
      // sent.
      if (app.respondsToSelector("arrangeInFront:")) app.send(Action{"arrangeInFront:"}, sender);
    });
    c.method(appkit::sel::validateMenuItem,
             [self](runtime::Object& o, const appkit::MenuItemRef& item) { return self(o).validateMenuItem(item); });
    return c;
  }();
  return cls;
}

MenuTarget& MenuTarget::shared() { return static_cast<MenuTarget&>(*sharedObject()); }

runtime::Id MenuTarget::sharedObject() {
  // The Id is allocated on the heap and never deleted, so the shared target is never destroyed,
  // even at exit.
  static runtime::Id* target = new runtime::Id(std::make_shared<MenuTarget>());
  return *target;
}

const std::set<std::string>& MenuTarget::focusMovingCommands() {
  static const std::set<std::string> ids = {"newTab", "focusCommandBar", "findInPage", "showHistory"};
  return ids;
}

std::optional<std::string> MenuTarget::commandWindowId() {
  appkit::NSApplication& app = appkit::NSApplication::shared();
  // The key window is tried first, then the main window. A key window with no registry record
  // falls through to the main window.
  for (const appkit::WindowRef& w : {app.keyWindow(), app.mainWindow()}) {
    if (!w) continue;
    if (auto record = WindowManager::shared().recordOf(w.get())) return record->id;
  }
  return std::nullopt;
}

void MenuTarget::dispatch(const std::string& command, const std::optional<std::string>& arg,
                          const std::optional<std::string>& windowId, const std::optional<std::string>& mouseButton) {
  // A closeTab not triggered by a mouse button first lets WindowManager close a foreign key
  // window. If that succeeds, no event goes to the UI.
  if (!mouseButton && command == "closeTab" && WindowManager::shared().closeForeignKeyWindow()) return;
  // Taking the generation clears it, so it rides along with this one event only. The field is null
  // when no handoff began.
  std::optional<int64_t> generation = MenusFocus::takeBegun();
  velto::Value::Object payload{
      {"command", velto::Value(command)},
      {"arg", optionalValue(arg)},
      {"windowId", optionalValue(windowId)},
      {"focusGeneration", generation ? velto::Value(*generation) : velto::Value()},
  };
  // Unlike arg and windowId, mouseButton is left out entirely when absent.
  if (mouseButton) payload["mouseButton"] = velto::Value(*mouseButton);
  ShellEvents::send(ShellEvents::Channel::command, VeltoConsentStamp::begin().onto(velto::Value(payload)));
}

void MenuTarget::performCommand(const std::shared_ptr<CommandItem>& item) {
  if (!item) return;
  // Key repeats that the gate rejects are dropped silently.
  if (!KeyRepeatGate::dispatches(item->command, appkit::NSApplication::shared().currentEvent())) return;
  appkit::WindowRef key = keyWindow();
  std::optional<std::string> windowId = commandWindowId();
  // Clears any older generation first, so dispatch sends only a generation begun for this command,
  // or none.
  MenusFocus::takeBegun();
  // Begins a handoff for a focus-moving command, or for any command while the gate holds the key
  // window. A key window is required either way.
  if ((focusMovingCommands().count(item->command) || MenusFocus::gatesKeyWindow()) && key) MenusFocus::begin(key);
  // Windowless items send a null window id, even when a window is in front.
  dispatch(item->command, item->arg, item->windowless ? std::nullopt : windowId, std::nullopt);
  if (item->command == "tabSwitcher") SwitcherHold::opened(MainMenu::shortcut(*item).mods);
}

// True only when all of these hold: the setting is on, reopenClosedTab isn't disabled, the key
// window isn't settings, there is a key browser window, and its first responder isn't editing
// text.
bool MenuTarget::undoReopensClosedTab() {
  const MenuState::State& state = MenuState::current();
  if (!state.undoReopensClosedTab || state.disabled.count("reopenClosedTab")) return false;
  if (WindowManager::shared().keyWindowKind() == shell::WindowKind::settings) return false;
  appkit::WindowRef browser = WindowManager::shared().keyBrowserWindow();
  if (!browser) return false;
  return !MainMenu::editsText(runtime::Id(browser->firstResponder()));
}

void MenuTarget::undo(const runtime::Id& sender) {
  // The precedence is reopening a tab, then the text view's own stack, then the responder chain.
  if (undoReopensClosedTab()) return dispatch("reopenClosedTab", std::nullopt, commandWindowId(), std::nullopt);
  if (auto view = undoableTextView()) return undoOrRedoText(view, true);
  // A null target sends the action along the responder chain from the first responder.
  appkit::NSApplication::shared().sendAction("undo:", nullptr, sender);
}

void MenuTarget::redo(const runtime::Id& sender) {
  // Redo has no reopen-tab branch; it goes to the text view's stack or else to the chain.
  if (auto view = undoableTextView()) return undoOrRedoText(view, false);
  appkit::NSApplication::shared().sendAction("redo:", nullptr, sender);
}

void MenuTarget::copyOrCut(const runtime::Id& sender, bool cut) {
  runtime::Id responder = keyResponder();
  // When the focused field yields a full URL, only that URL goes to the pasteboard, replacing
  // everything on it.
  if (auto url = MenusFocus::fieldCopyURL(responder)) {
    appkit::NSPasteboard& board = appkit::NSPasteboard::generalPasteboard();
    board.clearContents();
    board.setString(*url, appkit::NSPasteboardTypeString);
    // Cut deletes the selection only when the responder is a text view. In any other responder,
    // cut acts like copy here.
    if (cut && std::dynamic_pointer_cast<appkit::NSTextView>(responder))
      appkit::NSApplication::shared().sendAction("delete:", responder, sender);
    return;
  }
  forwardEdit(cut ? "cut:" : "copy:", sender);
}

void MenuTarget::forwardEdit(const std::string& action, const runtime::Id& sender) {
  // Input refused ahead of a switch is dropped. A deferred action is kept by the gate to be
  // replayed, so neither reaches the chain now.
  if (VeltoWebView::refusesInputAheadOfSwitch(keyResponder())) return;
  if (MenusFocus::defers(action)) return;
  // sendAction returns false when no responder handled the action.
  if (!appkit::NSApplication::shared().sendAction(action, nullptr, sender)) reportUntakenPaste(action);
}

void MenuTarget::pasteAndMatchStyle(const runtime::Id& sender) {
  auto event = appkit::NSApplication::shared().currentEvent();
  // Counts only key-down triggers, with a separate counter when Option was held.
  if (event && event->type() == appkit::NSEventType::keyDown) {
    MenusFocus::countEditKeyAck((event->modifierFlags() & appkit::NSEventModifierFlags::option) ? "pasteMatchStyleOptionKeys"
                                                                                                : "pasteMatchStyleKeys");
  }
  if (VeltoWebView::refusesInputAheadOfSwitch(keyResponder())) return;
  if (MenusFocus::defers("pasteAndMatchStyle:")) return;
  appkit::NSApplication& app = appkit::NSApplication::shared();
  // With no target for pasteAndMatchStyle:, the action falls back to pasteAsPlainText:.
  bool taken = app.targetForAction("pasteAndMatchStyle:", nullptr, sender)
                   ? app.sendAction("pasteAndMatchStyle:", nullptr, sender)
                   : app.sendAction("pasteAsPlainText:", nullptr, sender);
  if (!taken) reportUntakenPaste("pasteAndMatchStyle:");
}

bool MenuTarget::validateForwarded(const appkit::MenuItemRef& item, const std::string& action) {
  runtime::Id target = appkit::NSApplication::shared().targetForAction(action, nullptr, item);
  // A missing target disables the item. So does this object being the target, since its own
  // validation would only forward again.
  if (!target || target.get() == this) return false;
  if (VeltoWebView::refusesInputAheadOfSwitch(target)) return false;
  // The target's own validation decides when it has one. Otherwise any target that takes the
  // action enables the item.
  if (target->responds(appkit::sel::validateMenuItem)) return target->send(appkit::sel::validateMenuItem, item);
  return true;
}

bool MenuTarget::validateMenuItem(const appkit::MenuItemRef& item) {
  if (!item) return false;
  const std::string& action = item->action;
  auto command = asCommandItem(item);
  bool edit = editActions().count(action) > 0;
  // Order matters for edit actions. Refused input disables them. An active gate enables them so
  // the gate can defer them. Plain edit items, except pasteAndMatchStyle:, are judged by their
  // forwarded target.
  if (edit && VeltoWebView::refusesInputAheadOfSwitch(keyResponder())) return false;
  if (edit && MenusFocus::gatesKeyWindow()) return true;
  if (edit && !command && action != "pasteAndMatchStyle:") return validateForwarded(item, action);
  if (action == "closeWindow:") return WindowManager::shared().closableWindow() != nullptr;
  if (action == "toggleKeepOnTop:") {
    appkit::WindowRef w = WindowManager::shared().keyBrowserWindow();
    if (!w) return false;
    // The check mark mirrors the same level-3 test that the toggle uses.
    item->state = w->level() == 3 ? appkit::NSControlStateValueOn : appkit::NSControlStateValueOff;
    return true;
  }
  if (action == "undo:") {
    if (undoReopensClosedTab()) {
      item->title = "Undo Close Tab";
      return true;
    }
    if (auto standard = asStandardItem(item)) item->title = standard->defaultTitle();
    // A text view with its own stack decides by whether there is something to undo.
    if (auto view = undoableTextView()) return undoManagerOf(view)->canUndo();
    return validateForwarded(item, "undo:");
  }
  if (action == "redo:") {
    if (auto view = undoableTextView()) return undoManagerOf(view)->canRedo();
    return validateForwarded(item, "redo:");
  }
  // Items that aren't command items and reach this point are always enabled.
  if (!command) return true;

  const MenuState::State& state = MenuState::current();
  // This one key is used for the checked set, the title overrides and the disabled set alike.
  std::string key = command->shortcutId();
  if (command->tracksChecked) item->state = state.checked.count(key) ? appkit::NSControlStateValueOn : appkit::NSControlStateValueOff;
  auto title = state.titles.find(key);
  const std::string& wanted = title != state.titles.end() ? title->second : command->defaultTitle();
  // Assigns only on change, leaving the title untouched when it already matches.
  if (item->title != wanted) item->title = wanted;
  bool enabled = true;
  runtime::Id responder = keyResponder();
  auto event = appkit::NSApplication::shared().currentEvent();
  namespace F = appkit::NSEventModifierFlags;
  uint64_t mask = item->keyEquivalentModifierMask;
  // Items whose key equivalent is Return are disabled while a text view is first responder, so
  // they don't take the key.
  if (item->keyEquivalent == "\r" && std::dynamic_pointer_cast<appkit::NSTextView>(responder)) {
    enabled = false;
  } else if (MainMenu::caretArrows().count(item->keyEquivalent) && (mask & F::command) && !(mask & (F::control | F::option)) &&
             event && event->type() == appkit::NSEventType::keyDown && MainMenu::editsText(responder)) {
    enabled = false;
  } else if (command->command == "findInPage" && WindowManager::shared().keyWindowKind() == shell::WindowKind::settings) {
    enabled = true;
  } else {
    // Either the shortcut id or the bare command name in the disabled set disables the item.
    enabled = !state.disabled.count(key) && !state.disabled.count(command->command);
  }
  // Hiding follows enabled both ways, so a re-enabled item shows again.
  if (command->hidesWhenDisabled && item->hidden != !enabled) item->hidden = !enabled;
  return enabled;
}
