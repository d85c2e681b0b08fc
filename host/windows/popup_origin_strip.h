// The 28-point strip across the top of a popup window: a symbol for the page's connection
// security and its origin text, which also titles the popup when the page has no title.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/view.h"

class VeltoPopupOriginStrip : public appkit::NSView {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<VeltoPopupOriginStrip> make(appkit::NSRect frame);
  VeltoPopupOriginStrip();

  // Lays the glyph and the label out for the size.
  void layoutForSize(appkit::NSSize size);
  void showURL(const std::string& url, const std::optional<std::string>& security);

  // What it shows.
  const std::string& originText() const { return origin_; }
  const std::string& symbol() const { return symbol_; }
  const std::string& symbolDescription() const { return description_; }
  // The tint: "secondaryLabel" or "certificateError" (sRGB 1, 95/255, 87/255).
  const std::string& tint() const { return tint_; }
  appkit::NSRect glyphFrame() const { return glyph_; }
  appkit::NSRect labelFrame() const { return label_; }
  // The bottom line's thickness: half a point on a 2x screen.
  double lineThickness() const;

 private:
  std::string origin_, symbol_, description_, tint_ = "secondaryLabel";
  appkit::NSRect glyph_, label_;
};

namespace velto_window {

// The origin text of a URL: the host (and port) for https, "scheme://host" for others, the
// scheme for data and the like, "about:blank" for nothing.
std::string PopupOriginText(const std::string& url);

}  // namespace velto_window
