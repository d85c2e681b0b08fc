// The tab's backdrop: the colour the UI chose, painted on the tab's own layer while the tab is
// visible and cleared while it is hidden. WebKitGTK tells no first paint and the web view always
// draws its own background, so nothing waits for the page's first paint here.
#include "platform/appkit/layer.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

void WebKitTab::prepareFirstPaint(const std::shared_ptr<WebKitWebView>&) { paintBackdrop(); }

void WebKitTab::paintBackdrop() {
  if (!wantsLayer()) setWantsLayer(true);
  auto surface = layer();
  if (!surface) return;
  if (window() && surface->backgroundColor.alpha > 0 && !visible)
    counted("backdropHidden");
  const auto& color = safety.backdrop.color;
  surface->backgroundColor = visible && color ? appkit::CGColor{color->red, color->green, color->blue, color->alpha}
                                              : appkit::CGColor{};
}
