// The navigation concern of the engine page view: the tab's navigation callbacks become the UI's
// "navigation", "progress", "favicon", "openWindow", "downloadNavigation", "loadError", "status",
// "contentBlocked" and "popupBlocked" events, and the UI's loads and history moves reach the tab.
// The navigation report is coalesced to one per main-queue turn and sent only when it changed;
// progress is throttled to one event per 0.1 s, blocked-request reports to one per 150 ms.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>

#include "base/strings.h"
#include "base/url.h"
#include "host/diagnostics/field_timing.h"
#include "host/early_window.h"
#include "host/navigation_downloads.h"
#include "host/page_view/field_providers.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/event.h"
#include "platform/appkit/window.h"
#include "platform/engine/tab_delegate.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"

namespace {

using velto::Value;
namespace tabsel = engine::tabsel;
using namespace std::chrono_literals;

// Handlers receive their receiver as runtime::Object; this casts it back without any check.
VeltoWebView& viewOf(runtime::Object& self) { return static_cast<VeltoWebView&>(self); }


// Addresses that crash or hang the engine on purpose; the UI never shows one.
bool isDebugURL(const std::string& url) {
  static const std::set<std::string> hosts = {
      "badcastcrash", "crash", "crashdump", "kill", "hang", "shorthang", "memory-exhaust",
      "memory-pressure-critical", "memory-pressure-moderate", "gpuclean", "gpucrash", "gpuhang",
      "inducebrowsercrashforrealz", "inducebrowserdcheckforrealz", "cfi-crash", "heap-corruption-crash"};
  auto p = velto::url::parse(url);
  return p && (p->scheme == "chrome" || p->scheme == "velto") && hosts.count(p->host) > 0;
}

// A loading page's title that merely spells its address ("example.com" for
// "https://www.example.com/") says nothing yet.
bool titleSpellsURL(const std::string& title, const std::string& url) {
  auto p = velto::url::parse(url);
  if (!p || (p->scheme != "http" && p->scheme != "https") || !p->hasAuthority) return false;
  // Everything after "scheme://", as written but lower-cased.
  std::string rest = velto::strings::lowerASCII(std::string_view(url).substr(p->scheme.size() + 3));
  if (rest.rfind("www.", 0) == 0) rest.erase(0, 4);
  if (p->path == "/" && !p->query && !p->fragment && !rest.empty() && rest.back() == '/') rest.pop_back();
  for (size_t at = rest.find("%20"); at != std::string::npos; at = rest.find("%20", at + 1)) rest.replace(at, 3, " ");
  return title == rest;
}

// Missing text becomes a null value rather than "", so the UI can tell absent from empty.
Value optionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

}  // namespace

// Most handlers ignore callbacks for a tab other than the view's current tab. The app-URL,
// download, load-failure, status and popup handlers emit whatever tab sent them.
void VeltoWebView::defineNavigationMethods(runtime::Class& c) {
  // Title, navigation-state and theme-color changes only queue a report, since emitNavigation
  // reads all of them fresh at send time.
  auto queueOn = [&c](runtime::Selector<void(const engine::TabRef&)> selector) {
    c.method(selector, [](runtime::Object& self, const engine::TabRef& tab) {
      if (tab == viewOf(self).tab()) viewOf(self).queueNavigation();
    });
  };
  queueOn(tabsel::tabDidChangeTitle);
  queueOn(tabsel::tabDidChangeNavigationState);
  queueOn(tabsel::tabDidChangeThemeColor);
  // A URL change also tells the early window which address is now shown.
  c.method(tabsel::tabDidChangeURL, [](runtime::Object& self, const engine::TabRef& tab) {
    VeltoWebView& view = viewOf(self);
    if (tab != view.tab()) return;
    view.queueNavigation();
    VeltoEarlyWindow::pageShownURL(tab, view.shownURL());
  });
  // At load start, the blocked-request count is cleared, with a zero report if anything had been
  // counted. A finished load of a real, non-"about:" address shows a page that was held during the
  // load.
  c.method(tabsel::tabDidChangeLoading, [](runtime::Object& self, const engine::TabRef& tab) {
    VeltoWebView& view = viewOf(self);
    if (tab != view.tab()) return;
    if (tab->loading()) {
      view.resetBlocked(true);
      VeltoFieldMarkNow(view.transferKey().c_str(), "start");
    } else if (!tab->url().empty() && !tab->url().starts_with("about:")) {
      view.showHeldPageAfterLoad();
    }
    view.queueNavigation();
  });
  // Clearing the reported theme makes the next report fall back to the tab's meta theme color.
  // Clearing the sent favicon lets the same icon be sent again for the new document.
  c.method(tabsel::tabDidCommitDocument, [](runtime::Object& self, const engine::TabRef& tab) {
    VeltoWebView& view = viewOf(self);
    if (tab != view.tab()) return;
    // A new document is a new page for the password field providers, and its script has yet to
    // say hello.
    velto_field_providers::ResetFieldProviderPage(tab);
    view.firstPaint_.scripted = false;
    view.noteDocumentCommits();
    VeltoFieldMarkNow(view.transferKey().c_str(), "commit");
    view.reports_.theme.reset();
    view.reports_.themeSource.reset();
    view.sent_.favicon.clear();
    view.queueNavigation();
    VeltoEarlyWindow::pageCommitted(tab, view.shownURL());
  });
  // Progress strictly between 0.1 and 1 is sent at most once per 0.1 s; other values go at once.
  // Example: the last send was at 5.00 and an update arrives at 5.04, so one timer is set for 0.06
  // s. Further updates before it fires are dropped, and sendProgress then reads the latest value.
  c.method(tabsel::tabDidChangeProgress, [](runtime::Object& self, const engine::TabRef& tab) {
    VeltoWebView& view = viewOf(self);
    if (tab != view.tab()) return;
    double p = tab->progress();
    if (p > 0.1 && p < 1) {
      double delay = view.sent_.progressAt + 0.1 - appkit::CACurrentMediaTime();
      if (delay > 0) {
        if (view.sent_.progressQueued) return;
        view.sent_.progressQueued = true;
        std::weak_ptr<VeltoWebView> weak = std::static_pointer_cast<VeltoWebView>(view.shared_from_this());
        dispatch::Queue::main().after(std::chrono::duration_cast<foundation::Clock::Duration>(
                                          std::chrono::duration<double>(delay)),
                                      [weak] {
                                        if (auto v = weak.lock()) v->sendProgress();
                                      });
        return;
      }
    }
    view.sendProgress();
  });
  // An icon equal to the last one sent is not re-sent; the comparison resets at each document
  // commit.
  c.method(tabsel::tabDidChangeFavicon, [](runtime::Object& self, const engine::TabRef& tab) {
    VeltoWebView& view = viewOf(self);
    if (tab != view.tab()) return;
    // The engine stand-in keeps the icon as its address or data URL.
    const std::string& url = tab->favicon();
    if (url.empty() || url == view.sent_.favicon) return;
    view.sent_.favicon = url;
    view.emit("favicon", Value::Object{{"url", url}, {"urls", Value::array({Value(url)})}});
  });
  c.method(tabsel::didRequestAppURL,
           [](runtime::Object& self, const engine::TabRef&, const std::string& url, bool gesture) {
             viewOf(self).emit("openWindow",
                               Value::Object{{"url", url}, {"disposition", "current"}, {"userGesture", gesture}});
           });
  // The final address is noted as a navigation download, and so is the requested address when it
  // differs. The requested address is then cleared so it is used once.
  c.method(tabsel::navigationBecameDownload, [](runtime::Object& self, const engine::TabRef& tab, const std::string& url) {
    VeltoWebView& view = viewOf(self);
    velto_host::NoteNavigationDownload(url, view.profile());
    // The address the user asked for, before redirects, downloads as well.
    auto& requested = view.requests_.requestedURL;
    if (requested && *requested != url) velto_host::NoteNavigationDownload(*requested, view.profile());
    requested.reset();
    view.emit("downloadNavigation",
              Value::Object{{"url", url}, {"committedUrl", tab ? tab->url() : std::string()}, {"skipped", false}});
  });
  c.method(tabsel::didFailLoad, [](runtime::Object& self, const engine::TabRef&, const std::string& url, int32_t code,
                                   const std::string& text) {
    viewOf(self).emit("loadError", Value::Object{{"url", url}, {"code", static_cast<int64_t>(code)}, {"text", text}});
  });
  // fromBottom is added only for non-empty text while the mouse is inside the view. It is measured
  // up from the bottom edge either way: height 600, flipped, p.y 570 gives 30. The result is
  // scaled to root points.
  c.method(tabsel::didChangeStatusText, [](runtime::Object& self, const engine::TabRef&, const std::string& text) {
    VeltoWebView& view = viewOf(self);
    Value::Object payload{{"text", text}};
    if (auto window = view.window(); window && !text.empty()) {
      appkit::NSPoint inWindow = window->convertPointFromScreen(appkit::NSEvent::mouseLocation());
      appkit::NSPoint p = view.convertPointFromView(inWindow, nullptr);
      appkit::NSRect b = view.bounds();
      if (p.x >= b.minX() && p.x < b.maxX() && p.y >= b.minY() && p.y < b.maxY()) {
        double fromBottom = view.isFlipped() ? b.origin.y + b.size.height - p.y : p.y - b.origin.y;
        payload.set("fromBottom", fromBottom * velto_web_view::RootPointsPerLocalPoint(view));
      }
    }
    view.emit("status", std::move(payload));
  });
  // Counts accumulate, and only the first report in a 150 ms window schedules an emit, which then
  // sends the running total and the last blocked address.
  c.method(tabsel::didBlockRequests,
           [](runtime::Object& self, const engine::TabRef& tab, int32_t count, const std::string& last) {
             VeltoWebView& view = viewOf(self);
             if (!tab || tab != view.tab()) return;  // only the view's own tab counts
             view.reports_.blockedCount += count;
             view.reports_.lastBlocked = last;
             if (view.sent_.blockedEmitQueued) return;
             view.sent_.blockedEmitQueued = true;
             std::weak_ptr<VeltoWebView> weak = std::static_pointer_cast<VeltoWebView>(view.shared_from_this());
             uint64_t generation = view.sent_.blockedGeneration;
             dispatch::Queue::main().after(150ms, [weak, generation] {
               auto v = weak.lock();
               // A stale timer returns before touching the queued flag, which resetBlocked has
               // already cleared when it bumped the generation.
               if (!v || v->sent_.blockedGeneration != generation || !v->tab()) return;
               v->sent_.blockedEmitQueued = false;
               v->emit("contentBlocked", Value::Object{{"count", v->reports_.blockedCount},
                                                       {"url", v->reports_.lastBlocked.value_or("")}});
             });
           });
  c.method(tabsel::didBlockPopup, [](runtime::Object& self, const engine::TabRef&, const Value& popup) {
    viewOf(self).emit("popupBlocked", popup);
  });
  // The page's renderer is gone: the next loading report blanks the address once (see
  // emitNavigation), the page's media state is no more, and the UI hears why.
  c.method(tabsel::rendererGone, [](runtime::Object& self, const engine::TabRef& tab, const std::string& reason,
                                    int32_t code) {
    // Both status and code carry the engine's code, and an empty reason is sent as "unknown".
    VeltoWebView& view = viewOf(self);
    if (!tab || tab != view.tab()) return;
    view.reports_.crashed = true;
    view.resetPageMedia();
    view.emit("crashed", Value::Object{{"status", static_cast<int64_t>(code)},
                                       {"reason", reason.empty() ? std::string("unknown") : reason},
                                       {"code", static_cast<int64_t>(code)}});
  });
}

// Any number of callbacks in one main-queue turn post a single async block.
void VeltoWebView::queueNavigation() {
  if (sent_.navigationQueued) return;
  sent_.navigationQueued = true;
  std::weak_ptr<VeltoWebView> weak = std::static_pointer_cast<VeltoWebView>(shared_from_this());
  dispatch::Queue::main().async([weak] {
    // If emitNavigation already ran and cleared the flag, the block does nothing.
    if (auto view = weak.lock(); view && view->sent_.navigationQueued) view->emitNavigation();
  });
}

void VeltoWebView::emitNavigation() {
  sent_.navigationQueued = false;
  if (!tab_) return;
  // A theme reported by the page wins together with its own source. Otherwise the tab's theme
  // color is labeled "meta", and with neither both fields are null.
  std::optional<std::string> theme = reports_.theme ? reports_.theme : tab_->themeColor();
  std::optional<std::string> themeSource =
      reports_.theme ? reports_.themeSource : (tab_->themeColor() ? std::optional<std::string>("meta") : std::nullopt);
  std::string url = tab_->url();
  // A debug address is never shown. The previously reported url is repeated instead, or "" if
  // nothing has been sent yet.
  if (isDebugURL(url)) url = sent_.navigation.isObject() ? sent_.navigation["url"].asString() : std::string();
  std::string title = tab_->title();
  // The title is cleared only while loading, and only when it merely spells the address.
  if (tab_->loading() && !title.empty() && titleSpellsURL(title, url)) title.clear();

  Value::Object report{{"url", url},
                       {"title", title},
                       {"canGoBack", tab_->canGoBack()},
                       {"canGoForward", tab_->canGoForward()},
                       {"isLoading", tab_->loading()},
                       {"themeColor", optionalText(theme)},
                       {"themeColorSource", optionalText(themeSource)},
                       {"initialDocumentAccessed", tab_->initialDocumentAccessed()},
                       {"committedInitial", tab_->committedInitial()}};
  // Commit tracking is brought up to date before committedAt is read.
  noteDocumentCommits();
  report.set("committedAt", commits_.at);
  if (reportsCommits()) {
    report.set("committedUrl", committedURL());
    if (commits_.httpStatus > 0) report.set("httpStatus", static_cast<int64_t>(commits_.httpStatus));
  }
  // After a crash the UI sees the address go blank once, so that reloading the same address is
  // still news to it.
  if (reports_.crashed && tab_->loading()) {
    reports_.crashed = false;
    Value::Object blank = report;
    blank.set("url", "");
    sent_.navigation = Value(std::move(blank));
    emit("navigation", sent_.navigation);
  }
  Value value(std::move(report));
  // Compares the whole report, so a report differing in any field is sent.
  if (value == sent_.navigation) return;  // nothing new for the UI
  sent_.navigation = value;
  emit("navigation", std::move(value));
}

// Restarts tracking when the tab changes. The baseline is the tab's current document count, so
// commits made before tracking began are not reported as new.
void VeltoWebView::followCommitsOfTab() {
  if (commits_.following && commits_.tab.lock() == tab_) return;
  commits_.tab = tab_;
  commits_.following = true;
  commits_.url.reset();
  commits_.at = 0;
  commits_.httpStatus = 0;
  commits_.documents = tab_ ? tab_->committedDocumentCount() : 0;
}

// committedAt is the wall-clock time when a count change is first noticed. Example: the baseline
// is 2 and the tab now reports 3, so at and httpStatus update and the baseline becomes 3.
void VeltoWebView::noteDocumentCommits() {
  followCommitsOfTab();
  if (!tab_ || tab_->committedDocumentCount() == commits_.documents) return;
  commits_.documents = tab_->committedDocumentCount();
  commits_.at = static_cast<double>(foundation::Clock::wallMillis());
  commits_.httpStatus = tab_->committedHTTPStatus();
}

// A cached address is reused while the tab's address still equals it. Otherwise this returns the
// last confirmed address, or "" if none.
std::string VeltoWebView::committedURL() {
  followCommitsOfTab();
  std::string current = tab_ ? tab_->url() : std::string();
  if (commits_.url && *commits_.url == current) return current;
  // The tab's current entry confirms the address once it has committed. (Taking the first
  // committed entry of the list would confirm only the oldest page of the history.)
  if (tab_) {
    Value entries = tab_->navigationEntries();
    long index = tab_->currentEntryIndex();
    if (entries.isArray() && index >= 0 && index < static_cast<long>(entries.asArray().size())) {
      const Value& entry = entries.asArray()[static_cast<size_t>(index)];
      if (entry.isObject() && entry["committed"] == Value(true) && entry["url"].isString() &&
          entry["url"].asString() == current)
        commits_.url = current;
    }
  }
  return commits_.url.value_or("");
}

// The generation bump voids any pending 150 ms emit. A zero report goes out only when emitReset is
// set and something had been counted.
void VeltoWebView::resetBlocked(bool emitReset) {
  ++sent_.blockedGeneration;
  sent_.blockedEmitQueued = false;
  bool had = reports_.blockedCount != 0 || reports_.lastBlocked.has_value();
  reports_.blockedCount = 0;
  reports_.lastBlocked.reset();
  if (emitReset && had) emit("contentBlocked", Value::Object{{"count", int64_t{0}}, {"url", ""}});
}

// An unchanged value is not sent again, and progressAt moves only on an actual send.
void VeltoWebView::sendProgress() {
  sent_.progressQueued = false;
  if (!tab_) return;
  double p = tab_->progress();
  if (p == sent_.progress) return;
  sent_.progress = p;
  sent_.progressAt = appkit::CACurrentMediaTime();
  emit("progress", Value::Object{{"progress", p}});
}

// Both remembered addresses are taken and cleared on every call, so only the first matching load
// is swallowed. The creating echo counts only within 2 s. Without a tab, the address is kept as
// pending and a tab is made if the view has a window.
void VeltoWebView::loadURL(const std::string& url, bool userInitiated) {
  if (url.empty()) return;
  std::optional<std::string> transferred = std::exchange(life_.transferredURL, std::nullopt);
  std::optional<std::string> creating = std::exchange(life_.creatingURL, std::nullopt);
  // The UI echoes the address the tab was transferred or is being made with.
  if (tab_ && velto_web_view::SamePage(url, transferred)) return;
  if ((tab_ || life_.phase == 1) && creating && url == *creating && appkit::CACurrentMediaTime() - life_.creatingAt < 2.0) return;
  if (tab_) return loadNow(url, userInitiated);
  life_.pendingURL = url;
  life_.pendingUserInitiated = userInitiated;
  if (window()) ensureTab();
}

// A load skipped as a navigation download does nothing further. Otherwise, any address not
// starting with "about:" holds the page until it paints.
void VeltoWebView::loadNow(const std::string& url, bool userInitiated) {
  if (!tab_ || skipsNavigationDownload(url, userInitiated)) return;
  VeltoFieldMarkNow(transferKey().c_str(), "request");
  if (!url.empty() && !url.starts_with("about:")) holdPageUntilPainted(false);
  tab_->loadURL(url, userInitiated);
  focusAfterLoad();
}

// Only the first load, when not user-initiated, can be skipped, and only if the address was noted
// as a navigation download for this profile. The skip is reported on the next main-queue turn.
// Other loads record requestedURL for navigationBecameDownload.
bool VeltoWebView::skipsNavigationDownload(const std::string& url, bool userInitiated) {
  bool repeat = requests_.loadedOnce;
  requests_.loadedOnce = true;
  life_.pendingUserInitiated = false;
  if (!userInitiated && !repeat && velto_host::WasNavigationDownload(url, profile_)) {
    std::weak_ptr<VeltoWebView> weak = std::static_pointer_cast<VeltoWebView>(shared_from_this());
    dispatch::Queue::main().async([weak, url] {
      if (auto view = weak.lock())
        view->emit("downloadNavigation", Value::Object{{"url", url}, {"committedUrl", ""}, {"skipped", true}});
    });
    return true;
  }
  requests_.requestedURL = url;
  return false;
}

// Without a tab, this and the history, reload, stop and popup calls below do nothing.
void VeltoWebView::goBack() {
  if (tab_) tab_->goBack();
}
void VeltoWebView::goForward() {
  if (tab_) tab_->goForward();
}
void VeltoWebView::goToHistoryOffset(int64_t offset) {
  if (tab_) tab_->goToOffset(static_cast<long>(offset));
}
void VeltoWebView::reload() {
  if (tab_) tab_->reload();
}
void VeltoWebView::reloadIgnoringCache() {
  if (tab_) tab_->reloadIgnoringCache();
}
void VeltoWebView::stopLoading() {
  if (tab_) tab_->stop();
}
void VeltoWebView::openBlockedPopup(const std::string& url, bool always) {
  if (tab_) tab_->openBlockedPopup(url, always);
}
