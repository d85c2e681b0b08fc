// WebKit's own inspector of a web view (WebKitGTK's WebKitWebInspector): shown, closed, and
// whether it is showing. It opens in a window of its own; element picking and jumping to the
// console aren't offered here.
#pragma once

namespace webkit {

class WKWebView;

class WKInspector {
 public:
  // Turns on the view's developer extras, without which there is no inspector.
  static bool enable(WKWebView& view);
  static void show(WKWebView& view);
  static void close(WKWebView& view);
  static bool isVisible(WKWebView& view);
};

}  // namespace webkit
