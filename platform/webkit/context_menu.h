// What a right-click (or Control-click) in a page hit, as WebKit's hit test saw it, handed to the
// UI delegate beside the menu WebKit proposes for it. The proposed menu holds only WebKit's items
// this side can carry out itself, under WebKit's item identifiers ("WKMenuItemIdentifierCopy" ...);
// each runs on the page when chosen. Whatever menu the delegate answers is shown (a stand-in menu:
// tests choose its items); an empty one shows nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/appkit/geometry.h"
#include "platform/appkit/menu.h"
#include "platform/runtime/object.h"

namespace webkit {

// A menu item's target that runs a closure when the item is chosen ("activate:"): how the
// proposed items run on the page, and how the delegate's own items can run theirs.
class PageItemAction : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  explicit PageItemAction(std::function<void()> run);
  // An item titled `title` running `run`; disabled, and without an action, unless `enabled`. The
  // item keeps its target as its represented object (a menu item holds its target weakly).
  static appkit::MenuItemRef item(const std::string& title, bool enabled, std::function<void()> run);

  std::function<void()> run;
};

struct WKContextMenuElementInfo {
  std::optional<std::string> absoluteLinkURL;
  std::optional<std::string> linkLabel;
  std::optional<std::string> absoluteImageURL;
  std::optional<std::string> absoluteMediaURL;
  // 0 when no media element was hit, 1 for audio, 2 for video.
  long elementType = 0;
  bool isContentEditable = false;
  // WebKitGTK gives no element box: always none here.
  std::optional<appkit::NSRect> elementBoundingBox;
  // Whether the page's editing could undo or redo at the click (asked of WebKit before the menu).
  bool canUndo = false;
  bool canRedo = false;
};

// WebKit's identifiers of the items it proposes here.
namespace menu_item {
inline constexpr const char* kCopy = "WKMenuItemIdentifierCopy";
inline constexpr const char* kPaste = "WKMenuItemIdentifierPaste";
inline constexpr const char* kDownloadLinkedFile = "WKMenuItemIdentifierDownloadLinkedFile";
inline constexpr const char* kDownloadImage = "WKMenuItemIdentifierDownloadImage";
inline constexpr const char* kDownloadMedia = "WKMenuItemIdentifierDownloadMedia";
}  // namespace menu_item

}  // namespace webkit
