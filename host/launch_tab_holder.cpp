/*
 * Parks a tab's delegate calls and the page script's reported state until a page view takes the
 * tab over, then replays both to that view in one timeline. A runtime class routes each tab
 * delegate selector through holdCallsOf: callArrived runs its side effects, then a Replay closure
 * with copied arguments goes into calls_. didReceivePageMessage instead goes to holdPageMessage,
 * which keeps only the latest entry per key in pageState_ and keeps the entry count and the
 * pageStateBytes_ total within limits. Calls and entries draw their order from the shared
 * orderCounter_, so replayTo can merge the two stores back into arrival order and leave the holder
 * empty.
 */
#include "host/launch_tab_holder.h"

#include <algorithm>
#include <tuple>
#include <type_traits>

#include "base/json.h"
#include "host/early_window.h"
#include "host/navigation_downloads.h"
#include "host/page_view/web_view_helpers.h"
#include "platform/engine/tab_delegate.h"

namespace {

namespace tabsel = engine::tabsel;
using velto::Value;

// Only these kinds reach pageState_; any other kind, such as "selection", is dropped by
// holdPageMessage, though a hello is answered before this check.
constexpr std::string_view kHeldKinds[] = {"hello", "theme", "media", "nowPlaying", "appBadge"};
// Media frame ids are cut to this many characters before they join the key; the tests show a
// 100-character id kept as its first 64.
constexpr size_t kMediaFrameLimit = 64;

// Unchecked downcast: it relies on these methods being registered only on VeltoLaunchTabHolder's
// class, so self is a holder.
VeltoLaunchTabHolder& holderOf(runtime::Object& self) { return static_cast<VeltoLaunchTabHolder&>(self); }

// Registers a held callback: on arrival the holder reacts to it, then keeps the call with copies
// of its arguments, to be made again on the page view at replay.
template <typename... A>
void holdCallsOf(runtime::Class& cls, runtime::Selector<void(const engine::TabRef&, A...)> selector) {
  // The lambda's parameters mirror the selector's signature, so A... carries each argument type
  // exactly as declared, references and const included.
  cls.method(selector, [selector](runtime::Object& self, const engine::TabRef& tab, A... args) {
    VeltoLaunchTabHolder& holder = holderOf(self);
    holder.callArrived(selector.name, tab);
    // std::decay_t makes each kept type a plain value type, so the tuple owns copies that outlive
    // the call; for example, a const std::string& argument is stored as a std::string.
    holder.hold([selector, kept = std::make_tuple(std::decay_t<A>(args)...)](runtime::Object& target,
                                                                             const engine::TabRef& replayTab) {
      // A page view need not implement every selector; such calls are still kept and are skipped
      // here, as tabDidChangeZoom is in the tests.
      if (!target.responds(selector)) return;
      // std::apply unpacks the kept arguments after the tab, and the replay tab takes the place of
      // the one the call arrived with.
      std::apply([&](const auto&... values) { target.send(selector, replayTab, values...); }, kept);
    });
  });
}

}  // namespace

// The class is built once, on first use, through a function-local static, and every holder shares
// it.
runtime::Class& VeltoLaunchTabHolder::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoLaunchTabHolder", &runtime::Object::rootClass());
    // An initializer list needs a single element type, so every selector here has the same type,
    // the tab-only one that tabDidChangeURL has.
    for (auto selector : {tabsel::tabDidChangeURL, tabsel::tabDidChangeTitle, tabsel::tabDidChangeLoading,
                          tabsel::tabDidChangeProgress, tabsel::tabDidChangeNavigationState,
                          tabsel::tabDidChangeSecurity, tabsel::tabDidChangeFavicon, tabsel::tabDidChangeThemeColor,
                          tabsel::tabDidChangeAudio, tabsel::tabDidChangeZoom, tabsel::tabDidChangeDiscarded,
                          tabsel::tabDidCommitDocument, tabsel::tabBecameUnresponsive, tabsel::tabBecameResponsive,
                          tabsel::tabDidGainFocus, tabsel::tabActivatedByChrome, tabsel::tabRemovedFromWindow})
      holdCallsOf(c, selector);
    // Selectors with extra arguments each have their own type, so they are registered one by one
    // and each gets its own holdCallsOf instantiation.
    holdCallsOf(c, tabsel::rendererGone);
    holdCallsOf(c, tabsel::didFailLoad);
    holdCallsOf(c, tabsel::didChangeStatusText);
    holdCallsOf(c, tabsel::didBlockPopup);
    holdCallsOf(c, tabsel::didBlockRequests);
    holdCallsOf(c, tabsel::didChangeMediaAccess);
    holdCallsOf(c, tabsel::externalAppRequest);
    holdCallsOf(c, tabsel::didRequestAppURL);
    holdCallsOf(c, tabsel::didFindMatches);

    // A navigation that became a download is noted at once, so the launch page isn't started for
    // that URL again; the page view still hears of it at replay.
    c.method(tabsel::navigationBecameDownload, [](runtime::Object& self, const engine::TabRef& tab, const std::string& url) {
      VeltoLaunchTabHolder& holder = holderOf(self);
      // The download is noted before hold, so it is recorded even when calls_ is full and the
      // replay closure is dropped.
      holder.noteNavigationDownload(url);
      holder.callArrived(tabsel::navigationBecameDownload.name, tab);
      holder.hold([url](runtime::Object& target, const engine::TabRef& replayTab) {
        if (target.responds(tabsel::navigationBecameDownload)) target.send(tabsel::navigationBecameDownload, replayTab, url);
      });
    });

    // Page messages are not kept as calls: their latest state is, and the greeting is answered now.
    c.method(tabsel::didReceivePageMessage,
             [](runtime::Object& self, const engine::TabRef& tab, const std::string& kind,
                const std::optional<std::string>& json, const std::optional<std::string>& frame, bool main,
                const std::optional<std::string>& origin) {
               VeltoLaunchTabHolder& holder = holderOf(self);
               // The greeting is answered at once on the engine tab, and it is also kept, so the
               // page view still receives it at replay.
               if (kind == "hello") velto_web_view::AnswerHello(tab, holder.profile(), frame.value_or(""), main, origin);
               holder.holdPageMessage(kind, json, frame, main, origin);
             });

    // A close isn't held: it only sets closedByChrome_ and drops the early window's page, and
    // heldCallCount stays unchanged.
    c.method(tabsel::tabWillClose,
             [](runtime::Object& self, const engine::TabRef& tab) { holderOf(self).tabWillClose(tab); });
    return c;
  }();
  return cls;
}

// Passing the shared class is what makes instances respond to the selectors registered above.
VeltoLaunchTabHolder::VeltoLaunchTabHolder() : runtime::Object(runtimeClass()) {}

void VeltoLaunchTabHolder::tabWillClose(const engine::TabRef& tab) {
  // Parking code reads this back through closedByChrome().
  closedByChrome_ = true;
  VeltoEarlyWindow::dropPage(tab);
}

void VeltoLaunchTabHolder::noteNavigationDownload(const std::string& url) {
  // An empty URL notes nothing, not even the launch URL.
  if (url.empty()) return;
  velto_host::NoteNavigationDownload(url, profile_);
  // The URL the launch asked for, before redirects, led to the download too.
  if (!url_.empty() && url_ != url) velto_host::NoteNavigationDownload(url_, profile_);
}

void VeltoLaunchTabHolder::callArrived(std::string_view selector, const engine::TabRef& tab) {
  // A new document or a dead renderer makes the page's reported state stale.
  if (selector == tabsel::tabDidCommitDocument.name || selector == tabsel::rendererGone.name)
    forgetHeldPageStateWhere([](const Value&) { return true; });
  // These selectors report url_ to the early window, which is the launch URL set by setUrl and not
  // the tab's current URL.
  if (selector == tabsel::tabDidChangeURL.name || selector == tabsel::tabDidCommitDocument.name ||
      selector == tabsel::tabDidChangeSecurity.name)
    VeltoEarlyWindow::pageNavigated(tab, url_);
}

void VeltoLaunchTabHolder::hold(Replay call) {
  // Once 2000 calls are held, later ones are dropped without using an order number, so the
  // earliest calls are the ones kept.
  if (calls_.size() >= kMaxHeldCalls) return;
  // Pre-increment makes the first order 1; the same counter numbers page-state entries, which is
  // what makes the merge in replayTo possible.
  calls_.push_back({std::move(call), ++orderCounter_});
}

void VeltoLaunchTabHolder::holdPageMessage(const std::string& kind, const std::optional<std::string>& json,
                                           const std::optional<std::string>& frame, bool main,
                                           const std::optional<std::string>& origin) {
  if (std::find(std::begin(kHeldKinds), std::end(kHeldKinds), kind) == std::end(kHeldKinds)) return;
  const std::string frameId = frame.value_or("");
  // The reset runs before the size checks, so a hello whose JSON is too large to keep still clears
  // the old state.
  if (kind == "hello") {
    // A greeting starts the frame's page afresh; the main frame's starts the whole page afresh.
    forgetHeldPageStateWhere([&](const Value& entry) { return main || entry["frame"] == Value(frameId); });
  }
  // A message without JSON counts as 0 bytes.
  const size_t bytes = json ? json->size() : 0;
  // An oversized message leaves any earlier entry under the same key in place.
  if (bytes > kMaxPageMessageBytes) return;

  // Frame "F1" with kind "theme" gives "F1|theme"; an empty frame gives "|theme".
  std::string key = frameId + "|" + kind;
  // For example, {"frame":"m1"} from F1 is keyed "F1|media|m1". Media without JSON, without an
  // object, or without a frame text is dropped.
  if (kind == "media") {
    if (!json) return;
    auto parsed = velto::parseJSON(*json, velto::JSONTop::Fragment);
    if (!parsed.ok() || !parsed.value().isObject()) return;
    auto mediaFrame = velto_web_view::Text(parsed.value(), "frame", kMediaFrameLimit);
    if (!mediaFrame) return;
    key += "|" + *mediaFrame;
  }

  auto existing = pageState_.find(key);
  // A nowPlaying of "null" removes the held entry and its bytes, and nothing is stored in its
  // place.
  if (kind == "nowPlaying" && json && *json == "null") {
    if (existing != pageState_.end()) {
      pageStateBytes_ -= static_cast<size_t>(existing->second["bytes"].asInt());
      pageState_.erase(existing);
    }
    return;
  }
  // A replaced entry's bytes are subtracted first, so an update is counted only once.
  const size_t old = existing == pageState_.end() ? 0 : static_cast<size_t>(existing->second["bytes"].asInt());
  // New keys beyond 64 entries are refused, but existing keys can still be replaced.
  if (existing == pageState_.end() && pageState_.size() >= kMaxPageStateEntries) return;
  // The tests trace this: 49 entries of 1 byte plus 15 of 16384 total 245809. Replacing another
  // 1-byte entry with 16384 bytes would give 262192, which is over 262144, so it is refused.
  if (pageStateBytes_ - old + bytes > kMaxPageStateBytes) return;
  pageStateBytes_ = pageStateBytes_ - old + bytes;
  // Missing JSON is stored as "null", so replay always passes JSON; a missing origin is stored as
  // "".
  pageState_[key] = Value(Value::Object{{"kind", kind},
                                        {"json", json.value_or("null")},
                                        {"frame", frameId},
                                        {"main", main},
                                        {"origin", origin.value_or("")},
                                        {"bytes", static_cast<unsigned long long>(bytes)},
                                        {"order", static_cast<unsigned long long>(++orderCounter_)}});
}

void VeltoLaunchTabHolder::forgetHeldPageStateWhere(const std::function<bool(const Value& entry)>& test) {
  for (auto it = pageState_.begin(); it != pageState_.end();) {
    if (test(it->second)) {
      pageStateBytes_ -= static_cast<size_t>(it->second["bytes"].asInt());
      // erase returns the next iterator, which keeps the loop valid while it removes entries.
      it = pageState_.erase(it);
    } else {
      ++it;
    }
  }
}

void VeltoLaunchTabHolder::replayTo(const runtime::Id& target, const engine::TabRef& tab) {
  // Everything is taken out before target is checked, so a null target still leaves the holder
  // empty.
  std::vector<HeldCall> calls = std::move(calls_);
  // A moved-from vector is only in a valid, unspecified state; clear makes it empty for certain.
  calls_.clear();
  std::vector<Value> entries;
  entries.reserve(pageState_.size());
  for (auto& [key, entry] : pageState_) entries.push_back(std::move(entry));
  pageState_.clear();
  pageStateBytes_ = 0;
  if (!target) return;

  // Map iteration follows key order, so sorting by "order" restores arrival order.
  std::sort(entries.begin(), entries.end(),
            [](const Value& a, const Value& b) { return a["order"].asInt() < b["order"].asInt(); });
  auto deliver = [&](const Value& entry) {
    const std::string& frame = entry["frame"].asString();
    // Entries with an empty frame are always delivered; an entry tied to a frame needs a tab on
    // which that frame is still live.
    if (!frame.empty() && !(tab && tab->hasLiveFrame(frame))) return;  // that frame died meanwhile
    if (!target->responds(tabsel::didReceivePageMessage)) return;
    const std::string& origin = entry["origin"].asString();
    // An empty stored origin goes back to nullopt, so it arrives as it was sent.
    target->send(tabsel::didReceivePageMessage, tab, entry["kind"].asString(),
                 std::optional<std::string>(entry["json"].asString()), std::optional<std::string>(frame),
                 entry["main"].asBool(), origin.empty() ? std::nullopt : std::optional<std::string>(origin));
  };
  // Merge: before each call, every entry with a smaller order is delivered. In the first test the
  // orders are url 1, title 3, theme blue 4, failLoad 5, appBadge 6 and zoom 7, so theme is
  // delivered before failLoad is replayed, and appBadge before zoom.
  size_t position = 0;
  for (const HeldCall& call : calls) {
    while (position < entries.size() && static_cast<uint64_t>(entries[position]["order"].asInt()) < call.order)
      deliver(entries[position++]);
    call.replay(*target, tab);
  }
  while (position < entries.size()) deliver(entries[position++]);
}
