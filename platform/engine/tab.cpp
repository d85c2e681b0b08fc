// Engine tabs: their page state, history and the app's commands on them.
#include "platform/engine/tab.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>

#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_private.h"
#include "platform/engine/page_view.h"
#include "platform/engine/tab_delegate.h"
#include "platform/engine/window.h"
#include "platform/engine/window_delegate.h"
#include "platform/foundation/dispatch.h"

namespace engine {

using runtime::Class;
using runtime::Object;

namespace {

// Ids start at 1, and each new tab takes the next one, so no two tabs of the process share an id.
std::atomic<int32_t> gNextTabId{1};

// Maps tab ids to weak tabs, so the map never keeps a tab alive. The map is allocated and never
// freed, so it outlives static destruction. Entries go away when a tab closes, when withId meets a
// stale one, or in the destructor.
std::map<int32_t, std::weak_ptr<ZozuvIzirTab>>& registry() {
  static auto* map = new std::map<int32_t, std::weak_ptr<ZozuvIzirTab>>();
  return *map;
}

// Keyed by tab address, so an entry must be erased before that memory can hold another tab. close
// and the destructor both call forgetTabSide for this.
std::map<const ZozuvIzirTab*, TabSide>& sides() {
  static auto* map = new std::map<const ZozuvIzirTab*, TabSide>();
  return *map;
}

// The engine's zoom levels, as factors.
constexpr double kZoomLevels[] = {0.25, 1.0 / 3, 0.5, 2.0 / 3, 0.75, 0.8, 0.9, 1,   1.1,
                                  1.25, 1.5,     1.75, 2,      2.5,  3,   4,   5};

// Page text in the record is cut: it is for telling calls apart, not for keeping pages.
std::string cut(const std::string& text) {
  // A 250-character text is kept as its first 200 characters followed by "…". Texts of 200 or
  // fewer pass unchanged.
  constexpr size_t kLimit = 200;
  return text.size() <= kLimit ? text : text.substr(0, kLimit) + "…";
}

std::string flag(bool value) { return value ? "1" : "0"; }

velto::Value securityFor(const std::string& url) {
  // An address without a ":" is sorted by the whole of it.
  std::string scheme = velto::url::scheme(url).value_or(velto::strings::lowerASCII(url));
  const char* level = scheme == "https" ? "secure" : scheme == "http" ? "insecure" : "local";
  return velto::Value::object({{"level", level}, {"url", url}});
}

}  // namespace

// operator[] makes an empty side record on first use, so every caller gets one whether or not the
// tab had one before.
TabSide& tabSide(const ZozuvIzirTab& tab) { return sides()[&tab]; }
void forgetTabSide(const ZozuvIzirTab& tab) { sides().erase(&tab); }

// ---- Making

Class& ZozuvIzirTab::runtimeClass() {
  static Class& cls = Class::named("ZozuvIzirTab", &Object::rootClass());
  return cls;
}

ZozuvIzirTab::ZozuvIzirTab(ProfileRef profile, std::string url)
    : Object(runtimeClass()), tabId_(gNextTabId++), profile_(std::move(profile)), url_(std::move(url)) {}

// While the tab is being destroyed, a weak pointer to it has already expired. An entry close did
// not remove is therefore dropped here, and a live entry is left alone.
ZozuvIzirTab::~ZozuvIzirTab() {
  forgetTabSide(*this);
  if (auto found = registry().find(tabId_); found != registry().end() && found->second.expired()) registry().erase(found);
}

// The tab is made without an address, so its page view can take a weak reference to it before
// anything loads. It is registered before the load. A non-empty address then goes through the
// one-argument loadURL, which records it at once, with no delegate callbacks other than the url
// change.
TabRef ZozuvIzirTab::make(const ProfileRef& profile, std::string url) {
  auto tab = std::make_shared<ZozuvIzirTab>(profile, std::string());
  tab->view_ = ZozuvIzirPageView::make(tab);
  registry()[tab->tabId_] = tab;
  if (!url.empty()) tab->loadURL(std::move(url));
  return tab;
}

// A stale or closed entry is erased when it is found, so a lookup answers only live, open tabs.
TabRef ZozuvIzirTab::withId(int32_t tabId) {
  auto found = registry().find(tabId);
  if (found == registry().end()) return nullptr;
  TabRef tab = found->second.lock();
  if (!tab || tab->closed()) {
    registry().erase(found);
    return nullptr;
  }
  return tab;
}

// Writes {"version":1,"entries":[{"url","title"}…],"index":n}, the form makeRestored reads back.
std::string ZozuvIzirTab::navigationState() const {
  velto::Value::Array entries;
  for (const auto& e : history_) entries.push_back(velto::Value::object({{"url", e.url}, {"title", e.title}}));
  return velto::JSONText(velto::Value::object(
      {{"version", 1}, {"entries", velto::Value::array(std::move(entries))}, {"index", static_cast<int64_t>(historyIndex_)}}));
}

// Any fault refuses the whole state: a non-object, an empty or missing entry list, an entry
// without a string url, or an index that isn't a whole number inside the list. With two entries,
// an index of 2, 1.5 or NaN each gives null. A missing title becomes empty.
TabRef ZozuvIzirTab::makeRestored(const ProfileRef& profile, const std::string& state) {
  auto parsed = velto::parseJSON(state);
  if (!parsed.ok() || !parsed->isObject()) return nullptr;
  const velto::Value* entries = parsed->find("entries");
  const velto::Value* index = parsed->find("index");
  if (!entries || !entries->isArray() || entries->asArray().empty() || !index || !index->isNumber()) return nullptr;
  std::vector<Entry> history;
  for (const auto& e : entries->asArray()) {
    const velto::Value* url = e.isObject() ? e.find("url") : nullptr;
    const velto::Value* title = e.isObject() ? e.find("title") : nullptr;
    if (!url || !url->isString()) return nullptr;
    history.push_back({url->asString(), title && title->isString() ? title->asString() : std::string()});
  }
  double at = index->asDouble();
  if (!(at >= 0) || at >= static_cast<double>(history.size()) || at != std::floor(at)) return nullptr;
  // The restored tab shows its current entry's address and title without loading them, and sends
  // no delegate callbacks.
  TabRef tab = make(profile);
  tab->history_ = std::move(history);
  tab->historyIndex_ = static_cast<long>(at);
  tab->url_ = tab->history_[tab->historyIndex_].url;
  tab->title_ = tab->history_[tab->historyIndex_].title;
  return tab;
}

// Every entry is reported as committed, since the history only ever holds committed entries.
velto::Value ZozuvIzirTab::navigationEntries() const {
  velto::Value::Array list;
  for (const auto& e : history_) {
    list.push_back(velto::Value::object({{"url", e.url}, {"title", e.title}, {"committed", true}}));
  }
  return velto::Value::array(std::move(list));
}

// ---- Loading and history

void ZozuvIzirTab::loadURL(std::string url) {
  // Records the load synchronously, with no renderer turn. The current title goes into the new
  // entry, and forward entries are dropped. History [a,b,c] at index 0, loading d, becomes [a,d]
  // at index 1.
  if (closed_) return;
  url_ = std::move(url);
  committedOrigin_ = originForURL(url_);
  discarded_ = false;
  ++committedDocuments_;
  if (historyIndex_ + 1 < static_cast<long>(history_.size())) history_.resize(historyIndex_ + 1);
  history_.push_back({url_, title_});
  historyIndex_ = static_cast<long>(history_.size()) - 1;
  didChangeValue("url");
}

namespace {
bool rendererRuns = false;
bool rendererPlayedByHand = false;
}  // namespace

// Loads commit by themselves only while the renderer runs and no test has taken over playing it.
bool rendererCommitsLoads() { return rendererRuns && !rendererPlayedByHand; }
void setRendererRuns(bool runs) { rendererRuns = runs; }
void testing::playRendererByHand() { rendererPlayedByHand = true; }

// The tab starts loading and leaves its discarded state at once. When loads don't commit by
// themselves, or the address is empty, the tab stays loading until a test commits, or a stop or
// close ends it.
void ZozuvIzirTab::loadURL(const std::string& url, bool userInitiated) {
  noteTabCall(*this, "loadURL " + cut(url) + " " + flag(userInitiated));
  if (closed_) return;
  pendingURL_ = url;
  TabAccess::setDiscarded(*this, false, {});
  TabAccess::setLoading(*this, true);
  if (!rendererCommitsLoads() || url.empty()) return;
  // The page commits the address on a later turn and finishes loading, unless another load, a
  // stop or a close came first. No document comes with it, so it has no title.
  std::weak_ptr<ZozuvIzirTab> weak = TabAccess::self(*this);
  dispatch::Queue::main().async([weak, url] {
    TabRef tab = weak.lock();
    // stop and a commit both clear pendingURL_, and a newer load replaces it, so any of them
    // cancels this turn. When the same address is loaded twice, the first turn commits and the
    // second finds the pending address gone.
    if (!tab || tab->closed_ || tab->pendingURL_ != url) return;
    // The commit has an empty title and status 200, and it adds a new history entry.
    TabAccess::commit(*tab, url, std::string(), 200, false);
    TabAccess::finishLoading(*tab);
  });
}

void ZozuvIzirTab::goToOffset(long offset) {
  noteTabCall(*this, "goToOffset " + std::to_string(offset));
  // At index 2, offset -2 targets entry 0. An offset of zero, or a target outside the history,
  // does nothing but record the call.
  long target = historyIndex_ + offset;
  if (closed_ || offset == 0 || target < 0 || target >= static_cast<long>(history_.size())) return;
  std::weak_ptr<ZozuvIzirTab> weak = TabAccess::self(*this);
  dispatch::Queue::main().async([weak, target] {
    TabRef tab = weak.lock();
    // The history may have shrunk before this turn runs, so the target is checked again. The entry
    // is then committed in place, keeping its title, not appended.
    if (!tab || tab->closed_ || target >= static_cast<long>(tab->history_.size())) return;
    tab->historyIndex_ = target;
    const Entry entry = tab->history_[target];
    TabAccess::commit(*tab, entry.url, entry.title, 200, true);
    TabAccess::setLoading(*tab, false);
  });
}

// A reload commits the same document again on a later turn, as the renderer would.
void ZozuvIzirTab::recommitLater(const char* call) {
  noteTabCall(*this, call);
  if (closed_ || url_.empty()) return;
  std::weak_ptr<ZozuvIzirTab> weak = TabAccess::self(*this);
  dispatch::Queue::main().async([weak] {
    TabRef tab = weak.lock();
    if (!tab || tab->closed_) return;
    TabAccess::commit(*tab, tab->url_, tab->title_, 200, true);
    TabAccess::setLoading(*tab, false);
  });
}

void ZozuvIzirTab::reload() { recommitLater("reload"); }

void ZozuvIzirTab::reloadIgnoringCache() { recommitLater("reloadIgnoringCache"); }

// Clearing the pending address makes a queued commit from loadURL find nothing to commit.
void ZozuvIzirTab::stop() {
  noteTabCall(*this, "stop");
  pendingURL_.clear();
  TabAccess::setLoading(*this, false);
}

// ---- Commands

ZozuvIzirInputBlock::~ZozuvIzirInputBlock() {
  // Each block holds one count until it is destroyed. Because the block reaches the counter only
  // weakly, a block that outlives its tab changes nothing.
  if (auto holds = holds_.lock()) --*holds;
}

// The counter is made on the first call, and each block adds one to it.
InputBlockRef ZozuvIzirTab::suppressInput() {
  if (!inputHolds_) inputHolds_ = std::make_shared<int>(0);
  ++*inputHolds_;
  return std::make_shared<ZozuvIzirInputBlock>(inputHolds_);
}

// The page takes keyboard focus: its inner view becomes its window's first responder.
void ZozuvIzirTab::focus() {
  noteTabCall(*this, "focus");
  if (closed_ || !view_) return;
  // The render view can become first responder only while the page view is inside a window.
  // Without a window nothing changes.
  if (auto w = view_->window(); w && view_->renderView()) w->makeFirstResponder(view_->renderView());
}
void ZozuvIzirTab::find(const std::string& text, bool forward) { noteTabCall(*this, "find " + cut(text) + " " + flag(forward)); }
void ZozuvIzirTab::stopFinding() { noteTabCall(*this, "stopFinding"); }

void ZozuvIzirTab::setMuted(bool muted) {
  noteTabCall(*this, "setMuted " + flag(muted));
  // Setting the same value sends no audio change.
  if (closed_ || muted == muted_) return;
  muted_ = muted;
  tellTab(*this, tabsel::tabDidChangeAudio, TabAccess::self(*this));
}

void ZozuvIzirTab::setZoomFactor(double factor) {
  noteTabCall(*this, "setZoomFactor " + velto::JSONText(velto::Value(factor)));
  // Refuses zero, negative, NaN and infinite factors, and changes smaller than 1e-9, before
  // anything is changed or told.
  if (!(factor > 0) || !std::isfinite(factor) || closed_ || std::abs(factor - zoomFactor_) < 1e-9) return;
  zoomFactor_ = factor;
  tellTab(*this, tabsel::tabDidChangeZoom, TabAccess::self(*this));
}

void ZozuvIzirTab::zoomStep(long step) {
  noteTabCall(*this, "zoomStep " + std::to_string(step));
  if (closed_) return;
  double next = 1;
  if (step > 0) {
    next = kZoomLevels[std::size(kZoomLevels) - 1];
    for (double level : kZoomLevels) {
      if (level > zoomFactor_ + 1e-6) {
        next = level;
        break;
      }
    }
  } else if (step < 0) {
    next = kZoomLevels[0];
    for (double level : kZoomLevels) {
      if (level < zoomFactor_ - 1e-6) next = level;
    }
  }
  if (std::abs(next - zoomFactor_) < 1e-9) return;
  zoomFactor_ = next;
  tellTab(*this, tabsel::tabDidChangeZoom, TabAccess::self(*this));
}

void ZozuvIzirTab::executeChromeCommand(int32_t command) {
  noteTabCall(*this, "executeChromeCommand " + std::to_string(command));
}

void ZozuvIzirTab::executeJavaScript(const std::string& script, const std::string& frameId) {
  noteTabCall(*this, "executeJavaScript " + (frameId.empty() ? std::string("main") : frameId) + " " + cut(script));
}

// A call without a completion is only recorded. A closed tab answers nullopt on a later turn.
// Otherwise the completion waits in the side record until something answers it, or until close
// answers nullopt.
void ZozuvIzirTab::evaluate(const std::string& script, std::function<void(std::optional<std::string>)> completion) {
  noteTabCall(*this, "evaluate " + cut(script));
  if (!completion) return;
  if (closed_) {
    dispatch::Queue::main().async([completion = std::move(completion)] { completion(std::nullopt); });
    return;
  }
  tabSide(*this).evaluations.push_back(std::move(completion));
}

void ZozuvIzirTab::grantUserActivationToFrame(const std::string& frameId) {
  noteTabCall(*this, "grantUserActivationToFrame " + frameId);
}

void ZozuvIzirTab::callPage(const std::string& kind, const std::string& json) {
  noteTabCall(*this, "callPage " + kind + " " + cut(json));
  notePageMedia(*this, kind, json);
}

void ZozuvIzirTab::callFrame(const std::string& frameId, const std::string& kind, const std::string& json) {
  noteTabCall(*this, "callFrame " + (frameId.empty() ? std::string("page") : frameId) + " " + kind + " " + cut(json));
  notePageMedia(*this, kind, json);
}

void ZozuvIzirTab::devToolsCall(const std::string& method, const velto::Value& params, std::chrono::nanoseconds timeout,
                                DevToolsCompletion completion) {
  noteTabCall(*this, "devToolsCall " + method);
  // A missing completion is replaced by one that does nothing, so the answer and timeout paths can
  // both call it without a check.
  if (!completion) completion = [](auto, auto) {};
  if (closed_) {
    dispatch::Queue::main().async([completion = std::move(completion)] { completion(std::nullopt, "closed"); });
    return;
  }
  // The counter is shared by all tabs, so call ids are unique across the process.
  static uint64_t nextId = 1;
  uint64_t id = nextId++;
  tabSide(*this).devTools.push_back({id, method, params, std::move(completion)});
  std::weak_ptr<ZozuvIzirTab> weak = TabAccess::self(*this);
  answerDevToolsCallLater(weak, id);
  // A negative timeout is treated as zero. The answer and the timer race: whichever finds the call
  // still pending takes it off and answers, and the other finds nothing.
  dispatch::Queue::main().after(std::max(timeout, std::chrono::nanoseconds(0)), [weak, id] {
    TabRef tab = weak.lock();
    if (!tab) return;
    auto& pending = tabSide(*tab).devTools;
    auto it = std::find_if(pending.begin(), pending.end(), [id](const auto& c) { return c.id == id; });
    if (it == pending.end()) return;
    auto done = std::move(it->completion);
    pending.erase(it);
    done(std::nullopt, "timeout");
  });
}

void ZozuvIzirTab::copyPicture(double scale, std::function<void(std::optional<appkit::NSSize>)> completion) {
  noteTabCall(*this, "copyPicture " + velto::JSONText(velto::Value(scale)));
  if (!completion) return;
  std::optional<appkit::NSSize> picture;
  // The answered size is the view's frame times scale; 800×600 at 2 gives 1600×1200. A zero-sized
  // view, a bad scale, or a closed or discarded tab gets nullopt, always on a later turn.
  if (!closed_ && !discarded_ && scale > 0 && std::isfinite(scale) && view_) {
    appkit::NSSize size = view_->frame().size;
    if (size.width > 0 && size.height > 0) picture = appkit::NSSize{size.width * scale, size.height * scale};
  }
  dispatch::Queue::main().async([completion = std::move(completion), picture] { completion(picture); });
}

void ZozuvIzirTab::copyPicture(double scale, std::function<void(appkit::CGImageRef)> completion) {
  noteTabCall(*this, "copyPicture " + velto::JSONText(velto::Value(scale)));
  if (!completion) return;
  appkit::CGImageRef picture;
  if (!closed_ && !discarded_ && scale > 0 && std::isfinite(scale) && view_) {
    appkit::NSSize size = view_->frame().size;
    // Sides are rounded up, so 100.5×10 at scale 1 gives 101×10. Each must lie between 1 and
    // 16384, or an empty image ref is answered. A valid bitmap is filled white.
    double w = std::ceil(size.width * scale), h = std::ceil(size.height * scale);
    if (w >= 1 && h >= 1 && w <= 16384 && h <= 16384) {
      appkit::CGBitmapContext bitmap(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
      if (bitmap.valid()) {
        bitmap.fill({1, 1, 1, 1});
        picture = bitmap.makeImage();
      }
    }
  }
  dispatch::Queue::main().async([completion = std::move(completion), picture] { completion(picture); });
}

void ZozuvIzirTab::showDevTools() {
  noteTabCall(*this, "showDevTools");
  // Makes at most one developer-tools view per tab; later calls do nothing. The window is told
  // only while the tab sits in one.
  if (closed_ || devToolsView_) return;
  devToolsView_ = appkit::NSView::make();
  if (auto w = window()) tellWindow(*w, winsel::devToolsDidChange, w, TabAccess::self(*this), devToolsView_);
}

void ZozuvIzirTab::showDevToolsPanel(const std::string& panel) {
  noteTabCall(*this, "showDevToolsPanel " + panel);
  if (closed_ || devToolsView_) return;
  devToolsView_ = appkit::NSView::make();
  if (auto w = window()) tellWindow(*w, winsel::devToolsDidChange, w, TabAccess::self(*this), devToolsView_);
}

void ZozuvIzirTab::openBlockedPopup(const std::string& url, bool always) {
  noteTabCall(*this, "openBlockedPopup " + cut(url) + " " + flag(always));
}

void ZozuvIzirTab::deliverHeldPageMessages() {
  noteTabCall(*this, "deliverHeldPageMessages");
  // The held messages are taken out before delivery, so messages held while handlers run wait for
  // the next call. Delivery stops as soon as a handler closes the tab.
  auto held = std::move(tabSide(*this).heldMessages);
  tabSide(*this).heldMessages.clear();
  TabRef self = TabAccess::self(*this);
  for (const auto& m : held) {
    if (closed_) return;
    tellTab(*this, tabsel::didReceivePageMessage, self, m.kind, m.json, m.frame, m.main, m.origin);
  }
}

void ZozuvIzirTab::noteShownByHost(bool shown) {
  noteTabCall(*this, "noteShownByHost " + flag(shown));
  shownByHost_ = shown;
}

void ZozuvIzirTab::noteInShownSlot() { noteTabCall(*this, "noteInShownSlot"); }

void ZozuvIzirTab::exitFullscreen() {
  noteTabCall(*this, "exitFullscreen");
  if (!fullscreen_) return;
  fullscreen_ = false;
  if (auto w = window()) tellWindow(*w, winsel::didChangeFullscreen, w, TabAccess::self(*this), false);
}

void ZozuvIzirTab::exitExclusiveAccess() {
  noteTabCall(*this, "exitExclusiveAccess");
  if (!fullscreen_) return;
  fullscreen_ = false;
  if (auto w = window()) tellWindow(*w, winsel::didChangeFullscreen, w, TabAccess::self(*this), false);
}

void ZozuvIzirTab::setFrozen(bool frozen) {
  noteTabCall(*this, "setFrozen " + flag(frozen));
  frozen_ = frozen;
}

bool ZozuvIzirTab::discard() {
  noteTabCall(*this, "discard");
  // Answers false, and sends nothing, for a closed or already discarded tab, or when
  // takeDiscardRefusal answers true. Otherwise the reason is recorded as "explicit".
  if (closed_ || discarded_ || takeDiscardRefusal()) return false;
  TabAccess::setDiscarded(*this, true, "explicit");
  return true;
}

void ZozuvIzirTab::resolveUnresponsive(bool terminate) {
  noteTabCall(*this, "resolveUnresponsive " + flag(terminate));
  // Without terminate only the call is recorded. With it, the pending load is dropped, loading
  // ends, and the delegate hears the renderer is gone, with "killed" and code 1.
  if (closed_ || !terminate) return;
  pendingURL_.clear();
  TabAccess::setLoading(*this, false);
  tellTab(*this, tabsel::rendererGone, TabAccess::self(*this), std::string("killed"), int32_t(1));
}

std::vector<double> ZozuvIzirTab::sleepIfHiddenFor(double seconds) {
  noteTabCall(*this, "sleepIfHiddenFor " + velto::JSONText(velto::Value(seconds)));
  // {0} means the tab stays awake: closed, discarded, shown by the host, capturing, audible, or a
  // negative or NaN time. Otherwise the answer is {1, seconds}.
  if (closed_ || discarded_ || shownByHost_ || capturing || audible_ || !(seconds >= 0)) return {0};
  return {1, seconds};
}

bool ZozuvIzirTab::unloadKeepingHistory() {
  noteTabCall(*this, "unloadKeepingHistory");
  if (closed_) return false;
  // Closes through TabAccess::close directly, leaving out the picture-in-picture step that close()
  // takes.
  TabAccess::close(*this);
  return true;
}

void ZozuvIzirTab::setTemporary(bool temporary) {
  noteTabCall(*this, "setTemporary " + flag(temporary));
  temporary_ = temporary;
}

void ZozuvIzirTab::setTemporarySource(const TabRef& source) {
  noteTabCall(*this, "setTemporarySource " + (source ? std::to_string(source->tabId()) : std::string("-")));
  temporarySource_ = source;
}

void ZozuvIzirTab::resolveAutofillPrompt(long promptId, const std::string& action) {
  noteTabCall(*this, "resolveAutofillPrompt " + std::to_string(promptId) + " " + action);
  const velto::Value* id = autofillPrompt_.isObject() ? autofillPrompt_.find("id") : nullptr;
  // Clears the prompt only when its id matches. A prompt with id 7 survives a resolve of 8.
  if (id && id->isNumber() && id->asDouble() == static_cast<double>(promptId)) autofillPrompt_ = velto::Value();
}

void ZozuvIzirTab::resolvePasswordPrompt(const std::string& answer, const std::optional<std::string>& username,
                                         const std::optional<std::string>& password) {
  // The password is the user's secret: the record says only whether one came.
  noteTabCall(*this, "resolvePasswordPrompt " + answer + " " + username.value_or("-") + " " +
                         (password ? "<password>" : "-"));
  if (!closed_) passwordPromptAnswered_ = true;
}

std::optional<std::string> ZozuvIzirTab::executeExtensionAction(const std::string& action) {
  noteTabCall(*this, "executeExtensionAction " + action);
  return std::nullopt;
}

void ZozuvIzirTab::setPageColor(const std::string& color) {
  noteTabCall(*this, "setPageColor " + color);
  pageColor = color;
}
void ZozuvIzirTab::setPageBackgroundColor(const std::string& color) {
  noteTabCall(*this, "setPageBackgroundColor " + color);
  pageBackgroundColor = color;
}
void ZozuvIzirTab::setContentsBackgroundColor(const std::string& color) {
  noteTabCall(*this, "setContentsBackgroundColor " + color);
  contentsBackgroundColor = color;
}

void ZozuvIzirTab::close() {
  // The check comes before the record, so a second close leaves no second entry in the record.
  if (closed_) return;
  noteTabCall(*this, "close");
  forgetPictureInPicture(*this);
  TabAccess::close(*this);
}

void ZozuvIzirTab::closeNow() {
  if (closed_) return;
  noteTabCall(*this, "closeNow");
  forgetPictureInPicture(*this);
  TabAccess::close(*this);
}

void ZozuvIzirTab::askBeforeLeaving(std::function<void(bool leave)> answer) {
  if (!answer) return;
  // A closed tab, or a page that doesn't ask, gets "leave" at once. Otherwise the answer waits,
  // and close answers every waiting prompt with true.
  if (closed_ || !asksBeforeLeaving_) return answer(true);
  leavePrompts_.push_back(std::move(answer));
}

void TabAccess::close(ZozuvIzirTab& tab) {
  if (tab.closed_) return;
  // The flag is set first, so a call made back from the delegate or the window during closing
  // returns at once.
  tab.closed_ = true;
  // A prompt still open when the page goes lets the caller leave.
  for (auto& answer : std::exchange(tab.leavePrompts_, {})) answer(true);
  auto me = self(tab);
  // The delegate hears of the close before the tab leaves its window and the page view leaves its
  // superview.
  if (auto d = tab.delegate(); d && d->responds(tabsel::tabWillClose)) d->send(tabsel::tabWillClose, me);
  saveTaggedHistory(tab);
  if (auto w = tab.window()) w->removeTab(me);
  if (tab.view_) tab.view_->removeFromSuperview();
  registry().erase(tab.tabId_);
  // What the page still owed is answered as a closed page answers.
  TabSide side = std::move(tabSide(tab));
  forgetTabSide(tab);
  if (!side.devTools.empty() || !side.evaluations.empty()) {
    dispatch::Queue::main().async([side = std::make_shared<TabSide>(std::move(side))] {
      for (auto& c : side->devTools) c.completion(std::nullopt, "closed");
      for (auto& e : side->evaluations) e(std::nullopt);
    });
  }
}

// ---- The drive's access

void TabAccess::setDiscarded(ZozuvIzirTab& tab, bool discarded, const std::string& reason) {
  // Only a real change is applied and told. The reason is kept only while discarded and cleared
  // otherwise.
  if (tab.discarded_ == discarded) return;
  tab.discarded_ = discarded;
  tab.discardReason_ = discarded ? reason : std::string();
  tellTab(tab, tabsel::tabDidChangeDiscarded, self(tab));
}

// shared_from_this requires the tab to be owned by a shared_ptr, which make ensures.
TabRef TabAccess::self(ZozuvIzirTab& tab) { return std::static_pointer_cast<ZozuvIzirTab>(tab.shared_from_this()); }

void TabAccess::setLoading(ZozuvIzirTab& tab, bool loading) {
  if (tab.loading_ == loading) return;
  tab.loading_ = loading;
  // Progress is 0.1 when loading starts and 1 when it ends. Repeating the current state sends
  // nothing.
  tab.progress_ = loading ? 0.1 : 1;
  tellTab(tab, tabsel::tabDidChangeLoading, self(tab));
}

void TabAccess::finishLoading(ZozuvIzirTab& tab) {
  // Progress is told even when it was already 1, and then loading ends.
  tab.progress_ = 1;
  tellTab(tab, tabsel::tabDidChangeProgress, self(tab));
  setLoading(tab, false);
}

void TabAccess::commit(ZozuvIzirTab& tab, const std::string& url, const std::string& title, int32_t httpStatus,
                       bool replaceEntry) {
  // Delegates hear, in this order: discarded, loading, url (only when it changed), document
  // commit, title (only when it changed), navigation state and security.
  if (tab.closed_) return;
  TabRef me = self(tab);
  setDiscarded(tab, false, {});
  setLoading(tab, true);
  tab.pendingURL_.clear();
  bool urlChanged = tab.url_ != url;
  tab.url_ = url;
  // Replacing rewrites the current entry's address. Otherwise forward entries are dropped and a
  // new entry is appended; at index -1 even a replace appends.
  if (replaceEntry && tab.historyIndex_ >= 0) {
    tab.history_[tab.historyIndex_].url = url;
  } else {
    if (tab.historyIndex_ + 1 < static_cast<long>(tab.history_.size())) tab.history_.resize(tab.historyIndex_ + 1);
    tab.history_.push_back({url, tab.title_});
    tab.historyIndex_ = static_cast<long>(tab.history_.size()) - 1;
  }
  ++tab.committedDocuments_;
  tab.httpStatus_ = httpStatus;
  tab.initialDocumentAccessed_ = false;
  tab.securityInfo_ = securityFor(url);
  tab.committedOrigin_ = ZozuvIzirTab::originForURL(url);
  tab.didChangeValue("url");
  if (urlChanged) tellTab(tab, tabsel::tabDidChangeURL, me);
  tellTab(tab, tabsel::tabDidCommitDocument, me);
  // A new document has the title it commits with (none until the page sets one).
  tab.history_[tab.historyIndex_].title = title;
  if (title != tab.title_) {
    tab.title_ = title;
    tellTab(tab, tabsel::tabDidChangeTitle, me);
  }
  tellTab(tab, tabsel::tabDidChangeNavigationState, me);
  tellTab(tab, tabsel::tabDidChangeSecurity, me);
}

void TabAccess::setHistoryTitle(ZozuvIzirTab& tab, const std::string& title) {
  // Sets the title on the tab and its current entry without telling anyone.
  tab.title_ = title;
  if (tab.historyIndex_ >= 0) tab.history_[tab.historyIndex_].title = title;
}

// ---- Origins

std::string ZozuvIzirTab::originForURL(const std::string& url) {
  // An address whose port isn't a number, or whose host holds a blank or a backslash, doesn't
  // parse: it has no origin.
  auto u = velto::url::parse(url);
  // Only http, https, ws and wss addresses with an authority have an origin. "about:blank" and
  // "data:" addresses give an empty string.
  if (!u || !u->hasAuthority) return {};
  if (u->scheme != "http" && u->scheme != "https" && u->scheme != "ws" && u->scheme != "wss") return {};
  return u->origin();
}

}  // namespace engine
