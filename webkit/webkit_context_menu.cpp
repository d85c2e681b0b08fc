// The page context menu: reading the target of a right-click, building the menu, and handing it
// to WebKit (or, in background and test instances, logging or dumping it instead).
#include "webkit/webkit_context_menu.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>


#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "host/launch_config.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/webkit/content_world.h"
#include "webkit/webkit_menu_commands.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

using velto::Value;
using Share = WebKitMenuTarget::Share;
using Media = WebKitMenuTarget::Media;

namespace {

// Evaluated in the page to read the selection: inside a focused input or textarea it returns the
// selected part of the field's value (or an empty string if reading it throws), and otherwise the
// document selection as a string.
constexpr const char* kSelectionScript =
    "(() => { const a = document.activeElement; if (a && (a.localName === 'input' || a.localName === 'textarea')) "
    "{ try { return a.value.substring(a.selectionStart, a.selectionEnd); } catch (e) { return ''; } } "
    "return String(getSelection()); })()";

}  // namespace

// ---- the target

const char* WebKitMenuTarget::raw(Share share) {
  // Maps each kind to a lowercase name that matches its enumerator.
  switch (share) {
    case Share::text: return "text";
    case Share::link: return "link";
    case Share::image: return "image";
    case Share::video: return "video";
    case Share::audio: return "audio";
    case Share::page: return "page";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

bool WebKitMenuTarget::web(const std::optional<std::string>& url) {
  if (!url) return false;
  auto scheme = velto::url::scheme(*url);
  if (!scheme) return false;
  std::string lower = velto::strings::lowerASCII(*scheme);
  return lower == "http" || lower == "https";
}

// The order in which kinds are pushed (text, link, image, video, audio, page) follows the enum,
// which `addShare` relies on when it indexes its titles.
std::vector<Share> WebKitMenuTarget::shares() const {
  std::vector<Share> out;
  // Editable fields offer no share at all.
  if (editable) return out;
  // Text is skipped when the selection is only the link's own label. For example, a selection of
  // "Read  more" on a web link labelled "Read more" collapses to the same string, so only the link
  // is offered.
  if (!selection.empty() &&
      !(web(link) && velto::strings::collapsedWhitespace(selection) == velto::strings::collapsedWhitespace(linkText)))
    out.push_back(Share::text);
  if (web(link)) out.push_back(Share::link);
  if (image) out.push_back(Share::image);
  if (mediaKind == Media::video && web(media)) out.push_back(Share::video);
  if (mediaKind == Media::audio && web(media)) out.push_back(Share::audio);
  // The page is offered only as a fallback, when nothing else was hit and the page itself is http
  // or https.
  if (out.empty() && !link && !image && !mediaKind && web(page)) out.push_back(Share::page);
  return out;
}

// ---- building

std::string WebKitContextMenu::selectionLabel(const std::string& text) {
  // Length is measured after whitespace is collapsed, in UTF-16 units, which is the unit ICU
  // counts in.
  std::string plain = velto::strings::collapsedWhitespace(text);
  icu::UnicodeString units = icu::UnicodeString::fromUTF8(plain);
  if (units.length() <= 50) return plain;
  int32_t cut = 50;
  // This is the last space inside the first 50 units. It becomes the cut only at index 26 or
  // later, so a cut label keeps at least 26 units. A space at 40 cuts to 40 units plus "…", while
  // a space at 10 leaves the cut at 50.
  int32_t space = units.tempSubString(0, 50).lastIndexOf(static_cast<char16_t>(' '));
  if (space >= 26) cut = space;
  // The cut widens to the end of the character it falls in.
  UErrorCode status = U_ZERO_ERROR;
  // If the break iterator can't be created, the cut stays where it is. This means a surrogate pair
  // or a combining sequence may be split.
  std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) {
    characters->setText(units);
    if (!characters->isBoundary(cut)) {
      int32_t next = characters->following(cut);
      if (next != icu::BreakIterator::DONE) cut = next;
    }
  }
  std::string head;
  // The range is [0, cut), so a space chosen as the cut is dropped before the ellipsis. Widening
  // can make the label longer than 50 units.
  units.tempSubString(0, cut).toUTF8String(head);
  return head + "\u2026";
}

bool WebKitContextMenu::pasteboardHasPasteable() {
  static const char* const kTypes[] = {appkit::NSPasteboardTypeString, "public.rtf",          appkit::NSPasteboardTypeHTML,
                                       appkit::NSPasteboardTypeURL,    appkit::NSPasteboardTypeFileURL, "public.tiff",
                                       appkit::NSPasteboardTypePNG};
  // Exact string comparison. The first type that appears in the list answers true.
  for (const std::string& type : appkit::NSPasteboard::generalPasteboard().types())
    for (const char* wanted : kTypes)
      if (type == wanted) return true;
  return false;
}

WebKitContextMenu::WebKitContextMenu(std::shared_ptr<WebKitTab> tab, WebKitMenuTarget target, const appkit::MenuRef& proposed)
    : tab(std::move(tab)), target(std::move(target)), menu(appkit::NSMenu::make()) {
  // Automatic enabling is turned off so that the enabled flags set while building are the ones
  // shown.
  menu->autoenablesItems = false;
  if (!proposed) return;
  // Only WebKit's own items are kept, keyed by identifier. If an identifier repeats, the later
  // item replaces the earlier one.
  for (const auto& item : proposed->items())
    if (item->identifier.starts_with("WKMenuItemIdentifier")) native[item->identifier] = item;
  // Emptying the proposed menu frees its items to be added to `menu`, since an AppKit item can sit
  // in only one menu.
  proposed->removeAllItems();
}

appkit::MenuItemRef WebKitContextMenu::take(const std::string& identifier, const std::optional<std::string>& title) {
  auto found = native.find(identifier);
  if (found == native.end()) return nullptr;
  appkit::MenuItemRef item = found->second;
  // Erasing the item makes each native item usable once. A second `take` of the same identifier
  // returns null and adds nothing.
  native.erase(found);
  if (title) item->title = *title;
  menu->addItem(item);
  return item;
}

void WebKitContextMenu::command(const std::string& title, std::function<void()> run) {
  menu->addItem(WebKitMenuAction::item(title, true, std::move(run)));
}

appkit::MenuItemRef WebKitContextMenu::standard(const std::string& title, const std::string& action, bool enabled) {
  auto item = appkit::NSMenuItem::make(title, action, "");
  item->enabled = enabled;
  menu->addItem(item);
  return item;
}

void WebKitContextMenu::separate() {
  // Never adds a leading separator and never two in a row. Trailing separators are removed at the
  // end of `build`.
  if (menu->numberOfItems() > 0 && !menu->items().back()->isSeparatorItem()) menu->addItem(appkit::NSMenuItem::separatorItem());
}

appkit::MenuRef WebKitContextMenu::build() {
  bool pageCase = false;
  if (target.editable) {
    addEditableItems();
    separate();
  } else {
    if (target.link) addLinkItems();
    if (target.image) {
      separate();
      addImageItems();
    }
    if (target.mediaKind) {
      separate();
      addMediaItems(*target.mediaKind);
    }
    if (!target.selection.empty()) {
      separate();
      addSelectionItems();
    }
    // The page section and "View Page Source" appear only when the click hit no link, image or
    // media and there is no selection.
    pageCase = !target.link && !target.image && !target.mediaKind && target.selection.empty();
    if (pageCase) addPageItems();
    separate();
    if (pageCase) {
      auto tab = this->tab;
      command("View Page Source", [tab] { tab->viewSource(); });
    }
  }
  // WebKit's Inspect item is kept under the title "Inspect". When WebKit didn't propose one, this
  // side's command opens the dev tools instead.
  if (!take("WKMenuItemIdentifierInspectElement", std::string("Inspect"))) {
    auto tab = this->tab;
    command("Inspect", [tab] { tab->showWebKitDevTools(std::string("inspect")); });
  }
  // Speech is added only when there is a selection and WebKit proposed its own Speech submenu.
  if (!target.selection.empty() && native.count("WKMenuItemIdentifierSpeechMenu")) {
    separate();
    take("WKMenuItemIdentifierSpeechMenu", std::string("Speech"));
  }
  while (menu->numberOfItems() > 0 && menu->items().back()->isSeparatorItem()) menu->removeItemAtIndex(menu->numberOfItems() - 1);
  return menu;
}

void WebKitContextMenu::addLinkItems() {
  auto tab = this->tab;
  // Each closure captures a copy of the tab pointer and the target rather than `this`, because
  // `getContextMenu` builds from a temporary `WebKitContextMenu` that is gone before any item is
  // chosen.
  WebKitMenuTarget t = target;
  // Returns a closure that opens the link with the given disposition, so each "Open Link…" item
  // differs only in that string.
  auto open = [tab, t](const char* disposition) {
    return [tab, t, disposition] { WebKitMenuCommands::open(*tab, t, t.link, disposition); };
  };
  command("Open Link in New Tab", open("background"));
  command("Open Link in Split View", open("split"));
  auto submenu = appkit::NSMenu::make("Open Link in");
  submenu->autoenablesItems = false;
  submenu->addItem(WebKitMenuAction::item("New Window", true, open("window")));
  submenu->addItem(WebKitMenuAction::item("Incognito Window", true, open("incognito")));
  auto parent = appkit::NSMenuItem::make("Open Link in", "", "");
  parent->setSubmenu(submenu);
  menu->addItem(parent);
  separate();
  // The save item exists only when WebKit proposed its download item.
  take("WKMenuItemIdentifierDownloadLinkedFile", std::string("Save Link As\u2026"));
  command("Copy Link Address", [t] { WebKitMenuCommands::copyURLAddress(t.link); });
  addShare(Share::link);
}

void WebKitContextMenu::addImageItems() {
  auto tab = this->tab;
  WebKitMenuTarget t = target;
  command("Open Image in New Tab", [tab, t] { WebKitMenuCommands::open(*tab, t, t.image, "background"); });
  take("WKMenuItemIdentifierDownloadImage", std::string("Save Image As\u2026"));
  take("WKMenuItemIdentifierCopyImage", std::string("Copy Image"));
  command("Copy Image Address", [t] { WebKitMenuCommands::copyURLAddress(t.image); });
  addShare(Share::image);
}

void WebKitContextMenu::addMediaItems(Media kind) {
  auto tab = this->tab;
  WebKitMenuTarget t = target;
  std::string k = kind == Media::video ? "Video" : "Audio";
  // The checkmark comes from `mediaLoops`, which `getContextMenu` fills from a page query. An
  // unknown value shows as off.
  auto loop = WebKitMenuAction::item("Loop", true, [tab, t] {
    WebKitMenuCommands::onMedia(*tab, t, WebKitMenuCommands::kLoopToggle, [](std::optional<Value>) {});
  });
  loop->state = t.mediaLoops.value_or(false) ? appkit::NSControlStateValueOn : appkit::NSControlStateValueOff;
  menu->addItem(loop);
  auto controls = WebKitMenuAction::item("Show All Controls", true, [tab, t] {
    WebKitMenuCommands::onMedia(*tab, t, WebKitMenuCommands::kControlsToggle, [](std::optional<Value>) {});
  });
  controls->state = t.mediaShowsControls.value_or(false) ? appkit::NSControlStateValueOn : appkit::NSControlStateValueOff;
  menu->addItem(controls);
  separate();
  command("Open " + k + " in New Tab", [tab, t] { WebKitMenuCommands::open(*tab, t, t.media, "background"); });
  // The frame items, like Picture in Picture further down, are added for video only.
  if (kind == Media::video) command("Save Video Frame As\u2026", [tab, t] { WebKitMenuCommands::saveVideoFrame(*tab, t); });
  take("WKMenuItemIdentifierDownloadMedia", "Save " + k + " As\u2026");
  if (kind == Media::video) command("Copy Video Frame", [tab, t] { WebKitMenuCommands::copyVideoFrame(*tab, t); });
  command("Copy " + k + " Address", [t] { WebKitMenuCommands::copyURLAddress(t.media); });
  if (kind == Media::video) take("WKMenuItemIdentifierTogglePictureInPicture", std::string("Picture in Picture"));
  addShare(kind == Media::video ? Share::video : Share::audio);
}

void WebKitContextMenu::addSelectionItems() {
  // Look Up and Translate are left out when the selection lies inside a link.
  if (!target.link) {
    take("WKMenuItemIdentifierLookUp");
    take("WKMenuItemIdentifierTranslate");
    separate();
  }
  take("WKMenuItemIdentifierCopy", std::string("Copy"));
  // When WebKit offers no highlight link, a disabled item with the same title holds its place.
  if (!take("WKMenuItemIdentifierCopyLinkWithHighlight", std::string("Copy Link to Highlight"))) {
    auto item = appkit::NSMenuItem::make("Copy Link to Highlight", "", "");
    item->enabled = false;
    menu->addItem(item);
  }
  addSearchItem();
  addPrintItem();
  addShare(Share::text);
}

void WebKitContextMenu::addSearchItem() {
  auto tab = this->tab;
  WebKitMenuTarget t = target;
  // Produces a title such as Search <engine> for “<label>”, where the label is shortened by
  // `selectionLabel`.
  command("Search " + VeltoWebView::searchEngineNameInUse() + " for \u201C" + selectionLabel(t.selection) + "\u201D",
          [tab, t] { WebKitMenuCommands::search(*tab, t); });
}

void WebKitContextMenu::addPrintItem() {
  auto tab = this->tab;
  command("Print\u2026", [tab] { tab->print(); });
}

void WebKitContextMenu::addEditableItems() {
  take("WKMenuItemIdentifierLookUp");
  take("WKMenuItemIdentifierTranslate");
  separate();
  // These items carry an action name instead of a closure. Their enabled flags come from the
  // target's undo, redo and selection state and from the pasteboard.
  standard("Emoji & Symbols", "orderFrontCharacterPalette:", true);
  separate();
  standard("Undo", "undo:", target.canUndo);
  standard("Redo", "redo:", target.canRedo);
  separate();
  bool selected = !target.selection.empty();
  standard("Cut", "cut:", selected);
  standard("Copy", "copy:", selected);
  bool pasteable = pasteboardHasPasteable();
  // WebKit's Paste item is kept and retitled when present, and otherwise a standard one is made.
  // Either way it is enabled only when the pasteboard holds a pasteable type.
  if (auto paste = take("WKMenuItemIdentifierPaste", std::string("Paste"))) paste->enabled = pasteable;
  else standard("Paste", "paste:", pasteable);
  standard("Paste and Match Style", "pasteAsPlainText:", pasteable);
  standard("Select All", "selectAll:", true);
  separate();
  addPrintItem();
  separate();
  auto submenu = appkit::NSMenu::make("Writing Direction");
  submenu->autoenablesItems = false;
  submenu->addItem(appkit::NSMenuItem::make("Default", "makeBaseWritingDirectionNatural:", ""));
  submenu->addItem(appkit::NSMenuItem::make("Left to Right", "makeBaseWritingDirectionLeftToRight:", ""));
  submenu->addItem(appkit::NSMenuItem::make("Right to Left", "makeBaseWritingDirectionRightToLeft:", ""));
  auto parent = appkit::NSMenuItem::make("Writing Direction", "", "");
  parent->setSubmenu(submenu);
  menu->addItem(parent);
}

void WebKitContextMenu::addPageItems() {
  // Without a web view the whole section is skipped, though `build` still adds "View Page Source".
  if (!tab->webView) return;
  auto tab = this->tab;
  WebKitMenuTarget t = target;
  // The enabled state is read now. When the item is chosen, the closure wakes a discarded tab and
  // reads `webView` again, since it is only checked at that moment.
  menu->addItem(WebKitMenuAction::item("Back", tab->webView->canGoBack(), [tab] {
    tab->wakeDiscarded(std::nullopt);
    if (tab->webView) tab->webView->goBack();
  }));
  menu->addItem(WebKitMenuAction::item("Forward", tab->webView->canGoForward(), [tab] {
    tab->wakeDiscarded(std::nullopt);
    if (tab->webView) tab->webView->goForward();
  }));
  command("Reload", [tab] { tab->reload(); });
  separate();
  // Save As is enabled only when the page has a URL.
  menu->addItem(WebKitMenuAction::item("Save As\u2026", t.page.has_value(), [tab] { tab->savePage(); }));
  addPrintItem();
  addShare(Share::page);
  addPageMenuItems();
}

void WebKitContextMenu::addPageMenuItems() {
  auto tab = this->tab;
  bool first = true;
  // Entries are skipped when the id is missing, empty or "search", or when the title is missing or
  // empty. A single separator goes before the first entry that is kept.
  for (const auto& entry : tab->pageMenuItems) {
    auto id = entry.find("id");
    auto title = entry.find("title");
    if (id == entry.end() || id->second.empty() || id->second == "search") continue;
    if (title == entry.end() || title->second.empty()) continue;
    if (first) separate();
    first = false;
    std::string command = id->second;
    // `this->` is needed because the local `command` string hides the member function.
    this->command(title->second, [tab, command] { WebKitMenuCommands::pageItem(*tab, command); });
  }
}

void WebKitContextMenu::addShare(Share kind) {
  std::vector<Share> shares = target.shares();
  // Nothing is added for a kind that `shares()` doesn't offer for this target.
  if (std::find(shares.begin(), shares.end(), kind) == shares.end()) return;
  static const char* const kTitles[] = {"Share Text\u2026", "Share Link\u2026",  "Share Image\u2026",
                                        "Share Video\u2026", "Share Audio\u2026", "Share Page\u2026"};
  // With a single kind the item is just "Share…". With several, each section names its own kind
  // through the enum index, so a link on an image gives "Share Link…" and "Share Image…".
  std::string title = shares.size() == 1 ? "Share\u2026" : kTitles[static_cast<int>(kind)];
  auto tab = this->tab;
  WebKitMenuTarget t = target;
  command(title, [tab, t, kind] { WebKitMenuCommands::share(*tab, t, kind); });
}

// ---- the tab's side

WebKitMenuTarget WebKitTab::menuTarget(const webkit::WKContextMenuElementInfo& element) {
  WebKitMenuTarget target;
  target.link = element.absoluteLinkURL;
  target.linkText = element.linkLabel.value_or("");
  target.image = element.absoluteImageURL;
  // A media URL or a non-zero element type marks media. Type 1 is taken as audio and every other
  // value as video.
  if (element.absoluteMediaURL || element.elementType != 0) {
    target.media = element.absoluteMediaURL;
    target.mediaKind = element.elementType == 1 ? Media::audio : Media::video;
  }
  target.editable = element.isContentEditable;
  target.canUndo = element.canUndo;
  target.canRedo = element.canRedo;
  if (webView) {
    std::string url = webView->URL();
    // An empty URL leaves `page` unset, which disables Save As and the page share.
    if (!url.empty()) target.page = url;
    target.pageTitle = webView->title();
  }
  auto window = this->window();
  if (webView && window) {
    // The recorded context click is used when there is one, and otherwise the current mouse
    // location.
    appkit::NSPoint click = webView->lastContextClick ? *webView->lastContextClick : window->mouseLocationOutsideOfEventStream();
    double height = window->contentView() ? window->contentView()->frame().size.height : 0;
    // The y axis is flipped against the content view's height. With a height of 800, a click at y
    // 700 becomes 100.
    target.point = {click.x, height - click.y};
    appkit::NSRect box = element.elementBoundingBox.value_or(appkit::NSRect{});
    appkit::NSPoint p;
    // For media with a non-empty bounding box, its centre is the point. Otherwise the click is
    // converted into the web view's coordinates.
    if (target.mediaKind && box.size.width > 0 && box.size.height > 0)
      p = {box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2};
    else
      p = webView->convertPointFromView(click, nullptr);
    // Dividing by zoom times magnification gives page coordinates, and the clamp keeps the divisor
    // at or above 0.01. With a zoom of 1.25 and a magnification of 2, the point (500, 250) becomes
    // (200, 100).
    double scale = webView->pageZoom() * webView->magnification();
    if (scale <= 0.01) scale = 0.01;
    target.pointInPage = {p.x / scale, p.y / scale};
  }
  return target;
}

void WebKitTab::getContextMenu(webkit::WKWebView& view, const appkit::MenuRef& proposed,
                               const webkit::WKContextMenuElementInfo& element,
                               std::function<void(appkit::MenuRef)> completion) {
  // One box that the steps fill in turn: the selection, then the media element's state.
  auto target = std::make_shared<WebKitMenuTarget>(menuTarget(element));
  // Weak references keep pending script callbacks from holding the tab or view alive.
  std::weak_ptr<WebKitTab> weak = self();
  std::weak_ptr<webkit::WKWebView> asking = std::static_pointer_cast<webkit::WKWebView>(view.shared_from_this());
  auto finish = [weak, target, proposed, completion] {
    auto tab = weak.lock();
    // If the tab is gone, WebKit's proposed menu is handed back untouched. No `WebKitContextMenu`
    // has emptied it yet.
    if (!tab) return completion(proposed);
    appkit::MenuRef built = WebKitContextMenu(tab, *target, proposed).build();
    counted("contextMenu");
    completion(tab->showOrDump(built, *target));
  };
  // The order of steps is selection, then media state, then build. The state query runs only for
  // media when a web view exists, and any other path goes straight to `finish`.
  auto mediaState = [weak, target, finish] {
    auto tab = weak.lock();
    if (!tab || !target->mediaKind || !tab->webView) return finish();
    WebKitMenuCommands::onMedia(*tab, *target, WebKitMenuCommands::kStateQuery, [target, finish](std::optional<Value> answer) {
      // Only an array of exactly two booleans is accepted. Any other answer leaves both flags
      // unset, so their items show as off.
      if (answer && answer->isArray() && answer->asArray().size() == 2 && answer->asArray()[0].isBool() &&
          answer->asArray()[1].isBool()) {
        target->mediaLoops = answer->asArray()[0].asBool();
        target->mediaShowsControls = answer->asArray()[1].asBool();
      }
      finish();
    });
  };
  // The selection is read only for editable targets or when WebKit proposed Copy or Look Up.
  bool asksSelection = target->editable;
  if (proposed)
    for (const auto& item : proposed->items())
      asksSelection = asksSelection || item->identifier == "WKMenuItemIdentifierCopy" ||
                      item->identifier == "WKMenuItemIdentifierLookUp";
  auto viewRef = asking.lock();
  if (!asksSelection || !viewRef) return mediaState();
  // Script runs in the main frame here; the clicked frame can't be chosen.
  viewRef->evaluateJavaScript(kSelectionScript, webkit::WKContentWorld::world("velto"),
                              [target, mediaState](Value answer, std::optional<std::string> error) {
                                // On a script error or a non-string result the selection stays
                                // empty, which drops the selection items.
                                if (!error && answer.isString()) target->selection = answer.asString();
                                mediaState();
                              });
}

Value::Array WebKitTab::describe(const appkit::NSMenu& menu) {
  Value::Array out;
  for (const auto& item : menu.items()) {
    bool separator = item->isSeparatorItem();
    // The tag serves as the id. A separator reports an empty label and counts as enabled.
    Value::Object d{{"id", static_cast<int64_t>(item->tag)},
                    {"label", separator ? std::string() : item->title},
                    {"enabled", separator || item->enabled},
                    {"type", separator ? 4 : item->hasSubmenu() ? 5 : 1},
                    {"visible", !item->hidden}};
    // Submenus are described recursively in the same shape.
    if (item->hasSubmenu()) d.set("submenu", describe(*item->submenu()));
    out.push_back(Value(std::move(d)));
  }
  return out;
}

// Searches depth first, with each submenu searched right after its parent item. It returns the
// menu that holds the first non-separator item with that title, together with its index.
std::optional<std::pair<appkit::MenuRef, long>> WebKitTab::find(const std::string& title, const appkit::MenuRef& menu) {
  if (!menu) return std::nullopt;
  for (long i = 0; i < menu->numberOfItems(); ++i) {
    const auto& item = menu->items()[static_cast<size_t>(i)];
    if (!item->isSeparatorItem() && item->title == title) return std::make_pair(menu, i);
    if (item->hasSubmenu())
      if (auto found = find(title, item->submenu())) return found;
  }
  return std::nullopt;
}

appkit::MenuRef WebKitTab::showOrDump(const appkit::MenuRef& menu, const WebKitMenuTarget& target) {
  const VeltoLaunchConfig& config = VeltoLaunchConfig::shared();
  bool flagged = config.testFlag("contextMenu");
  // An ordinary instance without the test flag gets the built menu to show.
  if (!config.background() && !flagged) return menu;
  std::string titles;
  for (const auto& item : menu->items())
    if (!item->isSeparatorItem()) titles += (titles.empty() ? "" : " | ") + item->title;
  if (flagged && config.dataDirectory()) {
    std::vector<std::string> fields = velto_web_view::ExchangeMenuCapture(
        *config.dataDirectory(), Value(Value::Object{{"url", target.page.value_or("")},
                                                     {"link", target.link.value_or("")},
                                                     {"items", describe(*menu)}}));
    // The first returned field names the item to choose. An empty or absent field chooses nothing.
    std::string pick = fields.empty() ? std::string() : fields[0];
    if (!pick.empty()) {
      auto found = find(pick, menu);
      // A matching item is performed only if it is enabled.
      if (found && found->first->items()[static_cast<size_t>(found->second)]->enabled) {
        velto::log::line("[webkit] ", "context menu pick: " + pick);
        appkit::MenuRef holder = found->first;
        long index = found->second;
        appkit::MenuRef keep = menu;  // the pending action's menu stays alive
        // The action runs asynchronously on the main queue, after this call has returned the empty
        // menu.
        dispatch::Queue::main().async([holder, index, keep] { holder->performActionForItemAtIndex(index); });
      }
    }
    // An empty menu is returned so that nothing is shown on screen.
    return appkit::NSMenu::make();
  }
  // A background instance without a data directory for the test path only logs the titles.
  velto::log::line("[webkit] ", "context menu (not shown): " + titles);
  return appkit::NSMenu::make();
}
