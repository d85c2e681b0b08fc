/*
 * Lists, for each record type the UI can pass to a shell function, the key that fills each member.
 * When an argument is converted into a record, RecordFields uses these pairs to read each key into
 * its member. A key left out or given as null keeps the member's initializer from
 * declared_records.h, and a value of the wrong kind refuses the call. Each key text here is the
 * member's own name, so renaming a member also renames what the UI must send.
 */
#include "shell/declared_records.h"

namespace shell {

void OpenWindowOptions::fields(RecordFields<OpenWindowOptions>& f) {
  using T = OpenWindowOptions;
  // frame is an optional Rect; the tests show it accepts an object with x, y, width and height or
  // a list of four numbers, and refuses three.
  f("frame", &T::frame);
  f("display", &T::display);
  f("incognito", &T::incognito);
  f("title", &T::title);
  f("focus", &T::focus);
  f("kind", &T::kind);
  f("profile", &T::profile);
  f("size", &T::size);
  f("behind", &T::behind);
  f("chromeWindow", &T::chromeWindow);
  f("claim", &T::claim);
  f("pointer", &T::pointer);
  f("returnTo", &T::returnTo);
  f("cover", &T::cover);
  f("animated", &T::animated);
}

void MenuItem::fields(RecordFields<MenuItem>& f) {
  using T = MenuItem;
  f("separator", &T::separator);
  f("id", &T::id);
  f("title", &T::title);
  f("symbol", &T::symbol);
  f("swatch", &T::swatch);
  f("swatchDark", &T::swatchDark);
  f("key", &T::key);
  // Each entry must be one of the ModifierName strings; one unknown name refuses the whole call.
  f("modifiers", &T::modifiers);
  f("enabled", &T::enabled);
  f("checked", &T::checked);
  f("alternate", &T::alternate);
  f("keepOpen", &T::keepOpen);
  // children is a list of MenuItem again, so nested items are converted and checked by these same
  // fields at every depth.
  f("children", &T::children);
  f("share", &T::share);
}

void MenuEntry::fields(RecordFields<MenuEntry>& f) {
  f("id", &MenuEntry::id);
  f("title", &MenuEntry::title);
  f("current", &MenuEntry::current);
}

void MenuExtension::fields(RecordFields<MenuExtension>& f) {
  f("id", &MenuExtension::id);
  f("title", &MenuExtension::title);
  f("icon", &MenuExtension::icon);
}

void MenuBookmark::fields(RecordFields<MenuBookmark>& f) {
  f("id", &MenuBookmark::id);
  f("title", &MenuBookmark::title);
  f("url", &MenuBookmark::url);
  f("children", &MenuBookmark::children);
}

// Every member of MenuStateUpdate is optional, so a key left out stays empty and that part of the
// menu state is not replaced.
void MenuStateUpdate::fields(RecordFields<MenuStateUpdate>& f) {
  using T = MenuStateUpdate;
  f("checked", &T::checked);
  f("disabled", &T::disabled);
  f("titles", &T::titles);
  f("profiles", &T::profiles);
  f("windows", &T::windows);
  f("recentlyClosed", &T::recentlyClosed);
  f("recentlyClosedGroups", &T::recentlyClosedGroups);
  f("warnBeforeQuitting", &T::warnBeforeQuitting);
  f("warnBeforeClosingWindow", &T::warnBeforeClosingWindow);
  f("undoReopensClosedTab", &T::undoReopensClosedTab);
  f("linksOpenInRiredoVelto", &T::linksOpenInRiredoVelto);
  f("riredoVeltoShortcutFromAnyApp", &T::riredoVeltoShortcutFromAnyApp);
  f("bookmarksShown", &T::bookmarksShown);
  f("downloadsInProgress", &T::downloadsInProgress);
  f("extensions", &T::extensions);
  f("shortcuts", &T::shortcuts);
  f("mouseShortcuts", &T::mouseShortcuts);
}

void MenuBookmarks::fields(RecordFields<MenuBookmarks>& f) {
  f("bookmarkFolders", &MenuBookmarks::bookmarkFolders);
  f("recentBookmarks", &MenuBookmarks::recentBookmarks);
  f("bookmarksBar", &MenuBookmarks::bookmarksBar);
  f("otherBookmarks", &MenuBookmarks::otherBookmarks);
}

void ConfirmOptions::fields(RecordFields<ConfirmOptions>& f) {
  using T = ConfirmOptions;
  f("title", &T::title);
  f("message", &T::message);
  // Absent, confirmTitle and cancelTitle keep "OK" and "Cancel" from the struct, as the defaults
  // test checks.
  f("confirmTitle", &T::confirmTitle);
  f("cancelTitle", &T::cancelTitle);
  f("destructive", &T::destructive);
  f("suppression", &T::suppression);
  f("windowId", &T::windowId);
  f("onlyIfShown", &T::onlyIfShown);
  f("dismissKey", &T::dismissKey);
  f("sheetOnly", &T::sheetOnly);
}

void ChooseOptions::fields(RecordFields<ChooseOptions>& f) {
  using T = ChooseOptions;
  f("title", &T::title);
  f("message", &T::message);
  f("choices", &T::choices);
  f("cancelChoice", &T::cancelChoice);
  f("noDefault", &T::noDefault);
  f("windowId", &T::windowId);
  f("onlyIfShown", &T::onlyIfShown);
  f("dismissKey", &T::dismissKey);
}

void PromptOptions::fields(RecordFields<PromptOptions>& f) {
  using T = PromptOptions;
  f("title", &T::title);
  f("message", &T::message);
  f("value", &T::value);
  f("placeholder", &T::placeholder);
  f("confirmTitle", &T::confirmTitle);
  f("windowId", &T::windowId);
}

void NotificationOptions::fields(RecordFields<NotificationOptions>& f) {
  using T = NotificationOptions;
  f("id", &T::id);
  f("title", &T::title);
  f("body", &T::body);
  f("subtitle", &T::subtitle);
  f("silent", &T::silent);
  f("icon", &T::icon);
  f("tabId", &T::tabId);
  f("windowId", &T::windowId);
  f("origin", &T::origin);
  f("dismissible", &T::dismissible);
  // data is an arbitrary object passed through as a velto::Value::Object, with no fixed keys of
  // its own.
  f("data", &T::data);
}

}  // namespace shell
