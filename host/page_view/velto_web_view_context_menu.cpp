// The page context menu concern of the engine page view: the selection search item, the UI's
// page items, the commands chosen among them, shares (images kept in the private shared-images
// folder) and, in test and background instances, running the menu without showing it.
#include <algorithm>
#include <cctype>


#include "base/log.h"
#include "base/strings.h"
#include "host/launch_config.h"
#include "host/page_view/hide_element_frame_click.h"
#include "host/page_view/shared_images.h"
#include "host/page_view/velto_web_view.h"
#include "platform/foundation/dispatch.h"
#include "host/page_view/web_view_helpers.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/window.h"
#include "platform/foundation/notification_center.h"

namespace {

using velto::Value;

// Function-local static shared by every view in the process; it starts as "Google", and
// setSearchEngineName never stores an empty name, so the title built from it always has a name.
std::string& searchEngineName() {
  static std::string name = "Google";
  return name;
}

// The UTF-8 byte offset of UTF-16 unit `units`.
size_t byteOfUnit(const std::string& text, size_t units) {
  // CutText yields a prefix of text, so the byte length of that prefix is where substr on the
  // original text must stop to keep whole characters.
  std::string cut = velto_web_view::CutText(text, units);
  return cut.size();
}

// Text of at most 50 UTF-16 units is returned unchanged. Longer text is cut at 50 units, or at the
// last space in those 50 when at least 26 units come before it, and then gets an ellipsis. With 30
// "a", a space and 29 "b", the space is at 30, and 30 ≥ 26, so the result is 30 "a" plus "…". With
// the space at 20 the cut stays at 50. Cutting at a space drops the space.
std::string shortSelection(const std::string& text) {
  if (velto_web_view::Utf16Length(text) <= 50) return text;
  std::string head = velto_web_view::CutText(text, 50);
  size_t cut = 50;
  auto space = head.find_last_of(' ');
  // The 26-unit floor keeps a space near the start from shortening the text to a few characters.
  if (space != std::string::npos && velto_web_view::Utf16Length(head.substr(0, space)) >= 26)
    cut = velto_web_view::Utf16Length(head.substr(0, space));
  return text.substr(0, byteOfUnit(text, cut)) + "\u2026";
}

// "&" marks a mnemonic and "&&" a literal "&".
std::string titleOf(const std::string& label) {
  // A lone "&" is dropped, and so is a trailing one. "&Back" gives "Back" and "Save &&Share" gives
  // "Save &Share".
  std::string title;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '&') {
      title += label[i];
    } else if (i + 1 < label.size() && label[i + 1] == '&') {
      title += '&';
      // Skips the second "&" of the pair so it is not read as the start of a new pair.
      ++i;
    }
  }
  return title;
}

// A missing or non-string label reads as "".
std::string labelOf(const Value& item) { return item["label"].isString() ? item["label"].asString() : ""; }

// An explicit numeric type wins. Otherwise "separator": true gives 3 and anything else gives 0.
// Type 3 is what shownTitles and captured treat as a separator.
int64_t typeOf(const Value& item) {
  if (item["type"].isNumber()) return item["type"].asInt();
  return item["separator"].isBool() && item["separator"].asBool() ? 3 : 0;
}

// Items without a numeric id all report 0.
int64_t idOf(const Value& item) { return item["id"].isNumber() ? item["id"].asInt() : 0; }

// A bool is taken as is and a number counts as true when nonzero. A missing or other-typed value
// gives the fallback.
bool flagOr(const Value& item, std::string_view key, bool fallback) {
  const Value& v = item[key];
  if (v.isBool()) return v.asBool();
  if (v.isNumber()) return v.asDouble() != 0;
  return fallback;
}

// Builds the menu description for captureMenu. Non-object entries are skipped, submenus are
// described recursively, and types are remapped through kTypes. Types outside 0–6 become 0. As the
// test's capture shows, an untyped item (0) becomes 1, a separator (3) becomes 4 and type 2
// becomes 3. Types 5 and 6 both become 5.
Value described(const Value& items) {
  Value::Array out;
  if (!items.isArray()) return Value(std::move(out));
  static const int64_t kTypes[] = {1, 2, 3, 4, 0, 5, 5};
  for (const Value& item : items.asArray()) {
    if (!item.isObject()) continue;
    int64_t type = typeOf(item);
    Value::Object d{{"id", idOf(item)},
                    {"label", titleOf(labelOf(item))},
                    {"type", type >= 0 && type <= 6 ? kTypes[type] : 0},
                    {"enabled", flagOr(item, "enabled", false)},
                    {"visible", flagOr(item, "visible", true)}};
    if (item["submenu"].isArray()) d.set("submenu", described(item["submenu"]));
    out.push_back(Value(std::move(d)));
  }
  return Value(std::move(out));
}

// Same walk as described, but shaped for the background notification: a title, "hidden" as the
// inverse of "visible", a separator flag from type 3 and a checked flag, with no type remapping.
Value captured(const Value& items) {
  Value::Array out;
  if (!items.isArray()) return Value(std::move(out));
  for (const Value& item : items.asArray()) {
    if (!item.isObject()) continue;
    Value::Object d{{"id", idOf(item)},
                    {"title", titleOf(labelOf(item))},
                    {"enabled", flagOr(item, "enabled", false)},
                    {"hidden", !flagOr(item, "visible", true)},
                    {"separator", typeOf(item) == 3},
                    {"checked", flagOr(item, "checked", false)}};
    if (item["submenu"].isArray()) d.set("submenu", captured(item["submenu"]));
    out.push_back(Value(std::move(d)));
  }
  return Value(std::move(out));
}

// Only the top level is read, with no descent into submenus. Separators, non-objects and unlabeled
// items add nothing.
void shownTitles(const Value& items, std::vector<std::string>& titles) {
  if (!items.isArray()) return;
  for (const Value& item : items.asArray()) {
    if (!item.isObject() || typeOf(item) == 3 || labelOf(item).empty()) continue;
    titles.push_back(titleOf(labelOf(item)));
  }
}

// Depth first: {"command": id, "path": [...]} of the first item with the title.
std::optional<Value> findByTitle(const Value& items, const std::string& title, bool& stop) {
  // stop becomes true at the first title match anywhere in the tree. If that item lacks a numeric
  // id, the whole search ends with nothing instead of trying later items. Path indexes count
  // positions in the raw list, skipped entries included. "Hide Element…" inside item 3's submenu
  // gives path [3,0].
  if (!items.isArray()) return std::nullopt;
  const auto& list = items.asArray();
  for (size_t i = 0; i < list.size(); ++i) {
    const Value& item = list[i];
    if (!item.isObject()) continue;
    if (titleOf(labelOf(item)) == title) {
      stop = true;
      if (!item["id"].isNumber()) return std::nullopt;
      return Value(Value::Object{{"command", item["id"].asInt()}, {"path", Value::array({Value(int64_t(i))})}});
    }
    // A non-array submenu returns nullopt at once. On a hit, this level's index is put in front of
    // the inner path.
    if (auto found = findByTitle(item["submenu"], title, stop)) {
      Value::Array path{Value(int64_t(i))};
      for (const auto& p : (*found)["path"].asArray()) path.push_back(p);
      return Value(Value::Object{{"command", (*found)["command"]}, {"path", Value(std::move(path))}});
    }
    // A submenu search that matched an id-less item must not fall through to later siblings.
    if (stop) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// An empty name restores the default.
void VeltoWebView::setSearchEngineName(const std::string& name) { searchEngineName() = name.empty() ? "Google" : name; }

std::string VeltoWebView::searchEngineNameInUse() { return searchEngineName(); }

// Whitespace is collapsed before shortening, so "  two\n\nwords\t" shows as "two words" and
// whitespace-only selections show empty quotes. The single item carries id "search" and replaces
// "search".
Value VeltoWebView::contextMenuItemsForSelection(const std::string& selection) {
  std::string text = shortSelection(velto::strings::collapsedWhitespace(selection));
  std::string title = "Search " + searchEngineName() + " for \u201C" + text + "\u201D";
  return Value::array({Value(Value::Object{{"id", "search"}, {"title", title}, {"replaces", "search"}})});
}

// Entries missing an id or title, or with an empty one, are dropped. The id "search" is dropped
// too, because contextMenuCommand treats "search" as the selection search before it looks at page
// items.
Value VeltoWebView::contextMenuItemsForPage() {
  Value::Array items;
  for (const auto& item : pageMenuItems_) {
    auto id = item.find("id");
    auto title = item.find("title");
    if (id == item.end() || title == item.end() || id->second.empty() || title->second.empty() || id->second == "search")
      continue;
    items.push_back(Value(Value::Object{{"id", id->second}, {"title", title->second}}));
  }
  return Value(std::move(items));
}

// "search" always emits, with the given text and modifiers; modifiers that are not an object
// become {}. Any other command emits only when a page item has that id, and then with empty text
// whatever text was passed. Unknown commands emit nothing.
void VeltoWebView::contextMenuCommand(const std::string& command, const std::string& text, const Value& modifiers) {
  if (command == "search") {
    emit("command", Value::Object{{"command", "search"},
                                  {"text", text},
                                  {"modifiers", modifiers.isObject() ? modifiers : Value(Value::Object{})}});
    return;
  }
  for (const auto& item : pageMenuItems_) {
    auto id = item.find("id");
    if (id != item.end() && id->second == command) {
      emit("command", Value::Object{{"command", command}, {"text", ""}});
      return;
    }
  }
}

// Only string values of kind, url, title and text are copied. A numeric title, for example, is
// dropped.
void VeltoWebView::shareFromContextMenu(const Value& request) {
  Value::Object share;
  for (const char* key : {"kind", "url", "title", "text"})
    if (request[key].isString()) share.set(key, request[key]);
  // Image bytes arrive as a string of raw bytes.
  if (request["image"].isString()) {
    std::string url = request["url"].isString() ? request["url"].asString() : "";
    std::string type = request["mimeType"].isString() ? request["mimeType"].asString() : "";
    // fileUrl is set only when Save returns a path. A failed save still sends the share, just
    // without a file.
    if (auto file = velto_shared_images::Save(velto_shared_images::FileNameFor(url, type), type,
                                              request["image"].asString()))
      share.set("fileUrl", *file);
  }
  // The top-level text mirrors the share's text, or "" when there is none.
  Value::Object payload{{"command", "share"},
                        {"text", share.contains("text") ? *share.find("text") : Value("")},
                        {"share", Value(share)}};
  const Value& point = request["point"];
  auto window = this->window();
  // An anchor is added only with a window and a point of exactly two numbers. It is a 2×2 rect
  // centred on the converted point: the test's (10, 590) comes out as [9,9,2,2].
  if (window && point.isArray() && point.asArray().size() == 2 && point.asArray()[0].isNumber() &&
      point.asArray()[1].isNumber()) {
    appkit::NSPoint p = velto_web_view::RootPointFromWindow(window, {point.asArray()[0].asDouble(), point.asArray()[1].asDouble()});
    payload.set("anchor", Value::array({Value(p.x - 1), Value(p.y - 1), Value(2.0), Value(2.0)}));
  }
  emit("command", Value(std::move(payload)));
}

// Sends the description (url, link, described items) through ExchangeMenuCapture and reads back
// fields. The first field is the chosen title and an optional second one holds flags. No fields,
// or no id-bearing item with that title, gives null. The pick "Back\t2\n" in the test yields
// {"command":1,"path":[0],"flags":2}.
Value VeltoWebView::captureMenu(const std::string& dataDirectory, const Value& menu, const std::string& tabURL) {
  Value items = menu["items"].isArray() ? menu["items"] : Value::array();
  std::string link = menu["link"].isString() ? menu["link"].asString() : "";
  // A menu without its own url falls back to the tab's URL.
  std::string url = menu["url"].isString() ? menu["url"].asString() : tabURL;
  std::vector<std::string> fields = velto_web_view::ExchangeMenuCapture(
      dataDirectory, Value(Value::Object{{"url", url}, {"link", link}, {"items", described(items)}}));
  if (fields.empty()) return Value();
  bool stop = false;
  auto found = findByTitle(items, fields[0], stop);
  if (!found) return Value();
  // The hide-element title also starts the frame click, queued on the main queue so it runs after
  // this returns.
  if (fields[0] == velto_hide_element::kMenuTitle) dispatch::Queue::main().async(velto_hide_element::StartFrameClick);
  int64_t flags = 0;
  if (fields.size() > 1) {
    try {
      // std::stoll throws on text with no leading number; the catch keeps flags at 0 instead.
      flags = std::stoll(fields[1]);
    } catch (...) {
      flags = 0;
    }
  }
  found->asObject().set("flags", flags);
  return *found;
}

// The menu point is recorded first in every mode, so a later hideElement can use it even though no
// menu is shown. Test instances with a data directory get the capture answer. In background
// instances the items are posted (when there is a transfer key and a window) and the top-level
// titles logged. Every path except the capture returns null.
Value VeltoWebView::runContextMenu(const Value& menu) {
  Value items = menu["items"].isArray() ? menu["items"] : Value::array();
  noteContextMenuPoint();
  const auto& config = VeltoLaunchConfig::shared();
  std::string link = menu["link"].isString() ? menu["link"].asString() : "";
  if (config.testFlag("contextMenu") && config.dataDirectory())
    return captureMenu(*config.dataDirectory(), menu, tab_ ? tab_->url() : "");
  if (config.background()) {
    if (transferKey_ && window()) {
      foundation::NotificationCenter::defaultCenter().post(
          "VeltoPageMenuCaptured", nullptr,
          Value::Object{{"tab", *transferKey_}, {"window", static_cast<int64_t>(window()->windowNumber())},
                        {"link", link}, {"items", captured(items)}});
    }
    std::vector<std::string> titles;
    shownTitles(items, titles);
    std::string joined;
    // Joins as "A | B | C", with no separator before the first title.
    for (size_t i = 0; i < titles.size(); ++i) joined += (i ? " | " : "") + titles[i];
    velto::log::line("[veltocore] ", "context menu (not shown): " + joined);
  }
  return Value();
}

namespace velto_web_view {

// The static initializer adds the observer once per process, and it is never removed. Only menu
// items whose action is "itemSelected:" and whose title is the hide-element title start the frame
// click.
void ObserveHideElementMenuItem() {
  static const bool observing = [] {
    foundation::NotificationCenter::defaultCenter().addObserver(
        appkit::NSMenuDidSendActionNotification, nullptr, [](const foundation::Notification& n) {
          auto item = std::dynamic_pointer_cast<appkit::NSMenuItem>(appkit::notificationObject(n, "MenuItem"));
          if (!item || item->action != "itemSelected:" || item->title != velto_hide_element::kMenuTitle) return;
          dispatch::Queue::main().async(velto_hide_element::StartFrameClick);
        });
    return true;
  }();
  (void)observing;
}

}  // namespace velto_web_view
