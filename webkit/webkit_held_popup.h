// A popup web view waiting for the tab that will adopt it: its holder is the view's navigation and
// UI delegate until then, keeps the navigation decisions the popup asks for (the adopting tab
// decides them when it attaches the view), and when the popup closes itself first, takes the
// offer back and remembers its key, so the tab made for it later shows an empty page and hears
// "windowClose". Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/webkit/navigation.h"
#include "platform/webkit/ui_delegate.h"
#include "platform/webkit/web_view.h"

class WebKitTab;

class WebKitHeldPopup : public webkit::WKNavigationDelegate, public webkit::WKUIDelegate {
 public:
  struct HeldDecision {
    webkit::WKNavigationAction action;
    std::function<void(webkit::WKNavigationActionPolicy)> decide;
  };
  // Makes the holder of `view`, offered under `offer`.
  static void hold(const std::shared_ptr<webkit::WKWebView>& view, const std::string& offer,
                   const std::shared_ptr<WebKitTab>& opener);
  // The decisions held for the view, in order; the holder lets the view go (its delegates are
  // cleared). Empty for a view without a holder.
  static std::vector<HeldDecision> take(webkit::WKWebView& view);
  // Names the offer of a view held before it was offered (a popup waiting for its site's rule).
  static void offerUnder(webkit::WKWebView& view, const std::string& offer);

  void decidePolicyForNavigationAction(webkit::WKWebView&, const webkit::WKNavigationAction& action,
                                       std::function<void(webkit::WKNavigationActionPolicy)> decide) override;
  void webViewDidClose(webkit::WKWebView& view) override;

  std::string offer;
  std::weak_ptr<WebKitTab> opener;
  std::vector<HeldDecision> held;
};
