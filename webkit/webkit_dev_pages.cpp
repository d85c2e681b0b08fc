/*
 * Opens WebKit pages by id without a tab view and keeps each one in a map that lives for the whole
 * process until close removes it. Each page's tab delegate is a DevPageEvents, which forwards
 * every page event as "webKit.devPage". When a navigation stops loading, it reads document.title
 * and emits "loaded" with that title. open wires the delegate, size, profile, key and URL before
 * startPage, and close looks pages up by the id open returned.
 */
#include "webkit/webkit_dev_pages.h"

#include <map>
#include <memory>

#include "host/velto_events.h"
#include "platform/webkit/web_view.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

using velto::Value;

// Sends the page events of one page's WebKit tab to the UI, and "loaded" with the document's own
// title once a load ends: the web view's title may still be on its way then.
class DevPageEvents : public WebKitTabDelegate {
 public:
  explicit DevPageEvents(std::string id) : id_(std::move(id)) {}
  void webKitTab(WebKitTab& tab, const std::string& event, const Value& payload) override {
    send(event, payload);
    // Acts only on "navigation" events whose isLoading is the Boolean false, and only while the
    // tab still has a web view.
    if (event != "navigation" || !payload["isLoading"].isBool() || payload["isLoading"].asBool() || !tab.webView) return;
    std::string url = payload["committedUrl"].isString() ? payload["committedUrl"].asString() : "";
    // loaded_ keeps one "loaded" per committed URL in a row, so a repeated end for the same URL
    // emits nothing.
    if (url.empty() || url == loaded_) return;
    loaded_ = url;
    // The callback captures the id and url by value, not this, so it needs nothing from this
    // object when it runs.
    std::string id = id_;
    tab.webView->evaluateJavaScript("document.title", webkit::WKContentWorld::page(),
                                    [id, url](Value title, std::optional<std::string>) {
                                      // A non-string title, such as when evaluation fails, is sent
                                      // as empty text; the error text is ignored.
                                      emitFor(id, "loaded",
                                              Value::Object{{"title", title.isString() ? title : Value("")}, {"url", url}});
                                    });
  }

 private:
  void send(const std::string& event, const Value& payload) { emitFor(id_, event, payload); }
  static void emitFor(const std::string& id, const std::string& event, const Value& payload) {
    VeltoEvents::emit("webKit.devPage", Value(Value::Object{{"tabId", id}, {"event", event}, {"payload", payload}}));
  }
  std::string id_;
  std::string loaded_;
};

struct DevPage {
  std::shared_ptr<WebKitTab> tab;
  std::shared_ptr<DevPageEvents> events;
};

// Allocated and never deleted, so the map is not destroyed during static teardown at exit.
std::map<std::string, DevPage>& openPages() {
  static auto* open = new std::map<std::string, DevPage>();
  return *open;
}

}  // namespace

namespace WebKitDevPages {

std::string open(const std::string& profile, const std::string& url) {
  auto tab = std::make_shared<WebKitTab>();
  // The id is built from the negated browserId; for example, a browserId of -4 gives "dev-page-4".
  // The same text is also used as the transfer key.
  std::string id = "dev-page-" + std::to_string(-static_cast<int64_t>(tab->browserId));
  auto events = std::make_shared<DevPageEvents>(id);
  // The delegate is set before startPage so that events from the start of the load reach the UI.
  tab->delegate = events;
  tab->setFrame({{0, 0}, {800, 600}});
  tab->setProfile(profile);
  tab->setTransferKey(id);
  tab->setInitialURL(url);
  tab->startPage();
  // No web view means the page could not be shown, so the tab is closed and the caller gets empty
  // text.
  if (!tab->webView) {
    tab->close();
    return "";
  }
  // The entry holds both the tab and its delegate, keeping them alive until close.
  openPages()[id] = DevPage{tab, events};
  return id;
}

// An unknown id does nothing. The tab is held in a local so it lives through close() after its
// entry is erased.
void close(const std::string& id) {
  auto it = openPages().find(id);
  if (it == openPages().end()) return;
  auto tab = it->second.tab;
  openPages().erase(it);
  tab->close();
}

}  // namespace WebKitDevPages
