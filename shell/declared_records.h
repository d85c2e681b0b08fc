// The records and enumerations the UI passes to shell module functions, with their keys and
// defaults: a key the UI leaves out (or passes as null) keeps the field's default, a value of the
// wrong kind refuses the whole call before the operation runs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/value.h"
#include "platform/modules/convert.h"
#include "platform/modules/geometry.h"
#include "shell/declaration.h"

namespace shell {

using modules::RecordFields;

// The UI sends each enumerator as the exact, case-sensitive string given in EnumCases at the end
// of this header; anything else refuses the call.
enum class WindowKind { browser, small, settings, import, intro };
enum class ModifierName { control, option, shift, command, function };
enum class UpdateChannel { stable, nightly };

// What openWindow is asked for.
struct OpenWindowOptions {
  // kTypeName is the text a declaration uses for this record among its argument types, e.g.
  // openWindow's second argument is "OpenWindowOptions".
  static constexpr const char* kTypeName = "OpenWindowOptions";
  // Empty when the key is absent or null; otherwise the Rect converted from an object or four
  // numbers.
  std::optional<modules::Rect> frame;
  std::optional<std::string> display;
  bool incognito = false;
  std::string title;
  // Unlike most flags here, focus defaults to true, so leaving the key out still focuses the
  // window.
  bool focus = true;
  // browser is what an empty options object gives; the defaults test checks it.
  WindowKind kind = WindowKind::browser;
  std::optional<std::string> profile;
  std::optional<modules::Size> size;
  std::optional<std::string> behind;
  std::optional<std::string> chromeWindow;
  std::optional<std::string> claim;
  std::optional<modules::Point> pointer;
  std::optional<std::string> returnTo;
  std::optional<std::string> cover;
  bool animated = false;
  static void fields(RecordFields<OpenWindowOptions>& f);
};

// One item of a menu, nested through "children".
struct MenuItem {
  // Appears in declared argument types as text, e.g. showMenu takes "list<MenuItem>".
  static constexpr const char* kTypeName = "MenuItem";
  bool separator = false;
  std::string id;
  std::string title;
  std::optional<std::string> symbol;
  std::optional<std::string> swatch;
  std::optional<std::string> swatchDark;
  // An empty key means the item has no key.
  std::string key;
  std::vector<ModifierName> modifiers;
  // Defaults to true, so an item given only id and title is enabled and unchecked.
  bool enabled = true;
  bool checked = false;
  bool alternate = false;
  bool keepOpen = false;
  // Empty when the key is absent. This is different from a present but empty list, which the
  // optional keeps apart.
  std::optional<std::vector<MenuItem>> children;
  bool share = false;
  static void fields(RecordFields<MenuItem>& f);
};

struct MenuEntry {
  static constexpr const char* kTypeName = "MenuEntry";
  std::string id;
  std::string title;
  bool current = false;
  static void fields(RecordFields<MenuEntry>& f);
};

struct MenuExtension {
  static constexpr const char* kTypeName = "MenuExtension";
  std::string id;
  std::string title;
  std::optional<std::string> icon;
  static void fields(RecordFields<MenuExtension>& f);
};

struct MenuBookmark {
  static constexpr const char* kTypeName = "MenuBookmark";
  std::string id;
  std::string title;
  std::optional<std::string> url;
  std::optional<std::vector<MenuBookmark>> children;
  static void fields(RecordFields<MenuBookmark>& f);
};

// The menu bar's state. Each key the UI gives replaces that part of the state, so every field
// tells whether it was given.
struct MenuStateUpdate {
  static constexpr const char* kTypeName = "MenuStateUpdate";
  std::optional<std::vector<std::string>> checked;
  std::optional<std::vector<std::string>> disabled;
  std::optional<std::map<std::string, std::string>> titles;
  std::optional<std::vector<MenuEntry>> profiles;
  std::optional<std::vector<MenuEntry>> windows;
  std::optional<std::vector<MenuEntry>> recentlyClosed;
  std::optional<std::vector<MenuEntry>> recentlyClosedGroups;
  std::optional<bool> warnBeforeQuitting;
  std::optional<bool> warnBeforeClosingWindow;
  std::optional<bool> undoReopensClosedTab;
  std::optional<bool> linksOpenInRiredoVelto;
  std::optional<bool> riredoVeltoShortcutFromAnyApp;
  std::optional<bool> bookmarksShown;
  std::optional<int64_t> downloadsInProgress;
  std::optional<std::vector<MenuExtension>> extensions;
  // Each shortcut name maps to a list of lists of strings.
  std::optional<std::map<std::string, std::vector<std::vector<std::string>>>> shortcuts;
  std::optional<std::map<std::string, std::vector<std::string>>> mouseShortcuts;
  static void fields(RecordFields<MenuStateUpdate>& f);
};

struct MenuBookmarks {
  static constexpr const char* kTypeName = "MenuBookmarks";
  std::vector<MenuEntry> bookmarkFolders;
  std::vector<MenuBookmark> recentBookmarks;
  std::vector<MenuBookmark> bookmarksBar;
  std::vector<MenuBookmark> otherBookmarks;
  static void fields(RecordFields<MenuBookmarks>& f);
};

struct ConfirmOptions {
  static constexpr const char* kTypeName = "ConfirmOptions";
  std::string title;
  std::string message;
  // Non-empty defaults, so a confirm given an empty object still has titled buttons.
  std::string confirmTitle = "OK";
  std::string cancelTitle = "Cancel";
  bool destructive = false;
  std::optional<std::string> suppression;
  std::optional<std::string> windowId;
  bool onlyIfShown = false;
  std::optional<std::string> dismissKey;
  bool sheetOnly = false;
  static void fields(RecordFields<ConfirmOptions>& f);
};

struct ChooseOptions {
  static constexpr const char* kTypeName = "ChooseOptions";
  std::string title;
  std::string message;
  std::vector<std::string> choices;
  std::optional<int64_t> cancelChoice;
  bool noDefault = false;
  std::optional<std::string> windowId;
  bool onlyIfShown = false;
  std::optional<std::string> dismissKey;
  static void fields(RecordFields<ChooseOptions>& f);
};

struct PromptOptions {
  static constexpr const char* kTypeName = "PromptOptions";
  std::string title;
  std::string message;
  std::string value;
  std::optional<std::string> placeholder;
  // Unlike ConfirmOptions, PromptOptions' confirmTitle has no default text and stays empty when
  // absent.
  std::string confirmTitle;
  std::optional<std::string> windowId;
  static void fields(RecordFields<PromptOptions>& f);
};

struct NotificationOptions {
  static constexpr const char* kTypeName = "NotificationOptions";
  std::optional<std::string> id;
  std::string title;
  std::string body;
  std::optional<std::string> subtitle;
  bool silent = false;
  std::optional<std::string> icon;
  std::optional<std::string> tabId;
  std::optional<std::string> windowId;
  std::optional<std::string> origin;
  bool dismissible = false;
  std::optional<velto::Value::Object> data;
  static void fields(RecordFields<NotificationOptions>& f);
};

// The text a declaration uses for each enum among its argument types, e.g. setUpdateChannel takes
// "UpdateChannel".
template <> struct TypeName<WindowKind> { static std::string text() { return "WindowKind"; } };
template <> struct TypeName<ModifierName> { static std::string text() { return "ModifierName"; } };
template <> struct TypeName<UpdateChannel> { static std::string text() { return "UpdateChannel"; } };

}  // namespace shell

// Pairs each enumerator with the string the UI sends. Conversion accepts only these strings,
// matched exactly, so "Nightly" is refused where "nightly" is accepted.
template <>
struct modules::EnumCases<shell::WindowKind> {
  static auto cases() {
    using K = shell::WindowKind;
    return std::array{std::pair{K::browser, "browser"}, std::pair{K::small, "small"},
                      std::pair{K::settings, "settings"}, std::pair{K::import, "import"},
                      std::pair{K::intro, "intro"}};
  }
};
template <>
struct modules::EnumCases<shell::ModifierName> {
  static auto cases() {
    using M = shell::ModifierName;
    return std::array{std::pair{M::control, "control"}, std::pair{M::option, "option"},
                      std::pair{M::shift, "shift"}, std::pair{M::command, "command"},
                      std::pair{M::function, "function"}};
  }
};
template <>
struct modules::EnumCases<shell::UpdateChannel> {
  static auto cases() {
    using U = shell::UpdateChannel;
    // Only two channels: any other string, such as "beta", is refused before setUpdateChannel
    // runs.
    return std::array{std::pair{U::stable, "stable"}, std::pair{U::nightly, "nightly"}};
  }
};
