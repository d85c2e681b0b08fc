// The page script's site messages: the hovered link's status (with how far the pointer is from
// the tab's bottom, so the UI can keep the bubble out of the way), the page's icons, the
// selection, app badges and links dropped on the page. Logins and notifications go to their
// components; the rest become page events. A message that doesn't fit is dropped silently.
#include <algorithm>
#include <cmath>

#include "base/url.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "pages/origins.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/event.h"
#include "platform/appkit/window.h"
#include "webkit/webkit_page_messages.h"
#include "webkit/webkit_tab.h"

namespace {

using velto::Value;

// Caps on status and selection text, the icon list, dropped URL length and the badge count.
constexpr size_t kStatusLimit = 8192;
constexpr size_t kSelectionLimit = 4000;
constexpr size_t kIconLimit = 32;
constexpr size_t kDroppedURLLimit = 8192;
constexpr double kBadgeLimit = 1e9;

}  // namespace

// Function-local static: one instance shared by every tab. It holds linkDropAt for noteLinkDrop.
WebKitPageGestures& WebKitPageGestures::shared() {
  static WebKitPageGestures gestures;
  return gestures;
}

bool WebKitPageGestures::selectionPopover() { return VeltoWebView::selectionPopoverEnabled(); }

void WebKitTab::siteMessage(const std::string& kind, const Value& data, const webkit::WKFrameInfo& frameInfo) {
  bool main = frameInfo.isMainFrame;
  // Selection goes first and from any frame, since noteSelection checks for the main frame itself.
  // Every other kind needs object data from the main frame.
  if (kind == "selection") return noteSelection(data, main);
  if (!data.isObject() || !main) return;
  if (kind == "loginField" || kind == "loginSubmit") {
    loginMessage(kind, data, frameInfo);
  } else if (kind == "notification") {
    // Skipped when no notification service is installed.
    if (auto& note = WebKitTabServices::notificationMessage()) note(*this, data, frameInfo.securityOrigin);
  } else if (kind == "appBadge") {
    noteAppBadge(data, frameInfo.securityOrigin);
  } else if (kind == "linkDrop") {
    noteLinkDrop(data);
  }
}

// Takes either an object with a string "text" or a bare string; anything else becomes empty text.
// Empty text is still emitted, without "fromBottom".
void WebKitTab::noteLinkStatus(const Value& data, bool main) {
  std::string text;
  if (data.isObject() && data["text"].isString()) text = data["text"].asString();
  else if (data.isString()) text = data.asString();
  text = velto_web_view::CutText(text, kStatusLimit);
  Value::Object payload{{"text", text}};
  if (!text.empty())
    if (auto fromBottom = statusFromBottom(data.isObject() ? &data : nullptr, main)) payload.set("fromBottom", *fromBottom);
  emit("status", std::move(payload));
}

// The page's own y and height are used when both are finite and height is positive. For example, y
// = 150 in a page 600 high, in a tab 300 high, gives (1 − 0.25) × 300 = 225. Otherwise the
// pointer's position in the tab is used, and nullopt is returned when it is outside the tab.
std::optional<double> WebKitTab::statusFromBottom(const Value* data, bool main) const {
  if (main && data) {
    auto y = velto_web_view::Finite(*data, "y");
    auto height = velto_web_view::Finite(*data, "height");
    if (y && height && *height > 0) return (1 - std::clamp(*y / *height, 0.0, 1.0)) * bounds().size.height;
  }
  auto window = this->window();
  if (!window) return std::nullopt;
  appkit::NSPoint point = convertPointFromView(window->convertPointFromScreen(appkit::NSEvent::mouseLocation()), nullptr);
  if (!bounds().contains(point)) return std::nullopt;
  return bounds().maxY() - point.y;
}

void WebKitTab::noteIcons(const Value& data, bool main) {
  // Any non-string URL drops the whole message, not just that entry.
  if (!main || !data.isObject() || data.asObject().empty()) return;
  const Value& urls = data["urls"];
  if (!urls.isArray() || urls.asArray().empty()) return;
  for (const Value& url : urls.asArray())
    if (!url.isString()) return;
  if (data["changed"].isBool() && data["changed"].asBool()) counted("faviconChanged");
  const auto& list = urls.asArray();
  // At most kIconLimit URLs are sent; "url" is always the first.
  Value::Array first(list.begin(), list.begin() + static_cast<long>(std::min(list.size(), kIconLimit)));
  emit("favicon", Value::Object{{"url", list.front()}, {"urls", Value(std::move(first))}});
}

// All four rect values must be finite, or there is no selection state.
std::optional<Value> WebKitTab::selectionState(const Value& data) {
  const Value& text = data["text"];
  const Value& rect = data["rect"];
  if (!text.isString() || !rect.isObject()) return std::nullopt;
  Value::Object box;
  for (const char* key : {"x", "y", "width", "height"}) {
    auto n = velto_web_view::Finite(rect, key);
    if (!n) return std::nullopt;
    box.set(key, *n);
  }
  return Value(Value::Object{{"text", velto_web_view::CutText(text.asString(), kSelectionLimit)}, {"rect", Value(std::move(box))}});
}

// With the popover on, every main-frame message emits, with null for an empty or unusable
// selection. With it off, only a cleared selection is emitted.
void WebKitTab::noteSelection(const Value& data, bool main) {
  if (!main) return;
  bool present = !data.isNull();
  if (WebKitPageGestures::selectionPopover()) {
    std::optional<Value> state = present && data.isObject() ? selectionState(data) : std::nullopt;
    if (state) counted("selectionShown");
    emit("selection", Value::Object{{"selection", state ? *state : Value()}});
    return;
  }
  if (!present) emit("selection", Value::Object{{"selection", Value()}});
}

void WebKitTab::noteAppBadge(const Value& data, const webkit::WKSecurityOrigin& origin) {
  // Origins without a protocol or host are ignored; every other message is counted before it is
  // checked.
  if (origin.protocol.empty() || origin.host.empty()) return;
  auto count = velto_web_view::Finite(data, "count");
  counted("appBadge");
  Value::Object payload{{"origin", pages::Origins::of(origin.protocol, origin.host, origin.port)}};
  // A count of at least 1 is floored and capped: 5.7 gives 5, and 3e9 gives 1e9. A missing count
  // or one below 1 sends a null count and the page's flag.
  if (count && *count >= 1) {
    payload.set("count", static_cast<int64_t>(std::floor(std::min(*count, kBadgeLimit))));
    payload.set("flag", false);
  } else {
    payload.set("count", Value());
    payload.set("flag", data["flag"].isBool() && data["flag"].asBool());
  }
  emit("appBadge", std::move(payload));
}

bool WebKitTab::pointerIsOverPage() const {
  auto window = this->window();
  if (!window) return false;
  appkit::NSPoint screen = appkit::NSEvent::mouseLocation();
  // The pointer must be over this tab's window, with no other window on top, and inside the tab's
  // bounds.
  if (appkit::NSWindow::windowNumberAtPoint(screen, 0) != window->windowNumber()) return false;
  return bounds().contains(convertPointFromView(window->convertPointFromScreen(screen), nullptr));
}

void WebKitTab::noteLinkDrop(const Value& data) {
  const Value& url = data["url"];
  if (!visible || !url.isString() || url.asString().size() > kDroppedURLLimit) return;
  auto parsed = velto::url::parse(url.asString());
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return;
  using appkit::NSEvent;
  using appkit::NSEventType;
  double sinceUp = NSEvent::secondsSinceLastEventOfType(NSEventType::leftMouseUp);
  double sinceDrag = NSEvent::secondsSinceLastEventOfType(NSEventType::leftMouseDragged);
  // The left button must be up, its last release less than a second ago and no earlier than the
  // last drag, and the pointer over the page. The negated comparison also rejects a NaN time.
  if ((NSEvent::pressedMouseButtons() & 1) != 0 || !(sinceUp < 1.0) || sinceUp > sinceDrag || !pointerIsOverPage()) return;
  // One drop a second across every WebKit tab: a page can't turn one drag into a burst of windows.
  double now = appkit::CACurrentMediaTime();
  auto& gestures = WebKitPageGestures::shared();
  // The gap since the last drop in any tab must exceed one second.
  if (!(now - gestures.linkDropAt > 1.0)) return;
  gestures.linkDropAt = now;
  counted("linkDrop");
  emit("openWindow", Value::Object{{"url", url}, {"disposition", "foreground"}, {"userGesture", true}});
}
