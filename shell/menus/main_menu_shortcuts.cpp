// The UI's shortcut overrides on the menu items, the shortcut list the UI shows and edits, the
// announcement of changed shortcuts to the host, and the small queries of the menu bar.
#include "base/strings.h"
#include "host/velto_host.h"
#include "platform/appkit/application.h"
#include "platform/appkit/text_view.h"
#include "platform/modules/convert.h"
#include "shell/menus/command_item.h"
#include "shell/menus/command_table.h"
#include "shell/menus/key_equivalents.h"
#include "shell/menus/main_menu.h"
#include "shell/menus/menu_state.h"
#include "shell/menus/modifier_name.h"
#include "shell/windows/riredo_hot_key.h"

namespace MainMenu {

namespace {

using appkit::MenuItemRef;
using appkit::MenuRef;
namespace F = appkit::NSEventModifierFlags;

// Reads a stored binding as key first, then modifier names; e.g. {"k", "command", "shift"} gives
// key "k" and the flags ModifierNames::flags makes of the two names. A null or empty binding, or
// an empty first string, gives an empty key and leaves mods as constructed.
CommandTable::Shortcut bindingShortcut(const std::vector<std::string>* binding) {
  CommandTable::Shortcut s;
  if (binding && !binding->empty()) s.key = binding->front();
  if (!s.key.empty()) s.mods = ModifierNames::flags(std::vector<std::string>(binding->begin() + 1, binding->end()));
  return s;
}

}  // namespace

const std::string leftArrow = "\xEF\x9C\x82";
const std::string rightArrow = "\xEF\x9C\x83";

// Holds leftArrow and rightArrow along with two further key strings.
const std::set<std::string>& caretArrows() {
  static const std::set<std::string> arrows = {"\xEF\x9C\x82", "\xEF\x9C\x83", "\xEF\x9C\x80", "\xEF\x9C\x81"};
  return arrows;
}

// Commands whose items are made per entry in the dynamic submenus; shortcutList leaves out any
// group whose primary item runs one of them.
const std::set<std::string>& dynamicCommands() {
  static const std::set<std::string> ids = {"openBookmark",       "restoreClosed",       "moveTabToProfile", "moveTabToWindow",
                                            "addBookmarkToFolder", "addFolderToSidebar", "restoreArcFolders"};
  return ids;
}

// The last list sent to the host; it stays empty until the first announcement, so that one always
// goes out.
std::optional<std::vector<std::string>>& announcedShortcuts() {
  static std::optional<std::vector<std::string>> last;
  return last;
}

// Visits every leaf item depth first with the titles of the submenu items above it;
// submenu-holding items themselves aren't passed to body, separators and the system Services menu
// are skipped, and a null menu visits nothing.
void walk(const MenuRef& menu, const std::vector<std::string>& path,
          const std::function<void(const MenuItemRef&, const std::vector<std::string>&)>& body) {
  if (!menu) return;
  for (const MenuItemRef& item : menu->items()) {
    if (item->isSeparatorItem()) continue;
    if (MenuRef sub = item->submenu()) {
      if (sub == appkit::NSApplication::shared().servicesMenu) continue;
      std::vector<std::string> deeper = path;
      deeper.push_back(item->title);
      walk(sub, deeper, body);
      continue;
    }
    body(item, path);
  }
}

// Groups rebindable items by shortcut id in menu order so items sharing a command get one binding;
// alternates are left out. A visible item replaces a hidden primary, e.g. hidden A, visible B,
// visible C gives primary B with B's path and items A, B, C.
std::vector<std::pair<std::string, ShortcutGroup>> shortcutGroups() {
  std::vector<std::pair<std::string, ShortcutGroup>> groups;
  std::map<std::string, size_t> index;
  walk(appkit::NSApplication::shared().mainMenu(), {}, [&](const MenuItemRef& item, const std::vector<std::string>& path) {
    const Rebindable* r = rebindable(item);
    if (!r) return;
    if (auto c = asCommandItem(item); c && c->commandAlternateOf) return;
    std::string id = r->shortcutId();
    auto found = index.find(id);
    if (found == index.end()) {
      index[id] = groups.size();
      groups.push_back({id, ShortcutGroup{item, path, {item}}});
      return;
    }
    ShortcutGroup& g = groups[found->second].second;
    if (g.primary->hidden && !item->hidden) {
      g.primary = item;
      g.path = path;
    }
    g.items.push_back(item);
  });
  return groups;
}

void setShortcut(const MenuItemRef& item, const std::vector<std::string>* binding) { putShortcut(*item, bindingShortcut(binding)); }

void applyShortcuts(const Table& table) {
  // When RiredoVeltoHotKey::holdsFunction's answer for this table differs from the stored flag,
  // the flag is updated and a started hot key refreshed.
  bool holds = RiredoVeltoHotKey::holdsFunction(table);
  if (holds != RiredoVeltoHotKey::bindingHoldsFunction()) {
    RiredoVeltoHotKey::bindingHoldsFunction() = holds;
    if (RiredoVeltoHotKey::shared().started()) RiredoVeltoHotKey::shared().update();
  }
  for (auto& [id, group] : shortcutGroups()) {
    auto entry = table.find(id);
    // A group absent from the table goes back to its defaults; a default with no key gets no
    // modifiers.
    if (entry == table.end()) {
      for (const MenuItemRef& item : group.items) {
        const Rebindable* r = rebindable(item);
        CommandTable::Shortcut d{r->defaultKey(), r->defaultKey().empty() ? 0 : r->defaultModifiers()};
        putShortcut(*item, d);
      }
      continue;
    }
    const auto& bindings = entry->second;
    for (const MenuItemRef& item : group.items) {
      // The primary and every visible item take the first binding, or none when the list is empty.
      if (item == group.primary || !item->hidden) {
        setShortcut(item, bindings.empty() ? nullptr : &bindings.front());
        continue;
      }
      // A hidden non-primary item keeps its default only if a binding from the second one onward
      // matches it in key-equivalent form, otherwise it is cleared; e.g. bindings [Cmd-K, Cmd-L]
      // and a hidden item defaulting to Cmd-L keep Cmd-L.
      const Rebindable* r = rebindable(item);
      const std::vector<std::string>* kept = nullptr;
      if (!r->defaultKey().empty()) {
        CommandTable::Shortcut own = CommandTable::keyEquivalentForm({r->defaultKey(), r->defaultModifiers()});
        for (size_t i = 1; i < bindings.size() && !kept; ++i) {
          if (CommandTable::keyEquivalentForm(bindingShortcut(&bindings[i])) == own) kept = &bindings[i];
        }
      }
      setShortcut(item, kept);
    }
  }
  // Alternates were left out of shortcutGroups, so the profile alternates are handled here: each
  // takes its command's first binding and is hidden when it has none.
  for (const MenuItemRef& item : profiles()->items()) {
    auto c = asCommandItem(item);
    if (!c || !c->commandAlternateOf) continue;
    auto entry = table.find(c->shortcutId());
    static const std::vector<std::vector<std::string>> none;
    const auto& bindings = entry == table.end() ? none : entry->second;
    setShortcut(item, bindings.empty() ? nullptr : &bindings.front());
    item->hidden = bindings.empty();
  }
  announceShortcuts();
}

void announceShortcuts() {
  // Only state that came from the app is announced; each rebindable item adds identifier, key and
  // modifier mask as text, and the host hears only when the list differs from the last one sent.
  if (!MenuState::current().fromApp) return;
  std::vector<std::string> texts;
  walk(appkit::NSApplication::shared().mainMenu(), {}, [&](const MenuItemRef& item, const std::vector<std::string>&) {
    if (!rebindable(item)) return;
    texts.push_back(item->identifier + "=" + item->keyEquivalent + "|" + std::to_string(item->keyEquivalentModifierMask));
  });
  if (announcedShortcuts() && *announcedShortcuts() == texts) return;
  announcedShortcuts() = texts;
  VeltoHost::menuShortcutsChanged();
  if (RiredoVeltoHotKey::shared().started()) RiredoVeltoHotKey::shared().update();
}

CommandTable::Shortcut shortcut(const appkit::NSMenuItem& item) {
  return CommandTable::storedForm({item.keyEquivalent, item.keyEquivalentModifierMask});
}

// Rebindable groups with a default title and no dynamic command come first, remappable; then any
// other visible titled item with a key and an action becomes a fixed row with id "system:" plus
// its path and title joined by " > ", e.g. "system:Edit > Copy", and a repeated id is listed once.
velto::Value::Array shortcutList() {
  velto::Value::Array rows;
  std::set<std::string> listed;
  for (const auto& [id, group] : shortcutGroups()) {
    auto c = asCommandItem(group.primary);
    if (c && dynamicCommands().count(c->command)) continue;
    const Rebindable* r = rebindable(group.primary);
    if (r->defaultTitle().empty()) continue;
    listed.insert(id);
    rows.emplace_back(velto::Value::Object{
        {"id", velto::Value(id)},
        {"title", velto::Value(r->defaultTitle())},
        {"path", modules::toValue(group.path)},
        {"remappable", velto::Value(true)},
        {"mouseBindable", velto::Value(c && c->command != "tabSwitcher")},
    });
  }
  walk(appkit::NSApplication::shared().mainMenu(), {}, [&](const MenuItemRef& item, const std::vector<std::string>& path) {
    if (rebindable(item) || item->hidden || item->title.empty() || item->keyEquivalent.empty() || item->action.empty()) return;
    std::vector<std::string> full = path;
    full.push_back(item->title);
    std::string id = "system:" + velto::strings::join(full, " > ");
    if (!listed.insert(id).second) return;
    CommandTable::Shortcut s = shortcut(*item);
    rows.emplace_back(velto::Value::Object{
        {"id", velto::Value(id)},
        {"title", velto::Value(item->title)},
        {"path", modules::toValue(path)},
        {"remappable", velto::Value(false)},
        {"key", velto::Value(s.key)},
        {"modifiers", modules::toValue(ModifierNames::names(s.mods))},
    });
  });
  return rows;
}

// The key is lower-cased and one control character is folded to a tab before matching any
// tabSwitcher item; only control, option and command are compared, so Shift alone doesn't stop a
// match.
bool isSwitcherKey(const appkit::NSEvent& event) {
  std::string chars = velto::strings::lowerASCII(event.charactersIgnoringModifiers());
  if (chars == "\x19") chars = "\t";
  bool found = false;
  constexpr uint64_t kCompared = F::control | F::option | F::command;
  walk(appkit::NSApplication::shared().mainMenu(), {}, [&](const MenuItemRef& item, const std::vector<std::string>&) {
    auto c = asCommandItem(item);
    if (found || !c || c->command != "tabSwitcher" || item->keyEquivalent.empty()) return;
    if (velto::strings::lowerASCII(item->keyEquivalent) == chars &&
        (item->keyEquivalentModifierMask & kCompared) == (event.modifierFlags() & kCompared))
      found = true;
  });
  return found;
}

// A text view always counts; a page view, recognised by class name, counts only when it answers
// textInputType with a nonzero value; null and anything else don't.
bool editsText(const runtime::Id& responder) {
  if (!responder) return false;
  if (std::dynamic_pointer_cast<appkit::NSTextView>(responder) || responder->isKindOf(appkit::NSTextView::runtimeClass()))
    return true;
  if (responder->className() == "RenderWidgetHostViewCocoa") {
    runtime::Selector<long()> textInputType{"textInputType"};
    if (responder->responds(textInputType)) return responder->send(textInputType) != 0;
  }
  return false;
}

// Returns the first command item in menu order with that shortcut id, skipping tab switcher items
// and alternates; null when none matches.
std::shared_ptr<CommandItem> commandItem(const std::string& shortcutId) {
  std::shared_ptr<CommandItem> found;
  walk(appkit::NSApplication::shared().mainMenu(), {}, [&](const MenuItemRef& item, const std::vector<std::string>&) {
    auto c = asCommandItem(item);
    if (found || !c || c->command == "tabSwitcher" || c->commandAlternateOf) return;
    if (c->shortcutId() == shortcutId) found = c;
  });
  return found;
}

}  // namespace MainMenu
