// The page context menu's parts that need no page: the Search item's label, the share kinds a
// target offers, the groups built for link, image and editable targets from WebKit's proposed
// items, the dump's description and the pick's search, and reading a captured video frame.
#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/appkit/pasteboard.h"
#include "webkit/webkit_context_menu.h"
#include "webkit/webkit_menu_commands.h"
#include "webkit/webkit_tab.h"

namespace {

using velto::Value;
using Share = WebKitMenuTarget::Share;

// Unlike the fixture's helper in the page test, this one expects a non-null menu.
std::vector<std::string> titles(const appkit::MenuRef& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu->items()) out.push_back(item->isSeparatorItem() ? "-" : item->title);
  return out;
}

// Stands in for WebKit's proposed menu. Each item is titled "webkit " plus its identifier and uses
// the action webKitAction:, so a final title shows whether build retitled it.
appkit::MenuRef proposed(const std::vector<std::string>& identifiers) {
  auto menu = appkit::NSMenu::make();
  for (const auto& id : identifiers) {
    auto item = appkit::NSMenuItem::make("webkit " + id, "webKitAction:", "");
    item->identifier = id;
    menu->addItem(item);
  }
  return menu;
}

// Whitespace runs collapse and the ends are trimmed; exactly 50 units are kept whole. In `late`
// the space at 30 is kept as the cut point. In `early` the space at 10 is passed over and the cut
// falls at 50 units (10 + 1 + 39). In `accent` the cut is moved past the combining mark so "e"
// keeps its accent.
TEST(WebKitContextMenuLabel, ALongSelectionIsCutAtALateSpaceOrAtFiftyOnAWholeCharacter) {
  std::string early = std::string(10, 'a') + " " + std::string(109, 'b');
  std::string late = std::string(30, 'a') + " " + std::string(89, 'b');
  // "e" and a combining accent straddle the 50th unit.
  std::string accent = std::string(49, 'c') + "e\u0301" + std::string(20, 'd');
  struct Case {
    std::string text;
    std::string label;
  } cases[] = {
      {"  two\n\twords  ", "two words"},
      {std::string(50, 'x'), std::string(50, 'x')},
      {late, std::string(30, 'a') + "\u2026"},
      {early, std::string(10, 'a') + " " + std::string(39, 'b') + "\u2026"},
      {accent, std::string(49, 'c') + "e\u0301\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(WebKitContextMenu::selectionLabel(c.text), c.label) << c.text;
}

TEST(WebKitContextMenuShares, EachTargetOffersItsOwnKindsInOrder) {
  // Each case starts from an https page and changes only the fields under test.
  auto target = [](auto fill) {
    WebKitMenuTarget t;
    t.page = "https://a.test/";
    fill(t);
    return t;
  };
  struct Case {
    const char* what;
    WebKitMenuTarget target;
    std::vector<Share> shares;
  } cases[] = {
      {"page", target([](WebKitMenuTarget&) {}), {Share::page}},
      {"a local page", target([](WebKitMenuTarget& t) { t.page = "file:///a.html"; }), {}},
      {"web link", target([](WebKitMenuTarget& t) { t.link = "https://b.test/"; }), {Share::link}},
      {"script link", target([](WebKitMenuTarget& t) { t.link = "javascript:void(0)"; }), {}},
      {"link text selected", target([](WebKitMenuTarget& t) {
         t.link = "https://b.test/";
         t.linkText = "Next  page";
         t.selection = " Next\npage ";
       }), {Share::link}},
      {"other text selected", target([](WebKitMenuTarget& t) {
         t.link = "https://b.test/";
         t.linkText = "Next page";
         t.selection = "Next";
       }), {Share::text, Share::link}},
      {"data image in a link", target([](WebKitMenuTarget& t) {
         t.link = "https://b.test/";
         t.image = "data:image/png;base64,AA==";
       }), {Share::link, Share::image}},
      {"local video", target([](WebKitMenuTarget& t) {
         t.media = "blob:https://a.test/1";
         t.mediaKind = WebKitMenuTarget::Media::video;
       }), {}},
      {"web audio", target([](WebKitMenuTarget& t) {
         t.media = "https://a.test/a.mp3";
         t.mediaKind = WebKitMenuTarget::Media::audio;
       }), {Share::audio}},
      {"editable", target([](WebKitMenuTarget& t) {
         t.editable = true;
         t.selection = "words";
       }), {}},
  };
  // The cases show that a file page, a javascript: link, a blob: video and an editable target
  // share nothing. A selection equal to the link text once whitespace is collapsed shares only the
  // link, while other selected text comes before the link. A data: image is shared after its link.
  for (const Case& c : cases) EXPECT_EQ(c.target.shares(), c.shares) << c.what;
}

TEST(WebKitContextMenuBuild, GroupsTakeWebKitsItemsOnceUnderTheirTitlesAndNeverDoubleASeparator) {
  auto tab = std::make_shared<WebKitTab>();
  WebKitMenuTarget linkImage;
  linkImage.page = "https://a.test/";
  linkImage.link = "https://b.test/";
  linkImage.image = "https://a.test/i.png";
  // The list includes a non-WebKit identifier and a new-window item, and neither appears as its
  // own top-level row in the built menu.
  auto offered = proposed({"WKMenuItemIdentifierDownloadLinkedFile", "WKMenuItemIdentifierDownloadImage",
                           "WKMenuItemIdentifierCopyImage", "WKMenuItemIdentifierOpenLinkInNewWindow", "NotWebKits"});
  // Holds WebKit's download item so the test can check that build reuses the same object.
  auto download = offered->items()[0];
  appkit::MenuRef menu = WebKitContextMenu(tab, linkImage, offered).build();
  EXPECT_EQ(titles(menu),
            (std::vector<std::string>{"Open Link in New Tab", "Open Link in Split View", "Open Link in", "-",
                                      "Save Link As\u2026", "Copy Link Address", "Share Link\u2026", "-",
                                      "Open Image in New Tab", "Save Image As\u2026", "Copy Image", "Copy Image Address",
                                      "Share Image\u2026", "-", "Inspect"}));
  // Row 4 is "Save Link As…": WebKit's proposed object under the menu's title, still carrying
  // WebKit's action.
  EXPECT_EQ(menu->items()[4], download) << "WebKit's own item, retitled";
  EXPECT_EQ(menu->items()[4]->action, "webKitAction:");
  // Build moves the proposed items out, leaving WebKit's menu empty.
  EXPECT_EQ(offered->numberOfItems(), 0) << "the proposed menu is emptied";
  EXPECT_EQ(titles(menu->items()[2]->submenu()), (std::vector<std::string>{"New Window", "Incognito Window"}));

  // In editable content inside a link: only the editable group; Paste follows the pasteboard.
  WebKitMenuTarget editable = linkImage;
  editable.editable = true;
  // Paste and Paste and Match Style (rows 7 and 8) are enabled only when the pasteboard holds a
  // string; Cut (row 5) stays disabled with nothing selected.
  for (bool filled : {false, true}) {
    appkit::NSPasteboard::generalPasteboard().clearContents();
    if (filled) appkit::NSPasteboard::generalPasteboard().setString("x", appkit::NSPasteboardTypeString);
    auto paste = proposed({"WKMenuItemIdentifierPaste"});
    appkit::MenuRef field = WebKitContextMenu(tab, editable, paste).build();
    EXPECT_EQ(titles(field), (std::vector<std::string>{"Emoji & Symbols", "-", "Undo", "Redo", "-", "Cut", "Copy", "Paste",
                                                       "Paste and Match Style", "Select All", "-", "Print\u2026", "-",
                                                       "Writing Direction", "-", "Inspect"}));
    EXPECT_EQ(field->items()[7]->action, "webKitAction:");
    EXPECT_EQ(field->items()[7]->enabled, filled);
    EXPECT_EQ(field->items()[8]->enabled, filled);
    EXPECT_FALSE(field->items()[5]->enabled) << "nothing selected to cut";
  }

  // Without a web view the page group is empty: only the page's own commands remain.
  WebKitMenuTarget page;
  page.page = "https://a.test/";
  // With no proposed items, Back, Forward, Reload, Save As, Print and Share are all absent from
  // the page menu.
  EXPECT_EQ(titles(WebKitContextMenu(tab, page, nullptr).build()), (std::vector<std::string>{"View Page Source", "Inspect"}));
}

TEST(WebKitContextMenuDump, ItemsAreDescribedAndAPickIsFoundDepthFirst) {
  auto menu = appkit::NSMenu::make();
  menu->addItem(WebKitMenuAction::item("Back", false, [] {}));
  menu->addItem(appkit::NSMenuItem::separatorItem());
  auto sub = appkit::NSMenu::make("Open Link in");
  sub->addItem(WebKitMenuAction::item("New Window", true, [] {}));
  auto parent = appkit::NSMenuItem::make("Open Link in", "", "");
  parent->setSubmenu(sub);
  menu->addItem(parent);
  menu->addItem(WebKitMenuAction::item("New Window", true, [] {}));
  // Describes each row with its id, label, enabled state, type and visibility; the separator row
  // reports enabled true and the submenu row nests its items under "submenu".
  velto::Value::Array described = WebKitTab::describe(*menu);
  EXPECT_EQ(described[0], Value(Value::Object{{"id", 0}, {"label", "Back"}, {"enabled", false}, {"type", 1}, {"visible", true}}));
  EXPECT_EQ(described[1]["type"], Value(4));
  EXPECT_EQ(described[1]["enabled"], Value(true));
  EXPECT_EQ(described[2]["type"], Value(5));
  EXPECT_EQ(described[2]["submenu"].asArray()[0]["label"], Value("New Window"));
  // The search is depth-first: "New Window" inside the submenu is found before the later top-level
  // item with the same title. An empty title never matches a separator, and an absent title gives
  // no result.
  auto found = WebKitTab::find("New Window", menu);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, sub) << "the submenu's item comes first";
  EXPECT_EQ(found->second, 0);
  EXPECT_FALSE(WebKitTab::find("", menu)) << "a separator is never a pick";
  EXPECT_FALSE(WebKitTab::find("Forward", menu));
}

TEST(WebKitContextMenuFrames, OnlyAPNGDataURLThatDecodesIsAFrameAndItsNameComesFromTheMedia) {
  struct FrameCase {
    Value answer;
    std::optional<std::string> bytes;
  } frames[] = {
      {Value("data:image/png;base64,UE5H"), std::string("PNG")},
      {Value("data:image/jpeg;base64,UE5H"), std::nullopt},
      {Value("data:image/png;base64"), std::nullopt},
      {Value("data:image/png;base64,@@@"), std::nullopt},
      {Value(), std::nullopt},
  };
  // Failure messages print the answer as JSON.
  for (const auto& c : frames) EXPECT_EQ(WebKitMenuCommands::frameBytes(c.answer), c.bytes) << velto::JSONText(c.answer);
  EXPECT_EQ(WebKitMenuCommands::frameBytes(std::nullopt), std::nullopt);
  struct NameCase {
    std::optional<std::string> media;
    const char* name;
  } names[] = {
      {"https://a.test/clips/beach.mp4?x=1", "beach"},
      {"https://a.test/clips/", "Video Frame"},
      {std::nullopt, "Video Frame"},
      {"https://a.test/movie", "movie"},
  };
  for (const auto& c : names) EXPECT_EQ(WebKitMenuCommands::frameName(c.media), c.name) << c.media.value_or("none");
}

}  // namespace
