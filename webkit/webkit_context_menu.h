// The page context menu of a WebKit tab: what a right-click hit (`WebKitMenuTarget`), the menu
// built for it from this side's items and the few of WebKit's proposed items kept under this
// side's titles (`WebKitContextMenu`), and the items' actions (`WebKitMenuAction`). The items'
// commands are in webkit_context_menu_commands.cpp; a background or test instance logs or dumps
// the menu instead of showing it (WebKitTab::showOrDump). Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/menu.h"
#include "platform/runtime/object.h"
#include "platform/webkit/context_menu.h"
#include "platform/webkit/script_message.h"

class WebKitTab;

struct WebKitMenuTarget {
  enum class Media { video, audio };
  enum class Share { text, link, image, video, audio, page };
  static const char* raw(Share share);

  std::optional<std::string> link;
  std::string linkText;
  std::optional<std::string> image;
  std::optional<std::string> media;
  std::optional<Media> mediaKind;
  std::optional<bool> mediaLoops;
  std::optional<bool> mediaShowsControls;
  bool editable = false;
  std::string selection;
  std::optional<std::string> page;
  std::string pageTitle;
  // The click in the window's content view, origin at the top left.
  appkit::NSPoint point{0, 0};
  // Where the clicked media element is looked for, in page coordinates.
  appkit::NSPoint pointInPage{0, 0};
  std::optional<webkit::WKFrameInfo> frame;
  // Undo and redo of the page's editing at the click.
  bool canUndo = false;
  bool canRedo = false;

  // The kinds a share item offers, in order.
  std::vector<Share> shares() const;
  // An "http" or "https" URL.
  static bool web(const std::optional<std::string>& url);
};

// The items' target: runs the item's closure when it is chosen.
using WebKitMenuAction = webkit::PageItemAction;

class WebKitContextMenu {
 public:
  // Takes WebKit's proposed items (those with a "WKMenuItemIdentifier" identifier) out of
  // `proposed`.
  WebKitContextMenu(std::shared_ptr<WebKitTab> tab, WebKitMenuTarget target, const appkit::MenuRef& proposed);
  appkit::MenuRef build();

  // The selection as the Search item names it: white space collapsed, at most 50 UTF-16 units
  // (cut at a late space, else at 50 on a whole character) with "…" when cut.
  static std::string selectionLabel(const std::string& text);
  // Whether the general pasteboard holds anything a page can paste.
  static bool pasteboardHasPasteable();

 private:
  void separate();
  void addLinkItems();
  void addImageItems();
  void addMediaItems(WebKitMenuTarget::Media kind);
  void addSelectionItems();
  void addSearchItem();
  void addEditableItems();
  void addPageItems();
  void addPageMenuItems();
  void addPrintItem();
  void addShare(WebKitMenuTarget::Share kind);
  // WebKit's item of `identifier` (once), retitled when a title is given; null when not proposed.
  appkit::MenuItemRef take(const std::string& identifier, const std::optional<std::string>& title = std::nullopt);
  void command(const std::string& title, std::function<void()> run);
  appkit::MenuItemRef standard(const std::string& title, const std::string& action, bool enabled);

  std::shared_ptr<WebKitTab> tab;
  WebKitMenuTarget target;
  std::map<std::string, appkit::MenuItemRef> native;
  appkit::MenuRef menu;
};
