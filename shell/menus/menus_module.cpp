/*
 * Implements the declared menus module. It owns the module's lifetime, attaches the command
 * channel, starts the open-surfaces feed and installs the main menu on the main thread. Menu state
 * and bookmarks pushed by the UI replace the shared MenuState and refresh the main menu. Context
 * menus are built from row trees, popped up at the mouse, and resolve their promise with the
 * chosen id or null. While one is open, openMenu lets updateMenu restyle its keep-open rows in
 * place.
 */
#include "shell/menus/menus_module.h"

#include <map>

#include "pages/rgba.h"
#include "platform/appkit/application.h"
#include "platform/appkit/image.h"
#include "shell/menus/menu_swatch.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/modules/exception.h"
#include "shell/declarations.h"
#include "shell/menus/keep_open_menu_row.h"
#include "shell/menus/main_menu.h"
#include "shell/menus/menu_catalog.h"
#include "shell/menus/menu_choice.h"
#include "shell/menus/menu_state.h"
#include "shell/menus/modifier_name.h"
#include "shell/menus/mouse_shortcuts.h"
#include "shell/menus/share_menu.h"
#include "shell/menus/shortcut_recorder.h"
#include "shell/module_lifetime.h"
#include "shell/shell_events.h"
#include "shell/windows/riredo_hot_key.h"
#include "shell/windows/window_manager.h"

namespace {

// A refused problem maps to "refused" and any other kind to "no_window", with the problem's
// message.
[[noreturn]] void rejectProblem(const OpenSurfaces::Problem& p) {
  throw modules::Exception(p.kind == OpenSurfaces::Problem::Kind::refused ? "refused" : "no_window", p.what());
}

// The command-line tool sees no menu, open or in the bar, while a private window is open.
void refuseWhilePrivate() {
  // Throws, so the caller gets an error instead of any listing.
  if (WindowManager::shared().anyIncognitoWindow()) throw modules::Exception("refused", MenuBarAction::kPrivateWindowOpen);
}

// The rows as the declared lists of dictionaries.
std::vector<velto::Value::Object> objects(const velto::Value::Array& rows) {
  std::vector<velto::Value::Object> out;
  for (const auto& r : rows) out.push_back(r.asObject());
  return out;
}

// Flattens the tree into an id map, skipping separators. A later duplicate id replaces an earlier
// one. The pointers point into items and are valid only while items lives.
void collectRows(const std::vector<shell::MenuItem>& items, std::map<std::string, const shell::MenuItem*>& rows) {
  for (const auto& item : items) {
    if (item.separator) continue;
    rows[item.id] = &item;
    if (item.children) collectRows(*item.children, rows);
  }
}

// Only keep-open rows whose id is in the map change. Submenus are walked at every level.
void updateRows(const appkit::MenuRef& menu, const std::map<std::string, const shell::MenuItem*>& rows) {
  if (!menu) return;
  for (const auto& item : menu->items()) {
    if (auto row = std::dynamic_pointer_cast<KeepOpenMenuRow>(item->view)) {
      auto found = rows.find(row->id);
      if (found != rows.end()) {
        row->title = found->second->title;
        row->checked = found->second->checked;
        row->enabled = found->second->enabled;
        // The native item's state and enabled flag are kept in line with what the row draws.
        item->state = row->checked ? appkit::NSControlStateValueOn : appkit::NSControlStateValueOff;
        item->enabled = row->enabled;
        row->redraw();
      }
    }
    updateRows(item->submenu(), rows);
  }
}

}  // namespace

MenusModule::MenusModule() : lifetime_(ModuleLifetime::make()) {}
MenusModule::~MenusModule() = default;

std::weak_ptr<appkit::NSMenu>& MenusModule::openMenu() {
  // Weak, so it never keeps a closed menu alive. It is set only while a popup is running.
  static std::weak_ptr<appkit::NSMenu> menu;
  return menu;
}

void MenusModule::created() {
  const modules::Module* self = this;
  // The end-of-life work stops the recorder only if this module owns it, retires the module's
  // events, and turns page-menu capture off on a later main-queue turn.
  lifetime_->begin(*this, [self] {
    if (ShortcutRecorder::shared().owner() == self) ShortcutRecorder::shared().stop();
    ShellEvents::retire(self);
    dispatch::Queue::main().async([] { OpenSurfaces::shared().setCapturesPageMenus(false); });
  });
  ShellEvents::attach(ShellEvents::Channel::command, shared_from_this(), lifetime_);
  std::weak_ptr<modules::Module> weak = weak_from_this();
  lifetime_->onMain([weak] {
    // A "type" key is added unless the data already has one. Messages sent after the module is
    // gone are dropped.
    OpenSurfaces::shared().send = [weak](const std::string& type, const velto::Value::Object& data) {
      auto module = weak.lock();
      if (!module) return;
      velto::Value::Object body = data;
      if (!body.contains("type")) body["type"] = velto::Value(type);
      module->sendEvent("onSurface", velto::Value(body));
    };
    OpenSurfaces::shared().start();
  });
  lifetime_->onMain([] { appkit::NSApplication::shared().setMainMenu(MainMenu::build()); });
}

void MenusModule::destroyed() {
  // Detaches from every channel with a no-op callback, then ends the lifetime.
  ShellEvents::detach(this, [](std::set<ShellEvents::Channel>) {});
  lifetime_->end();
}

void MenusModule::setMenuState(const shell::MenuStateUpdate& update) {
  // The old flag is kept so the hot key is updated only when the flag changes and the hot key has
  // started.
  bool anyApp = MenuState::current().riredoVeltoShortcutFromAnyApp;
  // Replaces the whole state; only the bookmarks carry over, through make.
  MenuState::current() = MenuState::make(update);
  MainMenu::refresh();
  MouseShortcuts::shared().update();
  if (anyApp != MenuState::current().riredoVeltoShortcutFromAnyApp && RiredoVeltoHotKey::shared().started())
    RiredoVeltoHotKey::shared().update();
}

appkit::MenuRef MenusModule::contextMenu(const std::vector<shell::MenuItem>& items, const std::shared_ptr<MenuChoice>& choice) {
  auto menu = appkit::NSMenu::make();
  // With auto-enabling off, each item's enabled flag comes from its row rather than from
  // validation.
  menu->autoenablesItems = false;
  for (const auto& row : items) {
    if (row.separator) {
      menu->addItem(appkit::NSMenuItem::separatorItem());
      continue;
    }
    auto item = appkit::NSMenuItem::make(row.title, "", row.key);
    if (!row.modifiers.empty()) item->keyEquivalentModifierMask = ModifierNames::flags(row.modifiers);
    if (row.children) {
      // The same choice object is passed down, so a pick at any depth resolves the one promise.
      item->setSubmenu(contextMenu(*row.children, choice));
    } else if (row.share) {
      auto share = appkit::NSMenu::make();
      share->autoenablesItems = false;
      std::string id = row.id;
      // Share item ids are the row id, ":via:", then the service. Row "r" and service "s" give
      // "r:via:s".
      for (const auto& s : ShareServices::menuItems(choice, "choose:", [id](const std::string& t) { return id + ":via:" + t; }))
        share->addItem(s);
      item->setSubmenu(share);
    } else {
      item->action = "choose:";
      item->setTarget(choice);
      // The row id travels with the item, so the choice knows which row was picked.
      item->representedObject = row.id;
      if (row.keepOpen) {
        // Keep-open rows draw their own view, sized to the title's width and the fixed row height.
        auto view = std::make_shared<KeepOpenMenuRow>(row.id, row.title, row.checked, row.enabled);
        view->setFrame(appkit::NSRect::make(0, 0, KeepOpenMenuRow::width(row.title), KeepOpenMenuRow::rowHeight()));
        view->autoresizingMask = appkit::NSAutoresizingMaskOptions::widthSizable;
        item->view = view;
      }
    }
    item->isAlternate = row.alternate;
    item->enabled = row.enabled;
    item->state = row.checked ? appkit::NSControlStateValueOn : appkit::NSControlStateValueOff;
    // A symbol wins over a swatch. A swatch shows only when its hex parses. An unparseable dark
    // hex falls back to the light colour.
    if (row.symbol) {
      item->image = appkit::NSImage::systemSymbol(*row.symbol, 16);
    } else if (auto light = row.swatch ? pages::RGBA::fromHex(*row.swatch) : std::nullopt) {
      item->image = MenuSwatch::image(*light, row.swatchDark ? pages::RGBA::fromHex(*row.swatchDark) : std::nullopt);
    }
    // Menus here always show an item's image beside its title, so no item has to ask for it
    // (the rule that turns images on for newer systems' menus has nothing to act on).
    menu->addItem(item);
  }
  return menu;
}

void MenusModule::updateMenu(const std::vector<shell::MenuItem>& items) {
  // With no menu open, the update does nothing.
  auto menu = openMenu().lock();
  if (!menu) return;
  std::map<std::string, const shell::MenuItem*> rows;
  collectRows(items, rows);
  updateRows(menu, rows);
}

void MenusModule::showMenu(const std::vector<shell::MenuItem>& items, modules::Promise promise) {
  // With a test file present, no menu is shown and the promise resolves with the test pick, or
  // null.
  if (auto file = MenuChoice::testFile("appMenu", "menu.json")) {
    auto picked = MenuChoice::testPick(items, *file);
    promise.resolve(picked ? velto::Value(*picked) : velto::Value());
    return;
  }
  auto choice = std::make_shared<MenuChoice>();
  auto menu = contextMenu(items, choice);
  appkit::NSPoint at = appkit::NSEvent::mouseLocation();
  auto popUp = [menu, choice, at, promise] {
    // The popup call returns only after the menu closes. openMenu is cleared only if it still
    // holds this menu, so a newer menu isn't forgotten.
    openMenu() = menu;
    menu->popUpMenuPositioningItem(nullptr, at, nullptr);
    if (openMenu().lock() == menu) openMenu().reset();
    // Resolves on a later main-queue turn, with the chosen id or null when nothing was picked.
    dispatch::Queue::main().async([choice, promise] {
      promise.resolve(choice->chosen ? velto::Value(*choice->chosen) : velto::Value());
    });
  };
  // Menus with keep-open rows pop up on a later main-queue turn. Others pop up at once.
  if (MenuChoice::anyKeepOpen(items)) {
    dispatch::Queue::main().async(popUp);
  } else {
    popUp();
  }
}

void MenusModule::recordShortcut(modules::Promise promise) {
  // Liveness is checked under the lifetime's lock. A module past its end resolves null instead of
  // recording.
  std::lock_guard<std::recursive_mutex> guard(lifetime_->lock());
  if (!lifetime_->isAlive()) {
    promise.resolve(velto::Value());
    return;
  }
  ShortcutRecorder::shared().record(promise, this);
}

modules::ModuleDefinition MenusModule::definition() {
  modules::ModuleDefinition d;
  // Binds each declared name to its implementation. finish runs only after all of them are bound.
  shell::DeclaredDefinition declared(shell::declarations::MenusNative(), d);
  d.onCreate([this] { created(); });
  d.onDestroy([this] { destroyed(); });
  std::weak_ptr<modules::Module> weakSelf = weak_from_this();
  declared
      .implement("setMenuState", [](shell::MenuStateUpdate update) { setMenuState(update); })
      .implement("setMenuBookmarks",
                 [](shell::MenuBookmarks bookmarks) {
                   MenuState::setBookmarks(bookmarks);
                   MainMenu::refresh();
                 })
      .implement("showMenu",
                 [weakSelf](std::vector<shell::MenuItem> items, modules::Promise promise) {
                   // Once the module is gone, the promise resolves null instead of showing
                   // anything.
                   auto self = std::static_pointer_cast<MenusModule>(weakSelf.lock());
                   if (!self) {
                     promise.resolve(velto::Value());
                     return;
                   }
                   self->showMenu(items, promise);
                 })
      .implement("updateMenu", [](std::vector<shell::MenuItem> items) { updateMenu(items); })
      .implement("openSurfaces",
                 [] {
                   refuseWhilePrivate();
                   return objects(OpenSurfaces::shared().list());
                 })
      .implement("capturePageMenus", [](bool on) { OpenSurfaces::shared().setCapturesPageMenus(on); })
      .implement("dismissSurface",
                 [](std::string id) {
                   refuseWhilePrivate();
                   try {
                     OpenSurfaces::shared().dismiss(id);
                   } catch (const OpenSurfaces::Problem& p) {
                     // Problems become module exceptions. Any other exception passes through
                     // unchanged.
                     rejectProblem(p);
                   }
                 })
      .implement("menuBar",
                 []() -> std::vector<velto::Value::Object> {
                   refuseWhilePrivate();
                   return objects(MenuCatalog::rows());
                 })
      .implement("performMenuBarItem",
                 [](std::string ref, std::string windowId) {
                   try {
                     // Here too, problems turn into "refused" or "no_window" exceptions.
                     return MenuBarAction::perform(ref, windowId);
                   } catch (const OpenSurfaces::Problem& p) {
                     rejectProblem(p);
                   }
                 })
      .implement("menuShortcuts",
                 [] {
                   return objects(MainMenu::shortcutList());
                 })
      .implement("recordShortcut",
                 [weakSelf](modules::Promise promise) {
                   auto self = std::static_pointer_cast<MenusModule>(weakSelf.lock());
                   if (!self) {
                     promise.resolve(velto::Value());
                     return;
                   }
                   self->recordShortcut(promise);
                 })
      .implement("cancelRecording",
                 [] {
                   // Resolves any pending recording promise with null. Nothing happens when none
                   // is pending.
                   if (auto p = ShortcutRecorder::shared().stop()) p->resolve(velto::Value());
                 })
      .implement("mouseShortcutMonitor", [] {
        // Reports whether the mouse monitor is installed now and its installs count.
        return velto::Value::Object{{"installed", velto::Value(MouseShortcuts::shared().installed())},
                                    {"installs", velto::Value(MouseShortcuts::shared().installs())}};
      });
  declared.finish();
  return d;
}
