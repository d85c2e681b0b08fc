/*
 * Parks a newly opened popup view under a holder that becomes its navigation and UI delegate and
 * stores every navigation decision instead of answering it. take later detaches the holder and
 * hands those decisions to the real owner to answer. If the page closes first, webViewDidClose
 * cancels them, records the offer as closed in the hub's transfers and closes the view.
 */
#include "webkit/webkit_held_popup.h"

#include "webkit/webkit_hub.h"

namespace {
// The holder lives as long as its view: it is the view's associated value.
const char kHolderKey = 0;

std::shared_ptr<WebKitHeldPopup> holderOf(webkit::WKWebView& view) {
  return view.associatedOr<std::shared_ptr<WebKitHeldPopup>>(&kHolderKey, nullptr);
}
}  // namespace

void WebKitHeldPopup::hold(const std::shared_ptr<webkit::WKWebView>& view, const std::string& offer,
                           const std::shared_ptr<WebKitTab>& opener) {
  auto holder = std::make_shared<WebKitHeldPopup>();
  holder->offer = offer;
  holder->opener = opener;
  view->setAssociated(&kHolderKey, holder);
  view->setNavigationDelegate(std::static_pointer_cast<webkit::WKNavigationDelegate>(holder));
  view->setUIDelegate(std::static_pointer_cast<webkit::WKUIDelegate>(holder));
}

std::vector<WebKitHeldPopup::HeldDecision> WebKitHeldPopup::take(webkit::WKWebView& view) {
  auto holder = holderOf(view);
  if (!holder) return {};
  view.setAssociated(&kHolderKey, std::any());
  // Delegates are cleared only while they are still this holder, so any a new owner already set
  // are kept.
  if (view.navigationDelegate().get() == static_cast<webkit::WKNavigationDelegate*>(holder.get()))
    view.setNavigationDelegate({});
  if (view.uiDelegate().get() == static_cast<webkit::WKUIDelegate*>(holder.get())) view.setUIDelegate({});
  return std::move(holder->held);
}

void WebKitHeldPopup::offerUnder(webkit::WKWebView& view, const std::string& offer) {
  if (auto holder = holderOf(view)) holder->offer = offer;
}

void WebKitHeldPopup::decidePolicyForNavigationAction(webkit::WKWebView&, const webkit::WKNavigationAction& action,
                                                      std::function<void(webkit::WKNavigationActionPolicy)> decide) {
  // The decision is stored, not called, so the navigation waits until take or close.
  held.push_back({action, std::move(decide)});
}

void WebKitHeldPopup::webViewDidClose(webkit::WKWebView& view) {
  WebKitTransfers& transfers = WebKitHub::shared().transfers;
  auto claimed = transfers.claimOffered(offer);
  // An empty offer is claimed but not added to the closed offers.
  if (!offer.empty()) transfers.closedOffers.insert(offer);
  auto keep = holderOf(view);  // the view lets its holder go as it closes
  // Every held decision is answered with cancel, so none is left waiting.
  for (auto& decision : held) decision.decide(webkit::WKNavigationActionPolicy::cancel);
  held.clear();
  WebKitHub::close(view);
}
