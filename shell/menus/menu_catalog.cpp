/*
 * Keeps two catalogs for outside callers. OpenSurfaces holds at most one captured page menu,
 * posted by a page view as a notification, numbered and reported through send, and drops it when
 * replaced, turned off, dismissed or older than sixty seconds. MenuCatalog::capture walks a menu
 * into nested rows with index paths and ref strings, recording each plain-selector leaf under its
 * ref. MenuBarAction::perform looks such a ref up and, unless one of its checks refuses, sends the
 * selector to one chosen receiver, so capture must run before anything can be performed.
 */
#include "shell/menus/menu_catalog.h"

#include <algorithm>

#include "base/strings.h"
#include "host/launch_config.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/foundation/notification_center.h"
#include "shell/menus/command_item.h"
#include "shell/menus/menu_target.h"
#include "shell/windows/window_manager.h"

namespace {

using appkit::MenuItemRef;
using appkit::MenuRef;
using velto::Value;

// Rebindable items give their default title, so refs and rows use it rather than the item's
// current title.
std::string itemTitle(const appkit::NSMenuItem& item) {
  if (auto r = dynamic_cast<const Rebindable*>(&item)) return r->defaultTitle();
  return item.title;
}

bool isWindow(const runtime::Id& object) { return object && object->isKindOf(appkit::NSWindow::runtimeClass()); }

// True only when representedObject holds a runtime::Id that is a window; other content or none
// gives false.
bool representsWindow(const appkit::NSMenuItem& item) {
  const runtime::Id* id = std::any_cast<runtime::Id>(&item.representedObject);
  return id && isWindow(*id);
}

// Skips non-object and hidden entries but keeps counting indices, so paths match posted positions,
// e.g. [x, hidden, y] gives paths [0] and [2]; missing flags become false, a missing title empty,
// a missing id command 0, and submenus recurse with the longer path.
Value capturedRows(const Value::Array& list, const Value::Array& path) {
  Value::Array rows;
  for (size_t i = 0; i < list.size(); ++i) {
    const Value& entry = list[i];
    if (!entry.isObject()) continue;
    if (entry["hidden"].isBool() && entry["hidden"].asBool()) continue;
    Value::Array itemPath = path;
    itemPath.emplace_back(static_cast<int64_t>(i));
    auto orFalse = [&](const char* key) { return entry[key].isNull() ? Value(false) : entry[key]; };
    Value::Object row{
        {"path", Value(itemPath)},
        {"title", entry["title"].isNull() ? Value("") : entry["title"]},
        {"enabled", orFalse("enabled")},
        {"checked", orFalse("checked")},
        {"separator", orFalse("separator")},
        {"command", entry["id"].isNull() ? Value(int64_t{0}) : entry["id"]},
    };
    if (entry["submenu"].isArray()) row["submenu"] = capturedRows(entry["submenu"].asArray(), itemPath);
    rows.emplace_back(row);
  }
  return Value(rows);
}

}  // namespace

OpenSurfaces& OpenSurfaces::shared() {
  // Allocated once and never freed, so it outlives static destruction.
  static OpenSurfaces* surfaces = new OpenSurfaces();
  return *surfaces;
}

void OpenSurfaces::start() {
  // An existing observer means start already ran, so later calls add none.
  if (!observers_.empty()) return;
  observers_.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
      "VeltoPageMenuCaptured", nullptr, [](const foundation::Notification& n) { OpenSurfaces::shared().track(n.userInfo); }));
}

void OpenSurfaces::setCapturesPageMenus(bool on) {
  captures_ = on;
  // Turning capture off also drops and reports the current menu.
  if (!on) dropCaptured();
}

// Ignored while capture is off or without a tab and a numeric window; the number is checked
// against every managed window, the last match winning, and an unmatched number drops nothing.
// Otherwise the previous menu is dropped and reported before the new one takes the next id, e.g.
// "m1" then "m2".
void OpenSurfaces::track(const Value& posted) {
  if (!posted.isObject() || !captures_ || posted.asObject().empty()) return;
  if (!posted["tab"].isString()) return;
  // The page view names its window by number: values can't carry the window itself.
  if (!posted["window"].isNumber()) return;
  long number = static_cast<long>(posted["window"].asDouble());
  std::optional<std::string> windowId;
  for (const std::string& id : WindowManager::shared().ids()) {
    appkit::WindowRef w = WindowManager::shared().window(id);
    if (w && w->windowNumber() == number) windowId = id;
  }
  if (!windowId) return;
  dropCaptured();
  ++next_;
  Tracked t;
  t.id = "m" + std::to_string(next_);
  t.captured.link = posted["link"].isString() ? posted["link"].asString() : "";
  if (posted["items"].isArray()) t.captured.items = posted["items"].asArray();
  t.tab = posted["tab"].asString();
  t.window = windowId;
  // The steady clock drives expiry; the wall time in seconds goes into the record.
  t.openedAt = foundation::Clock::now();
  t.openedAtEpoch = static_cast<double>(foundation::Clock::wallMillis()) / 1000.0;
  open_.push_back(t);
  if (send) send("menuOpened", record(open_.back()));
}

velto::Value::Object OpenSurfaces::record(const Tracked& t) const {
  Value::Object r{
      {"id", Value(t.id)},
      {"kind", Value(t.kind)},
      {"openedAt", Value(t.openedAtEpoch * 1000.0)},
      {"link", Value(t.captured.link)},
      {"captured", Value(true)},
      {"items", capturedRows(t.captured.items, {})},
  };
  if (t.tab) r["tab"] = Value(*t.tab);
  if (t.window) r["window"] = Value(*t.window);
  return r;
}

// Splits in one pass and replaces open_ before reporting, so a send callback already sees the list
// without the dropped menus.
void OpenSurfaces::drop(const std::function<bool(const Tracked&)>& which) {
  std::vector<Tracked> dropped;
  std::vector<Tracked> kept;
  for (auto& t : open_) (which(t) ? dropped : kept).push_back(t);
  open_ = std::move(kept);
  for (const auto& t : dropped) {
    if (send) send("menuDropped", {{"id", Value(t.id)}, {"kind", Value(t.kind)}});
  }
}

// Expiry is applied lazily: list and find call this first, dropping menus older than sixty seconds
// by the steady clock.
void OpenSurfaces::dropExpired() {
  auto now = foundation::Clock::now();
  drop([now](const Tracked& t) { return now - t.openedAt > std::chrono::seconds(60); });
}

void OpenSurfaces::dropCaptured() {
  drop([](const Tracked&) { return true; });
}

velto::Value::Array OpenSurfaces::list() {
  dropExpired();
  Value::Array out;
  for (const auto& t : open_) out.emplace_back(record(t));
  return out;
}

// Throws a missing Problem rather than returning nothing when no unexpired menu has the id.
const OpenSurfaces::Tracked& OpenSurfaces::find(const std::string& id) {
  dropExpired();
  for (const auto& t : open_) {
    if (t.id == id) return t;
  }
  throw Problem(Problem::Kind::missing, "There's no open menu with that id; menus.open lists them.");
}

void OpenSurfaces::dismiss(const std::string& id) {
  // The id is copied because find's reference points into open_, which drop replaces.
  std::string found = find(id).id;
  drop([&](const Tracked& t) { return t.id == found; });
}

// Builds a ref from what the item runs (cmd:command with an optional :arg, sel:selector, or none)
// and, after "@", the titles from the top menu down to the item joined by the \x1f byte; e.g. Copy
// under Edit gives "sel:copy:@Edit\x1fCopy".
std::string OpenSurfaces::ref(const MenuItemRef& item) {
  std::vector<std::string> titles;
  titles.push_back(itemTitle(*item));
  for (MenuRef menu = item->menu(); menu;) {
    MenuRef parent = menu->supermenu();
    if (!parent) break;
    MenuItemRef holder;
    for (const auto& i : parent->items()) {
      // The last parent item holding this menu as submenu is taken; if none does, the climb stops
      // with the titles gathered so far.
      if (i->submenu() == menu) holder = i;
    }
    if (!holder) break;
    titles.push_back(itemTitle(*holder));
    menu = parent;
  }
  std::reverse(titles.begin(), titles.end());
  std::string head = "none";
  if (auto c = asCommandItem(item)) {
    head = "cmd:" + c->command + (c->arg ? ":" + *c->arg : "");
  } else if (!item->action.empty()) {
    head = "sel:" + item->action;
  }
  return head + "@" + velto::strings::join(titles, "\x1f");
}

namespace MenuCatalog {

namespace {

// Rows and actions from the latest capture, each replaced whole on every call.
Value::Array& rowsStore() {
  static Value::Array rows;
  return rows;
}
std::map<std::string, Action>& actions() {
  static std::map<std::string, Action> table;
  return table;
}

bool contains(const std::vector<MenuRef>& menus, const MenuRef& menu) {
  return std::find(menus.begin(), menus.end(), menu) != menus.end();
}

Value::Array describe(const MenuRef& menu, const Value::Array& path, const std::vector<MenuRef>& dynamic,
                      const std::vector<MenuRef>& growing) {
  Value::Array rows;
  for (size_t i = 0; i < menu->items().size(); ++i) {
    const MenuItemRef& item = menu->items()[i];
    // Hidden and window-bound items are left out, but i still counts every item, so paths are real
    // positions in the menu.
    if (item->hidden || isWindow(item->target()) || representsWindow(*item)) continue;
    Value::Array itemPath = path;
    itemPath.emplace_back(static_cast<int64_t>(i));
    if (item->isSeparatorItem()) {
      std::string ref = "separator@";
      for (size_t k = 0; k < itemPath.size(); ++k) ref += (k ? "." : "") + std::to_string(itemPath[k].asInt());
      rows.emplace_back(Value::Object{{"path", Value(itemPath)}, {"title", Value("")}, {"separator", Value(true)}, {"ref", Value(ref)}});
      continue;
    }
    std::string ref = OpenSurfaces::ref(item);
    Value::Object row{{"path", Value(itemPath)}, {"title", Value(itemTitle(*item))}, {"separator", Value(false)}, {"ref", Value(ref)}};
    if (MenuRef sub = item->submenu()) {
      // Dynamic submenus aren't entered; growing ones are, and end with an extra dynamic row whose
      // index is numberOfItems, one past the submenu's last item, hidden ones included.
      if (contains(dynamic, sub)) {
        row["dynamic"] = Value(true);
        row["ref"] = Value("dynamic@" + ref);
      } else {
        Value::Array subRows = describe(sub, itemPath, dynamic, growing);
        if (contains(growing, sub)) {
          Value::Array growPath = itemPath;
          growPath.emplace_back(static_cast<int64_t>(sub->numberOfItems()));
          subRows.emplace_back(Value::Object{{"path", Value(growPath)}, {"title", Value(item->title)},
                                             {"separator", Value(false)}, {"dynamic", Value(true)},
                                             {"ref", Value("dynamic@list@" + item->title)}});
        }
        row["submenu"] = Value(subRows);
      }
    } else {
      if (!item->keyEquivalent.empty()) row["key"] = Value(item->keyEquivalent);
      if (auto c = asCommandItem(item)) {
        row["command"] = Value(c->command);
        if (c->arg) row["arg"] = Value(*c->arg);
      } else if (!item->action.empty()) {
        row["action"] = Value(item->action);
        runtime::Id target = item->target();
        Target t = !target ? Target::none : target == MenuTarget::sharedObject() ? Target::menuTarget : Target::other;
        // Only selector items go into the action table, keyed by ref, with the target classed as
        // none, the shared menu target, or other.
        actions()[ref] = Action{item->action, item->title, t};
      }
    }
    rows.emplace_back(row);
  }
  return rows;
}

}  // namespace

void capture(const MenuRef& menu, const std::vector<MenuRef>& dynamic, const std::vector<MenuRef>& growing) {
  // Clearing first means refs from an earlier capture can't be found; a null menu leaves empty
  // rows.
  actions().clear();
  rowsStore() = menu ? describe(menu, {}, dynamic, growing) : Value::Array{};
}

const Value::Array& rows() { return rowsStore(); }

std::optional<Action> action(const std::string& ref) {
  auto it = actions().find(ref);
  if (it == actions().end()) return std::nullopt;
  return it->second;
}

}  // namespace MenuCatalog

namespace MenuBarAction {

// Selectors perform may send; any other is refused.
const std::set<std::string>& allowedActions() {
  static const std::set<std::string> names = {
      "undo:", "redo:", "cut:", "copy:", "paste:", "pasteAndMatchStyle:", "pasteAsPlainText:", "delete:", "selectAll:",
      "performMiniaturize:", "performZoom:", "toggleFullScreen:", "miniaturizeAll:", "arrangeWindowsInFront:",
      "arrangeInFront:", "toggleKeepOnTop:", "toggleContinuousSpellChecking:", "toggleGrammarChecking:",
      "toggleAutomaticSpellingCorrection:", "toggleSmartInsertDelete:", "toggleAutomaticQuoteSubstitution:",
      "toggleAutomaticDashSubstitution:", "toggleAutomaticLinkDetection:", "toggleAutomaticDataDetection:",
      "toggleAutomaticTextReplacement:", "uppercaseWord:", "lowercaseWord:", "capitalizeWord:", "startSpeaking:",
      "stopSpeaking:"};
  return names;
}

// Selectors sent to the application or the menu target instead of to the window.
const std::set<std::string>& appWideActions() {
  static const std::set<std::string> names = {"miniaturizeAll:", "arrangeInFront:", "arrangeWindowsInFront:"};
  return names;
}

// Checks run in order: known ref, not a background launch, no private window open, allowed
// selector, and a key window that is the named window. App-wide selectors go to the application
// when the item had no target, or to the menu target when that was its target and it responds;
// other selectors go to the named window only when the item had no target and the window responds.
std::string perform(const std::string& ref, const std::string& windowId) {
  using P = OpenSurfaces::Problem;
  auto found = MenuCatalog::action(ref);
  if (!found) throw P(P::Kind::missing, "There's no native menu bar item with that ref; menus.bar lists them.");
  const std::string& title = found->title;
  if (VeltoLaunchConfig::shared().background())
    throw P(P::Kind::refused,
            "A background Velto runs no native menu item (Minimize, Zoom and the like), and run refuses every command "
            "there, so menus.runBar runs nothing in it.");
  if (WindowManager::shared().anyIncognitoWindow()) throw P(P::Kind::refused, kPrivateWindowOpen);
  if (!allowedActions().count(found->action))
    throw P(P::Kind::refused, title + " isn't an editing or window item the velto command may choose (quitting, hiding, "
                                      "closing windows and updates have their own paths or stay with you).");
  appkit::NSApplication& app = appkit::NSApplication::shared();
  appkit::WindowRef key = app.keyWindow();
  if (!key) throw P(P::Kind::refused, "No window is key, so " + title + " would have no window of its own to act on.");
  appkit::WindowRef named = WindowManager::shared().window(windowId);
  if (!named || named != key)
    throw P(P::Kind::refused, title + " acts on the key window, and that isn't the window the velto command named.");
  runtime::Id receiver;
  if (appWideActions().count(found->action)) {
    if (found->target == MenuCatalog::Target::none && app.respondsToSelector(found->action)) {
      receiver = appkit::NSApplication::sharedRef();
    } else if (found->target == MenuCatalog::Target::menuTarget && MenuTarget::shared().respondsToSelector(found->action)) {
      receiver = MenuTarget::sharedObject();
    } else {
      throw P(P::Kind::refused, title + " can't be sent to an explicit target.");
    }
  } else {
    if (found->target == MenuCatalog::Target::none && named->respondsToSelector(found->action)) {
      receiver = named;
    } else {
      throw P(P::Kind::refused, title + " can't be sent to the named window itself, only along the responder chain, so "
                                        "the velto command doesn't choose it.");
    }
  }
  // The title is returned only when sendAction reports that the action was handled; otherwise it
  // is a refusal.
  if (app.sendAction(found->action, receiver, nullptr)) return title;
  throw P(P::Kind::refused, title + " did nothing.");
}

}  // namespace MenuBarAction
