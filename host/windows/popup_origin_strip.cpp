/*
 * A view for the popup's origin strip: its runtime class overrides setFrameSize so that every
 * resize runs the inherited resize and then lays out the glyph and label frames, and it reports
 * itself as unflipped. showURL derives the origin text, symbol name, description and tint from a
 * URL and an optional security level, which the owning window passes in. PopupOriginText turns a
 * URL into that text.
 */
#include "host/windows/popup_origin_strip.h"

#include <cmath>

#include "base/url.h"
#include "platform/appkit/window.h"

namespace {
constexpr double kLabelHeight = 15;  // the one-line label's height at the system font of 12
}

runtime::Class& VeltoPopupOriginStrip::runtimeClass() {
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoPopupOriginStrip", &appkit::NSView::runtimeClass());
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      // The superclass implementation runs first, so the new frame is in place before the glyph
      // and label are laid out for it.
      auto inherited = c.superclass()->instanceMethod("setFrameSize:")->implementation();
      (*inherited.as<void(appkit::NSSize)>())(o, size);
      static_cast<VeltoPopupOriginStrip&>(o).layoutForSize(size);
    });
    // Unflipped, y counts up from the bottom, and the frames below are measured from there.
    c.method(appkit::sel::isFlipped, [](runtime::Object&) { return false; });
    return c;
  }();
  return cls;
}

VeltoPopupOriginStrip::VeltoPopupOriginStrip() : appkit::NSView(runtimeClass()) {}

std::shared_ptr<VeltoPopupOriginStrip> VeltoPopupOriginStrip::make(appkit::NSRect frame) {
  auto strip = std::make_shared<VeltoPopupOriginStrip>();
  strip->setFrame(frame);
  strip->layoutForSize(frame.size);
  return strip;
}

void VeltoPopupOriginStrip::layoutForSize(appkit::NSSize size) {
  // The glyph is centred vertically on whole points: in a 28-point strip, floor((28 − 16) / 2) =
  // 6.
  glyph_ = appkit::NSRect::make(10, std::floor((size.height - 16) / 2), 16, 16);
  double h = std::ceil(kLabelHeight);
  // The label starts at 31 (10 margin + 16 glyph + 5 gap) and keeps 10 on the right; its width
  // never goes below 0, and at a height of 28 its y is floor(6.5) = 6.
  label_ = appkit::NSRect::make(31, std::floor((size.height - h) / 2), std::max(size.width - 31 - 10, 0.0), h);
}

double VeltoPopupOriginStrip::lineThickness() const {
  auto w = window();
  double scale = w ? w->backingScaleFactor() : 1;
  // On a 2x window the line is 0.5; at 1x or with no window it is 1.
  return scale > 1 ? 1 / scale : 1;
}

void VeltoPopupOriginStrip::showURL(const std::string& url, const std::optional<std::string>& security) {
  origin_ = velto_window::PopupOriginText(url);
  auto parsed = velto::url::parse(url);
  std::string scheme = parsed ? parsed->scheme : std::string();
  // Without a given level, http and ws count as insecure and every other scheme as "none".
  std::string level = security ? *security : (scheme == "http" || scheme == "ws") ? "insecure" : "none";
  // This default description stays only for levels other than secure or insecure.
  description_ = scheme == "https" || scheme == "wss" ? "Connection security unknown" : "Local or internal page";
  tint_ = "secondaryLabel";
  if (level == "secure") {
    symbol_ = "lock.fill";
    description_ = "Connection is secure";
  } else if (level == "insecure" || level == "mixed" || level == "certificateError") {
    symbol_ = "lock.open.trianglebadge.exclamationmark.fill";
    description_ = "Connection is not secure";
    if (level == "certificateError") tint_ = "certificateError";
  } else {
    symbol_ = "info.circle";
  }
}

namespace velto_window {

std::string PopupOriginText(const std::string& url) {
  // An empty URL reads as "about:blank".
  if (url.empty()) return "about:blank";
  auto u = velto::url::parse(url);
  if (!u) {
    // What it names, as written, with its ":".
    auto scheme = velto::url::scheme(url, velto::url::SchemeRule::loose);
    // If the URL doesn't parse, the text is its scheme with the colon, or the whole text when no
    // scheme is found.
    return scheme ? url.substr(0, scheme->size() + 1) : url;
  }
  if (u->scheme == "blob" || u->scheme == "filesystem") {
    std::string text = u->scheme + ":";
    if (auto inner = velto::url::parse(u->path); inner && !inner->host.empty())
      text += inner->originWithPort();
    return text;
  }
  // https shows just the host and port; other schemes with a host keep the scheme in front.
  if (!u->host.empty()) return u->scheme == "https" ? u->hostAndPort() : u->originWithPort();
  if (u->scheme == "about") return "about:" + u->path;
  if (u->scheme == "file") return "file://" + u->path;
  // Hostless schemes such as data show only their name and a colon, e.g. "data:".
  return u->scheme + ":";
}

}  // namespace velto_window
