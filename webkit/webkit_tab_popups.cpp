// Where the tab's links and its page's windows go: a Command or middle click opens the link in
// a new tab (Shift: in front), an Option click downloads it, the link-preview modifiers peek or
// split; a window the page opens is a popup tab when the user asked for it (or it opens in the
// background), else only when the site's "popups" rule allows it; a blocked one is remembered
// (20 at most, for the page on show) and offered to the UI, which may open it or allow the site.
#include <regex>

#include "base/strings.h"
#include "base/url.h"
#include "host/velto_host.h"
#include "host/page_view/velto_web_view.h"
#include "webkit/webkit_held_popup.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_permissions.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

using velto::Value;
using webkit::WKNavigationActionPolicy;

// The modifier bits of an action (GDK's state).
constexpr unsigned kShift = 1u << 0;
constexpr unsigned kControl = 1u << 2;
constexpr unsigned kOption = 1u << 3;
// Command accepts either GDK's Super bit or its Meta bit, so a test with & is true when either one
// is set.
constexpr unsigned kCommand = (1u << 26) | (1u << 28);  // Super or Meta

// "alt", "shift", "altShift", "altMeta", or none.
std::optional<std::string> linkKey(unsigned flags) {
  // Each combination maps to one name and anything else to none: Control with any other key gives
  // none, as do Command alone, Shift with Command, and all three of Option, Shift and Command
  // together.
  bool shift = flags & kShift, control = flags & kControl, option = flags & kOption, command = flags & kCommand;
  if (control) return std::nullopt;
  if (option && !shift && !command) return "alt";
  if (shift && !option && !command) return "shift";
  if (option && shift && !command) return "altShift";
  if (option && command && !shift) return "altMeta";
  return std::nullopt;
}

// "peek", "split", or none.
std::optional<std::string> linkAction(const std::string& key) {
  // The peek modifier is checked first, so when it is "altShift" or "altMeta" that key peeks
  // instead of splitting; "alt" and "shift" split only when they are the chosen split modifier.
  if (key == VeltoWebView::peekModifierInUse()) return "peek";
  if (key == "altShift" || key == "altMeta") return "split";
  if ((key == "alt" || key == "shift") && key == VeltoWebView::splitLinkModifierInUse()) return "split";
  return std::nullopt;
}

std::string siteHost(const std::string& url) {
  auto parsed = velto::url::parse(url);
  std::string host = parsed ? velto::strings::lowerASCII(parsed->host) : "";
  if (host.rfind("www.", 0) == 0) host.erase(0, 4);
  return host;
}

// Only http and https pages have an origin here; any other or unparsable URL gives an empty
// string, which callers treat as none.
std::string originOf(const std::string& url) {
  auto parsed = velto::url::parse(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return "";
  return parsed->origin();
}

}  // namespace

// ---- links

std::optional<WKNavigationActionPolicy> WebKitTab::linkPolicy(const webkit::WKNavigationAction& action,
                                                              const std::string& url) {
  // A policy is returned only when the click is handled here: cancel after asking the UI for a
  // window, or download. None lets the navigation go its usual way, and only link clicks reach the
  // modifier rules.
  if (action.navigationType != webkit::WKNavigationType::linkActivated) return std::nullopt;
  auto parsed = velto::url::parse(url);
  std::string scheme = parsed ? velto::strings::lowerASCII(parsed->scheme) : "";
  bool web = scheme == "http" || scheme == "https";
  unsigned flags = action.modifierFlags;
  bool middle = action.buttonNumber == 2;
  // Each request carries the URL, a disposition and userGesture true, with extra fields set over
  // them; the cancel it returns keeps the click from also loading in this tab.
  auto open = [this, &url](const std::string& disposition, Value::Object extra) {
    Value::Object payload{{"url", url}, {"disposition", disposition}, {"userGesture", true}};
    for (auto& [key, value] : extra) payload.set(key, value);
    emit("openWindow", std::move(payload));
    return WKNavigationActionPolicy::cancel;
  };
  if (!middle && web) {
    if (auto key = linkKey(flags)) {
      auto chosen = linkAction(*key);
      // A peek needs the tab on screen in a window; otherwise Shift falls back to a new window and
      // the other keys to a background tab.
      if (chosen == "peek") {
        if (visible && window()) {
          counted("linkPeek");
          return open("peek", Value::Object{{"site", false}, {"point", Value::Object{{"x", 0.0}, {"y", 0.0}}}});
        }
        return open(*key == "shift" ? "window" : "background", {});
      }
      if (chosen == "split") {
        counted("linkSplit");
        return open("split", {});
      }
    }
    // A plain click on a link that replaces this page in the main frame may peek instead, when the
    // setting for this tab's transfer key asks for peeks of other sites.
    bool plain = !(flags & (kShift | kControl | kOption | kCommand));
    if (plain && action.targetsMainFrame && !action.opensNewWindow && webView &&
        VeltoWebView::peeksLinksToOtherSitesInTab(transferKey.value_or(""))) {
      std::string current = webView->URL();
      auto shown = velto::url::parse(current);
      bool shownWeb = shown && (shown->scheme == "http" || shown->scheme == "https");
      static const std::regex carried("[?&][^=&#]*=(https?(:|%3A)(//|%2F%2F))", std::regex::icase);
      if (shownWeb && (siteHost(current) != siteHost(url) || std::regex_search(url, carried))) {
        counted("linkPeek");
        return open("peek", Value::Object{{"site", true}, {"point", Value::Object{{"x", 0.0}, {"y", 0.0}}}});
      }
    }
  }
  // Links that open a new window are left to createWebView, after the peek and split checks above
  // have had their turn.
  if (action.opensNewWindow) return std::nullopt;  // the popup path decides
  // Command or a middle click opens a tab, in front with Shift and behind without; Option that no
  // peek or split took downloads. Non-web links reach these too.
  if ((flags & kCommand) || middle) return open(flags & kShift ? "foreground" : "background", {});
  if (flags & kOption) return WKNavigationActionPolicy::download;
  return std::nullopt;
}

// ---- popups

std::optional<std::string> WebKitTab::popupOrigin() const {
  // The origin comes from the current back-forward item when there is one, else from the view's
  // URL; a page not on http or https has none.
  if (!webView) return std::nullopt;
  auto list = webView->backForwardList();
  std::string origin = originOf(list.currentItem ? list.currentItem->url : webView->URL());
  if (origin.empty()) return std::nullopt;
  return origin;
}

std::shared_ptr<webkit::WKWebView> WebKitTab::createWebView(webkit::WKWebView& opener,
                                                            const webkit::WKNavigationAction& action) {
  // Returning null refuses the window, as happens for a closed tab or a view this tab doesn't own.
  if (closed || !ownsView(opener)) return nullptr;
  unsigned flags = action.modifierFlags;
  // WebKitGTK tells a window's size features only once it is made: "popup" can't be told here.
  std::string disposition = (flags & kCommand) || action.buttonNumber == 2 ? (flags & kShift ? "foreground" : "background")
                                                                           : "foreground";
  // A popup from the user's gesture, or one opening behind, is made and offered at once, marked as
  // a gesture.
  if (userInitiated(action) || disposition == "background") return openPopup(opener, action, disposition, true);
  std::optional<std::string> origin = popupOrigin();
  // Without an origin there is no site rule to ask, so the popup is blocked outright.
  if (!origin) {
    blockPopup(action, disposition);
    return nullptr;
  }
  // WebKit wants the window now; the site's rule may come later. The window is made and held
  // (its loads wait) until the rule answers: allowed, it is offered to the UI; else closed.
  auto configuration = WebKitHub::shared().configuration(profile);
  WebKitHub::applyBasePreferences(configuration->preferences);
  auto popup = WebKitWebView::make(bounds(), configuration, &opener);
  if (!popup) return nullptr;
  // The popup is held with no transfer key, so the UI isn't told of it until the rule allows it.
  WebKitHeldPopup::hold(popup, "", self());
  auto decided = std::make_shared<std::optional<bool>>();
  std::weak_ptr<WebKitTab> weak = self();
  // The opener is watched weakly as well, so an answer that arrives after the opener is gone
  // counts as stale.
  std::weak_ptr<webkit::WKWebView> weakOpener = std::static_pointer_cast<webkit::WKWebView>(opener.shared_from_this());
  WebKitHub::shared().permissions().answers(
      profile, *origin, {"popups"},
      [weak, weakOpener, popup, action, disposition, decided](WebKitPermissions::Answers answers) {
        auto tab = weak.lock();
        auto opener = weakOpener.lock();
        auto it = answers.find("popups");
        bool allowed = it != answers.end() && it->second;
        // The answer counts only while the tab is alive and open, still owns the opener and the
        // popup hasn't closed; a missing "popups" answer counts as refused.
        bool current = tab && opener && !tab->closed && tab->ownsView(*opener) && !popup->isClosed();
        *decided = current && allowed;
        if (current && allowed) {
          // When the popup is allowed, it is registered with the transfers, its held state gets
          // the key, and the UI is asked to adopt it without a user gesture.
          std::string key = WebKitHub::shared().transfers.offer(popup);
          WebKitHeldPopup::offerUnder(*popup, key);
          tab->emit("openWindow", Value::Object{{"url", action.request.url},
                                                {"disposition", disposition},
                                                {"adoptId", key},
                                                {"userGesture", false}});
          return;
        }
        // Otherwise every navigation held for the popup is cancelled and the popup is closed; only
        // a still-current tab records the block.
        for (auto& held : WebKitHeldPopup::take(*popup)) held.decide(WKNavigationActionPolicy::cancel);
        if (!popup->isClosed()) WebKitHub::close(*popup);
        if (current) tab->blockPopup(action, disposition);
      });
  return popup;
}

// The new view is offered for transfer and held under that key, and the same key goes to the UI as
// adoptId.
std::shared_ptr<webkit::WKWebView> WebKitTab::openPopup(webkit::WKWebView& opener, const webkit::WKNavigationAction& action,
                                                        const std::string& disposition, bool gesture) {
  auto configuration = WebKitHub::shared().configuration(profile);
  WebKitHub::applyBasePreferences(configuration->preferences);
  auto popup = WebKitWebView::make(bounds(), configuration, &opener);
  if (!popup) return nullptr;
  std::string key = WebKitHub::shared().transfers.offer(popup);
  WebKitHeldPopup::hold(popup, key, self());
  emit("openWindow", Value::Object{{"url", action.request.url},
                                   {"disposition", disposition},
                                   {"adoptId", key},
                                   {"userGesture", gesture}});
  return popup;
}

// The entry is tied to the current back-forward item's URL, or none, which openBlocked compares
// later.
void WebKitTab::blockPopup(const webkit::WKNavigationAction& action, const std::string& disposition) {
  std::optional<std::string> item;
  if (webView)
    if (auto current = webView->backForwardList().currentItem) item = current->url;
  // Ids count up and never repeat, so a newer entry always has a larger number.
  std::string id = std::to_string(++safety.lastPopup);
  // Popups of a page the tab has left go.
  std::erase_if(safety.blockedPopups, [&item](const auto& entry) { return entry.second.item != item; });
  safety.blockedPopups[id] = WebKitTabSafety::BlockedPopup{action.request.url, disposition, item};
  // Past 20 entries the lowest id goes; ids are compared as numbers because as strings "10" sorts
  // before "9".
  if (safety.blockedPopups.size() > 20) {
    auto oldest = safety.blockedPopups.begin();
    for (auto it = safety.blockedPopups.begin(); it != safety.blockedPopups.end(); ++it)
      if (std::stoll(it->first) < std::stoll(oldest->first)) oldest = it;
    safety.blockedPopups.erase(oldest);
  }
  counted("popupBlocked");
  // The origin sent is the opener page's, so the UI can offer to allow that site.
  emit("popupBlocked", Value::Object{{"id", id}, {"url", action.request.url}, {"origin", popupOrigin().value_or("")}});
}

// A remembered popup opens only while its page is still the current item; with always set, an
// "allow" popups rule is first stored for the page's http or https origin. Each entry is used
// once.
void WebKitTab::openBlocked(const std::string& id, bool always) {
  if (!webView) return;
  auto entry = safety.blockedPopups.find(id);
  if (entry == safety.blockedPopups.end()) return;
  std::optional<std::string> item;
  if (auto current = webView->backForwardList().currentItem) item = current->url;
  if (entry->second.item != item) return;  // the page it belongs to is gone
  if (auto origin = popupOrigin(); always && origin)
    WebKitHub::shared().permissions().setSiteRule(profile, *origin, "popups", "allow");
  WebKitTabSafety::BlockedPopup popup = entry->second;
  safety.blockedPopups.erase(entry);
  counted("blockedPopupOpened");
  // There is no adoptId, since no view was made for a blocked popup: this asks for a fresh window
  // on its URL with the user's gesture.
  emit("openWindow", Value::Object{{"url", popup.url}, {"disposition", popup.disposition}, {"userGesture", true}});
}

void WebKitTab::openBlockedPopup(const std::string& id, bool always) { openBlocked(id, always); }
