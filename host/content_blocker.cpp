/*
 * Runs JavaScript expressions inside the content-blocking extension's own page, with one hidden
 * tab per profile, and uses them to copy filter settings between profiles. Call queues an
 * operation per profile name and Pump starts only the front one. Attempt loads the extension if
 * needed and sends the wrapped expression to a VeltoContentBlockerPage. Answered either retries on
 * a fresh page or calls Finish, which completes the operation, starts the next one and schedules
 * an idle close. LoadContentBlocker ties each load to navigation holds and to the default
 * settling, after which other profiles inherit settings through FollowDefault.
 */
#include "host/content_blocker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <set>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "host/content_blocker_internal.h"
#include "host/content_blocker_testing.h"
#include "host/profiles.h"
#include "host/velto_host.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"

namespace velto_content_blocker {

using velto::Value;
using namespace std::chrono_literals;

// Test switch: the next Call whose expression isn't "null" takes it as failNext, so that call's
// first message in the page throws once.
bool gFailNextMessage = false;

namespace {

// After its first try, an operation retries at most 40 times, and never past 20 seconds after
// Call; whichever limit comes first ends it.
constexpr int kAttempts = 40;
constexpr auto kDeadline = 20s;

// One queued call. attempt numbers each try so that late answers and timers from an older try can
// be recognised. loadsProfile says whether Attempt may load the extension into a profile that
// lacks it.
struct Op {
  std::string profile;
  std::string expression;
  Completion completion;
  int attemptsLeft = kAttempts;
  bool failNext = false;
  foundation::Clock::TimePoint deadline;
  uint64_t attempt = 0;
  bool loadsProfile = true;
};
using OpRef = std::shared_ptr<Op>;

// One FIFO of operations per profile name; only the front one runs, and Finish removes it.
std::map<std::string, std::deque<OpRef>>& Queues() {
  static auto* table = new std::map<std::string, std::deque<OpRef>>;
  return *table;
}
std::set<std::string>& BusyProfiles() {
  static auto* table = new std::set<std::string>;
  return *table;
}
// Counts how often each profile's queue has drained, so an idle-close timer can tell whether newer
// work came after it was set.
std::map<std::string, uint64_t>& Uses() {
  static auto* table = new std::map<std::string, uint64_t>;
  return *table;
}
// Holds weakly the profile object the extension went into; ForgetIfGone compares it with the
// profile now loaded under that name.
std::map<std::string, std::weak_ptr<engine::ZozuvIzirProfile>>& LoadedInto() {
  static auto* table = new std::map<std::string, std::weak_ptr<engine::ZozuvIzirProfile>>;
  return *table;
}

bool gPrepared = false;
std::optional<std::string> gExtensionPath;
std::optional<std::string> gExtensionOverride;
// Both flags turn true in DefaultSettled and stay true until testing::reset.
bool gDefaultSettled = false;
bool gLaunching = false;
double gDelayNextLoadMs = 0;
std::vector<std::function<void()>>& SettledWaiters() {
  static auto* waiters = new std::vector<std::function<void()>>;
  return *waiters;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool HasText(const std::optional<std::string>& error, std::string_view part) {
  return error && error->find(part) != std::string::npos;
}

// The operation wrapper: the six values go into "let failing", "const offDirective",
// "const extensionOrigin", "const deadline", the default of reloadWait and the expression.
const char* const kWrapper = R"js((() => {
let failing = %@;
const offDirective = %@;
const extensionOrigin = %@;
const deadline = Date.now() + %@;
let expired = false;
const left = () => Math.max(0, deadline - Date.now());
const withDeadline = (promise, what) => new Promise((resolve, reject) => {
  const timer = setTimeout(() => { expired = true; reject(new Error(`${what}: timed out`)); }, left());
  Promise.resolve(promise).then((v) => { clearTimeout(timer); resolve(v); }, (e) => { clearTimeout(timer); reject(e); });
});
const ready = () => new Promise((resolve, reject) => {
  const look = () => {
    const ublock = chrome.extension.getBackgroundPage()?.µBlock;
    if (ublock && ublock.isReadyPromise) { resolve(ublock.isReadyPromise); return; }
    if (left() <= 0) { reject(new Error('uBlock Origin never started')); return; }
    setTimeout(look, 10);
  };
  look();
});
const loadScript = (src) => new Promise((resolve, reject) => {
  const script = document.createElement('script');
  script.src = src;
  script.onload = () => resolve();
  script.onerror = () => reject(new Error(`${src} didn't load`));
  document.head.appendChild(script);
});
let loadingClient = null;
const client = () => {
  if (self.vAPI?.messaging) return Promise.resolve();
  if (!loadingClient) {
    loadingClient = loadScript('js/vapi.js').then(() => loadScript('js/vapi-common.js'))
      .then(() => loadScript('js/vapi-client.js'));
  }
  return loadingClient;
};
const send = async (message) => {
  if (expired) throw new Error(`${message.what}: timed out`);
  if (failing) { failing = false; throw new Error(`${message.what}: failed (dev)`); }
  await client();
  if (expired) throw new Error(`${message.what}: timed out`);
  const reply = await vAPI.messaging.send('dashboard', message);
  if (reply === undefined) throw new Error(`${message.what}: no reply`);
  return reply;
};
const trusted = async () => {
  const reply = await send({what: 'getWhitelist'});
  if (!reply || !Array.isArray(reply.whitelist)) throw new Error('getWhitelist: no answer');
  return reply;
};
const lists = async () => {
  const reply = await send({what: 'getLists'});
  if (!reply || typeof reply.available !== 'object' || reply.available === null) throw new Error('getLists: no answer');
  return reply;
};
const selected = (l) => Object.keys(l.available).filter((k) => l.available[k] && l.available[k].off !== true);
const imported = (l) => Object.keys(l.available).filter((k) => l.available[k] && l.available[k].group === 'custom').sort();
const covers = (directive, host) => !directive.includes('/') && (host === directive || host.endsWith('.' + directive));
const sameSet = (a, b) => [...a].sort().join('\n') === [...b].sort().join('\n');
const storageCall = (name, arg) => new Promise((resolve, reject) => {
  if (expired) { reject(new Error(`storage ${name}: timed out`)); return; }
  chrome.storage.local[name](arg, (value) => {
    if (chrome.runtime.lastError) reject(new Error(chrome.runtime.lastError.message));
    else resolve(value || {});
  });
});
const local = {get: (a) => storageCall('get', a), set: (a) => storageCall('set', a), remove: (a) => storageCall('remove', a)};
const pendingReload = async () => (await local.get('veltoReloadPending')).veltoReloadPending;
const askReload = () => local.set({veltoReloadPending: `${Date.now()}-${Math.random()}`});
const reloadLists = async () => {
  for (;;) {
    const before = await pendingReload();
    await send({what: 'reloadAllFilters'});
    const after = await pendingReload();
    if (after === before) { await local.remove('veltoReloadPending'); return; }
  }
};
const reloadWait = (ms = %@) => new Promise((resolve) => setTimeout(resolve, Math.min(ms, Math.max(0, left() - 1000))));
const applySelection = async (details, waitMs) => {
  await askReload();
  await send({what: 'applyFilterListSelection', ...details});
  await askReload();
  await Promise.race([reloadLists(), reloadWait(waitMs)]);
};
const applyLists = (toSelect) => applySelection({toSelect});
const resumePendingReload = () => {
  pendingReload().then((token) => { if (token) reloadLists().catch(() => {}); }, () => {});
};
(async () => {
  if (location.origin !== extensionOrigin) throw new Error(`not the extension page: ${location.href}`);
  await withDeadline(ready(), 'uBlock Origin');
  resumePendingReload();
  return await withDeadline(Promise.resolve().then(() => (%@)), 'the call');
})().then((v) => post('result', JSON.stringify({value: v === undefined ? null : v})),
          (e) => post('result', JSON.stringify({error: String(e && e.message || e)})));
})();)js";

void Pump(const std::string& profile);
void Attempt(const OpRef& op);

// The template with each "%@" replaced by the text at the same place, as it stands.
std::string Fill(std::string_view templateText, const std::vector<std::string>& texts) {
  std::string out;
  size_t start = 0, index = 0;
  // The search continues in the template, not the output, so inserted text is never searched.
  // Placeholders beyond the texts become empty: Fill("a%@b%@", {"1"}) gives "a1b".
  for (size_t at; (at = templateText.find("%@", start)) != std::string_view::npos; start = at + 2) {
    out.append(templateText.substr(start, at - start));
    if (index < texts.size()) out += texts[index];
    ++index;
  }
  out.append(templateText.substr(start));
  return out;
}

bool IsHead(const OpRef& op) {
  auto& queue = Queues()[op->profile];
  return !queue.empty() && queue.front() == op;
}

// The page is closed only if no drain happened since this timer was set and nothing is queued or
// running. For example, a drain that set n = 3 followed by one that set n = 4 makes the first
// timer return.
void CloseWhenIdle(const std::string& profile, uint64_t n) {
  if (Uses()[profile] != n || BusyProfiles().count(profile) || !Queues()[profile].empty()) return;
  auto& pages = Pages();
  if (auto it = pages.find(profile); it != pages.end()) {
    PageRef page = it->second;
    pages.erase(it);
    if (page) page->fail("idle");
  }
}

void Finish(const OpRef& op, Value value, std::optional<std::string> error) {
  if (IsHead(op)) Queues()[op->profile].pop_front();
  BusyProfiles().erase(op->profile);
  if (error) velto::log::line(kLogTag, "profile \"" + op->profile + "\": " + *error);
  if (op->completion) {
    // The completion is moved out and cleared before it runs, so a second Finish of the same
    // operation calls nothing.
    auto completion = std::move(op->completion);
    op->completion = nullptr;
    completion(std::move(value), std::move(error));
  }
  // Pump runs before the drain check, so when a next operation starts the queue isn't empty and no
  // idle timer is set.
  Pump(op->profile);
  if (Queues()[op->profile].empty()) {
    uint64_t n = Uses()[op->profile] + 1;
    Uses()[op->profile] = n;
    std::string profile = op->profile;
    dispatch::Queue::main().after(30s, [profile, n] { CloseWhenIdle(profile, n); });
  }
}

// Handles one try's answer: it either finishes the operation, or fails the page and tries again
// after 250 ms.
void Answered(const OpRef& op, uint64_t n, const PageRef& page, Value value, std::optional<std::string> error) {
  // Answers tagged with an older try number are dropped; only the latest try may finish or retry.
  if (op->attempt != n) return;
  // "failed (dev)" is the text the wrapper's send throws while failing is set, so clearing
  // failNext lets the retry run normally. The length check keeps compare inside the string.
  if (error && error->size() >= 12 && error->compare(error->size() - 12, 12, "failed (dev)") == 0) {
    op->failNext = false;
  }
  if (HasText(error, "timed out") && page) page->fail(*error);
  bool transient = HasText(error, "no reply") || HasText(error, "no answer") || HasText(error, "context invalidated") ||
                   HasText(error, "not the extension page") || HasText(error, "renderer ") || HasText(error, "closed");
  // A retry needs time and attempts left, the profile still loaded and not deleted, and a missing
  // page, a page off the extension's origin, or a transient error. For example, "getLists: no
  // answer" on the extension's page retries, while an exception from the expression itself
  // finishes the operation.
  bool retry = error && op->attemptsLeft > 0 && foundation::Clock::now() < op->deadline &&
               (!page || !page->onOwnPage() || transient) && Contains(LoadedProfiles(), op->profile) &&
               !velto_host::IsDeletedProfile(op->profile);
  if (!retry) return Finish(op, std::move(value), std::move(error));
  op->attemptsLeft -= 1;
  // Dead pages aren't returned by HiddenPage, so the next try opens a fresh tab.
  if (page) page->fail("uBlock Origin restarted");
  dispatch::Queue::main().after(250ms, [op] { Attempt(op); });
}

void Attempt(const OpRef& op) {
  if (!VeltoHost::isStarted()) return Finish(op, Value(), "unavailable");
  // Forgetting a replaced or deleted profile first makes the check below load the extension into
  // the profile now under that name.
  ForgetIfGone(op->profile);
  if (Contains(LoadedProfiles(), op->profile)) {
    engine::ProfileRef profile = velto_host::LoadedProfile(op->profile);
    PageRef page = profile ? HiddenPage(op->profile, op->profile, profile, ExtensionId(), "blank.html") : nullptr;
    if (!page) return Finish(op, Value(), "not loaded");
    // The milliseconds left, never negative, also become the page-side deadline, so both sides
    // time out together.
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(op->deadline - foundation::Clock::now());
    int64_t ms = std::max<int64_t>(0, remaining.count());
    // The six placeholders are filled in order: the failing flag; the off directive and extension
    // origin as JSON; the remaining milliseconds; a 4000 ms default wait for list reloads; and the
    // expression, inserted raw.
    std::string script = Fill(kWrapper, {op->failNext ? "true" : "false", ScriptWith("%@", {Value(kOffDirective)}),
                                         ScriptWith("%@", {Value("chrome-extension://" + ExtensionId())}),
                                         std::to_string(ms), "4000", op->expression});
    uint64_t n = ++op->attempt;
    std::weak_ptr<VeltoContentBlockerPage> weakPage = page;
    // This watchdog covers a page that never answers. It fires 2 s after the operation's deadline,
    // so its "the call timed out" answer fails Answered's deadline test and the operation
    // finishes.
    dispatch::Queue::main().after(std::chrono::milliseconds(ms + 2000), [op, n, weakPage] {
      if (op->attempt != n || !IsHead(op)) return;
      if (auto page = weakPage.lock()) page->fail("the call timed out");
    });
    page->run(script, [op, n, page](Value value, std::optional<std::string> error) {
      Answered(op, n, page, std::move(value), std::move(error));
    });
    return;
  }
  if (op->loadsProfile) {
    LoadIntoProfile(op->profile, [op](std::optional<std::string> error) {
      if (error) return Finish(op, Value(), *error);
      Attempt(op);
    });
    return;
  }
  // FollowDefault's calls may not load the extension, so a profile that lost it ends here.
  Finish(op, Value(), "profile gone");
}

// The profile is marked busy before Attempt, so a re-entrant Pump can't start a second operation.
void Pump(const std::string& profile) {
  if (BusyProfiles().count(profile)) return;
  auto& queue = Queues()[profile];
  if (queue.empty()) return;
  BusyProfiles().insert(profile);
  Attempt(queue.front());
}

}  // namespace

const std::string& ExtensionId() {
  static const std::string id = engine::kModelledBlockerId;
  return id;
}

// Works like Fill, but each argument goes in as JSON text. Only the first surplus argument is
// appended after the template, so ScriptWith("f(", {v}) yields "f(" followed by v's JSON.
std::string ScriptWith(const std::string& templateText, const std::vector<Value>& arguments) {
  std::string out;
  size_t start = 0, index = 0;
  while (true) {
    size_t at = templateText.find("%@", start);
    out.append(templateText, start, at == std::string::npos ? std::string::npos : at - start);
    if (at == std::string::npos) break;
    if (index < arguments.size()) out += velto::JSONText(arguments[index]);
    ++index;
    start = at + 2;
  }
  if (index < arguments.size()) out += velto::JSONText(arguments[index]);
  return out;
}

std::map<std::string, PageRef>& Pages() {
  static auto* table = new std::map<std::string, PageRef>;
  return *table;
}

// Only LoadIntoProfile adds to this list, and only after checking that the name is absent.
std::vector<std::string>& LoadedProfiles() {
  static auto* table = new std::vector<std::string>;
  return *table;
}

// Queues an expression for a profile with a 20 s deadline and tries to start it at once. The
// completion gets the expression's value or an error text.
void Call(const std::string& profile, const std::string& expression, Completion completion, bool loadsProfile) {
  auto op = std::make_shared<Op>();
  op->profile = profile;
  op->expression = expression;
  op->completion = std::move(completion);
  op->loadsProfile = loadsProfile;
  op->deadline = foundation::Clock::now() + kDeadline;
  // The "null" probe never takes the test failure, which stays set for the next real call.
  if (gFailNextMessage && expression != "null") {
    op->failNext = true;
    gFailNextMessage = false;
  }
  Queues()[profile].push_back(op);
  Pump(profile);
}

// Returns the cached page unless its tab closed or it died; otherwise it opens a hidden tab at the
// extension's origin plus path. If that fails, the stale entry is removed and null is returned.
PageRef HiddenPage(const std::string& pageKey, const std::string&, const engine::ProfileRef& profile,
                   const std::string& extensionId, const std::string& path) {
  auto& pages = Pages();
  if (auto it = pages.find(pageKey); it != pages.end() && it->second) {
    PageRef page = it->second;
    if (page->tab() && page->tab()->closed()) page->fail("closed");
    if (!page->dead()) return page;
  }
  std::string origin = "chrome-extension://" + extensionId + "/";
  auto tab = engine::HiddenTab::open(profile, origin + path);
  if (!tab) {
    pages.erase(pageKey);
    return nullptr;
  }
  PageRef page = VeltoContentBlockerPage::make(tab, origin);
  pages[pageKey] = page;
  return page;
}

// ---- the page

VeltoContentBlockerPage::VeltoContentBlockerPage(std::shared_ptr<engine::HiddenTab> tab, std::string origin)
    : tab_(std::move(tab)), origin_(std::move(origin)) {
  // A tab already loading at construction counts as started, so its later stop marks the page
  // loaded.
  started_ = tab_->loading();
}

std::shared_ptr<VeltoContentBlockerPage> VeltoContentBlockerPage::make(std::shared_ptr<engine::HiddenTab> tab,
                                                                       std::string origin) {
  // setDelegate takes a shared pointer to the page, which only exists once construction is done.
  std::shared_ptr<VeltoContentBlockerPage> page(new VeltoContentBlockerPage(std::move(tab), std::move(origin)));
  page->tab_->setDelegate(page);
  return page;
}

bool VeltoContentBlockerPage::onOwnPage() const {
  // A prefix test: the tab's URL must begin with the extension's origin, and the page must not
  // have failed.
  return !dead_ && tab_ && tab_->url().rfind(origin_, 0) == 0;
}

void VeltoContentBlockerPage::leftOwnPage() { fail("not the extension page: " + (tab_ ? tab_->url() : "")); }

// Loaded means a load was seen to start and has now stopped; each change lets queued scripts
// proceed.
void VeltoContentBlockerPage::tabDidChangeLoading() {
  if (tab_->loading()) started_ = true;
  loaded_ = started_ && !tab_->loading();
  next();
}

void VeltoContentBlockerPage::tabDidChangeURL() {
  if (!tab_->url().empty() && !onOwnPage()) leftOwnPage();
}

void VeltoContentBlockerPage::tabDidCommitDocument() {
  if (!onOwnPage()) leftOwnPage();
}

void VeltoContentBlockerPage::tabWillClose() { fail("closed"); }

void VeltoContentBlockerPage::tabRendererGone(const std::string& reason, int) { fail("renderer " + reason); }

void VeltoContentBlockerPage::tabDidFailLoad(int code, const std::string& description) {
  // Every load failure except code -3 fails the page with its description.
  if (code != -3) fail(description);
}

void VeltoContentBlockerPage::run(const std::string& script, Completion completion) {
  if (dead_) {
    if (completion) completion(Value(), "closed");
    return;
  }
  calls_.emplace_back(script, std::move(completion));
  next();
}

// Evaluates one script at a time, and only after loading. A page that has left the extension's
// origin fails everything instead.
void VeltoContentBlockerPage::next() {
  if (dead_ || !loaded_ || busy_ || calls_.empty()) return;
  if (!onOwnPage()) return leftOwnPage();
  auto [script, completion] = std::move(calls_.front());
  calls_.erase(calls_.begin());
  inflight_ = std::move(completion);
  busy_ = true;
  std::weak_ptr<VeltoContentBlockerPage> weak = shared_from_this();
  tab_->evaluate(script, [weak](const std::string& text) {
    auto page = weak.lock();
    if (!page || !page->inflight_) return;
    // A reply that comes after the tab left the extension's page fails the page instead of
    // completing normally.
    if (!page->onOwnPage()) return page->leftOwnPage();
    Completion done = std::move(page->inflight_);
    page->inflight_ = nullptr;
    page->busy_ = false;
    // A string "error" becomes an error; otherwise "value", or null, is the result. Text that
    // isn't a JSON object becomes "no answer".
    auto parsed = velto::parseJSON(text);
    if (parsed.ok() && parsed->isObject()) {
      const Value* error = parsed->find("error");
      if (error && error->isString()) {
        done(Value(), error->asString());
      } else {
        const Value* value = parsed->find("value");
        done(value ? *value : Value(), std::nullopt);
      }
    } else {
      done(Value(), "no answer");
    }
    page->next();
  });
}

// Fails at most once. The in-flight and queued completions are taken now. The tab is closed and
// they are called with the reason on a later main-queue turn, after the caller has returned.
void VeltoContentBlockerPage::fail(const std::string& reason) {
  if (dead_) return;
  dead_ = true;
  Completion inflight = std::move(inflight_);
  inflight_ = nullptr;
  auto calls = std::move(calls_);
  calls_.clear();
  auto self = shared_from_this();
  dispatch::Queue::main().async([self, reason, inflight = std::move(inflight), calls = std::move(calls)] {
    if (self->tab_) self->tab_->closeNow();
    if (inflight) inflight(Value(), reason);
    for (const auto& [script, completion] : calls) {
      if (completion) completion(Value(), reason);
    }
  });
}

// ---- profiles

std::optional<std::string> ExtensionFolder() {
  if (!gPrepared) velto_host::PrepareContentBlocker();
  return gExtensionPath;
}

// Loads the extension into a profile once. The check is repeated inside WithProfile's callback
// because the name may have been added meanwhile. An extension id other than ExtensionId counts as
// a failed load.
void LoadIntoProfile(const std::string& name, std::function<void(std::optional<std::string>)> completion) {
  ExtensionFolder();
  if (Contains(LoadedProfiles(), name)) return completion(std::nullopt);
  velto_host::WithProfile(name, [name, completion = std::move(completion)](engine::ProfileRef profile) {
    if (Contains(LoadedProfiles(), name)) return completion(std::nullopt);
    if (!profile || !gExtensionPath) return completion("not loaded");
    std::string id = engine::loadComponentExtension(profile, *gExtensionPath);
    if (id != ExtensionId()) {
      velto::log::line(kLogTag, "component load failed (" + id + ")");
      return completion("not loaded");
    }
    LoadedProfiles().push_back(name);
    LoadedInto()[name] = profile;
    completion(std::nullopt);
  });
}

// Keeps a profile's record only while the object loaded under that name is the one the extension
// went into and the profile isn't deleted. A profile reopened under the same name is a new object,
// so it is forgotten and its page is failed.
void ForgetIfGone(const std::string& name) {
  if (!Contains(LoadedProfiles(), name)) return;
  engine::ProfileRef current = velto_host::LoadedProfile(name);
  auto known = LoadedInto()[name].lock();
  if (current && current == known && !velto_host::IsDeletedProfile(name)) return;
  std::erase(LoadedProfiles(), name);
  LoadedInto().erase(name);
  if (auto it = Pages().find(name); it != Pages().end()) {
    PageRef page = it->second;
    Pages().erase(it);
    if (page) page->fail("profile gone");
  }
}

void ForgetGoneProfiles() {
  // Iterates over a copy because ForgetIfGone erases from the list.
  auto names = LoadedProfiles();
  for (const auto& name : names) ForgetIfGone(name);
}

bool IsDefaultSettled() { return gDefaultSettled; }

void DefaultSettled() {
  gDefaultSettled = true;
  gLaunching = true;
  // Waiters are taken out before they run; any added meanwhile run at once, since the flag is
  // already set.
  auto waiters = std::move(SettledWaiters());
  SettledWaiters().clear();
  for (auto& waiter : waiters) waiter();
}

void WhenDefaultSettled(std::function<void()> block) {
  if (gDefaultSettled) return block();
  SettledWaiters().push_back(std::move(block));
}

namespace {

// Reads the selected lists and whitelist, both sorted, along with the imported custom lists and
// whether auto-update is on.
const char* const kSnapshot =
    "Promise.all([lists(), trusted()]).then(([l, t]) => ({lists: selected(l).sort(), imported: imported(l), "
    "whitelist: [...t.whitelist].sort(), autoUpdate: l.autoUpdate !== false}))";

// Changes only what differs from the snapshot. First custom lists are imported or removed. The
// selection is then reapplied if those changed or the selected lists differ, followed by the
// whitelist and auto-update. When the snapshot has no imported array, the profile keeps its own.
const char* const kApply = R"js(Promise.all([lists(), trusted()]).then(async ([l, t]) => {
  const want = %@;
  if (!Array.isArray(want.lists) || !Array.isArray(want.whitelist)) throw new Error('no settings to copy');
  const own = imported(l);
  const wanted = Array.isArray(want.imported) ? want.imported : own;
  const toImport = wanted.filter((id) => !own.includes(id));
  const toRemove = own.filter((id) => !wanted.includes(id));
  const addedDiffer = toImport.length > 0 || toRemove.length > 0;
  if (addedDiffer) await send({what: 'applyFilterListSelection', toImport: toImport.join('\n'), toRemove});
  if (addedDiffer || !sameSet(selected(l), want.lists)) await applyLists(want.lists);
  if (!sameSet(t.whitelist, want.whitelist)) await send({what: 'setWhitelist', whitelist: want.whitelist.join('\n')});
  if ((l.autoUpdate !== false) !== (want.autoUpdate !== false)) {
    await send({what: 'userSettings', name: 'autoUpdate', value: want.autoUpdate !== false});
  }
  return null;
}))js";

}  // namespace

// Copies the snapshot read from kProfile onto the named profiles, or onto every loaded one, and
// completes once all have answered.
void FollowDefault(std::optional<std::vector<std::string>> names,
                   std::function<void(std::optional<std::string>)> completion) {
  // A started host defers the request until DefaultSettled; otherwise it proceeds and Call ends
  // with "unavailable".
  if (!gDefaultSettled && VeltoHost::isStarted()) {
    return WhenDefaultSettled([names, completion] { FollowDefault(names, completion); });
  }
  std::vector<std::string> targets;
  if (names) {
    targets = *names;
  } else {
    ForgetGoneProfiles();
    targets = LoadedProfiles();
  }
  // Empty names are dropped; if none are left, the completion reports success at once.
  std::erase_if(targets, [](const std::string& name) { return name.empty(); });
  if (targets.empty()) {
    if (completion) completion(std::nullopt);
    return;
  }
  Call(kProfile, kSnapshot, [targets, completion](Value snapshot, std::optional<std::string> error) {
    if (error || !snapshot.isObject()) {
      if (completion) completion(error ? *error : "no settings to copy");
      return;
    }
    struct Tally {
      size_t left;
      std::optional<std::string> error;
    };
    // Counts the answers still due; the completion fires once, when the last target answers.
    auto tally = std::make_shared<Tally>(Tally{targets.size(), std::nullopt});
    std::string expression = ScriptWith(kApply, {snapshot});
    for (const auto& target : targets) {
      // loadsProfile is false, so a target without the extension ends with "profile gone" instead
      // of loading it. Only the first error counts, and only from a target that is still loaded
      // and not deleted.
      Call(target, expression, [target, tally, completion](Value, std::optional<std::string> error) {
        if (error && !tally->error && velto_host::LoadedProfile(target) && !velto_host::IsDeletedProfile(target)) {
          tally->error = error;
        }
        if (--tally->left == 0 && completion) completion(tally->error);
      }, false);
    }
  });
}

// Only the first try's result reaches the completion. While the error persists and the profile
// keeps the extension, tries n = 0 to 4 each schedule the next after 1, 2, 4, 8 and 16 s, and a
// sixth failure is logged.
void Inherit(const std::string& name, int n, std::function<void(std::optional<std::string>)> completion) {
  FollowDefault(std::vector<std::string>{name}, [name, n, completion](std::optional<std::string> error) {
    if (completion) completion(error);
    if (!error || !velto_host::LoadedProfile(name) || velto_host::IsDeletedProfile(name) ||
        !Contains(LoadedProfiles(), name)) {
      return;
    }
    if (n < 5) {
      dispatch::Queue::main().after(std::chrono::seconds(1 << n), [name, n] { Inherit(name, n + 1, nullptr); });
    } else {
      velto::log::line(kLogTag, "profile \"" + name + "\" didn't take the default profile's settings: " + *error);
    }
  });
}

namespace testing {

void setExtensionFolder(std::optional<std::string> folder) {
  gExtensionOverride = std::move(folder);
  gPrepared = false;
}

// Fails every page and empties all shared state; the pages' completions still run later on the
// main queue.
void reset() {
  for (auto& [key, page] : Pages()) {
    if (page) page->fail("reset");
  }
  Pages().clear();
  Queues().clear();
  BusyProfiles().clear();
  Uses().clear();
  LoadedProfiles().clear();
  LoadedInto().clear();
  SettledWaiters().clear();
  gDefaultSettled = gLaunching = false;
  gFailNextMessage = false;
  gDelayNextLoadMs = 0;
}

}  // namespace testing

// A one-shot delay: the next LoadContentBlocker waits this long and clears it.
void SetDelayNextLoad(double ms) { gDelayNextLoadMs = ms; }

}  // namespace velto_content_blocker

namespace velto_host {

using namespace velto_content_blocker;

// Runs once. It picks the override folder or the bundle's Extensions/ublock and keeps it only if
// it holds manifest.json. It also removes "Built-in Extensions" beside the data directory in the
// background, ignoring errors.
void PrepareContentBlocker() {
  if (gPrepared) return;
  gPrepared = true;
  std::string folder = gExtensionOverride.value_or(
      velto::files::joinPath(velto::files::joinPath(foundation::Bundle::main().resourcePath(), "Extensions"), "ublock"));
  gExtensionPath.reset();
  if (velto::files::exists(velto::files::joinPath(folder, "manifest.json"))) gExtensionPath = folder;
  std::string data = ::VeltoHost::dataDirectory();
  if (!data.empty()) {
    std::string old = std::filesystem::path(data).parent_path() / "Built-in Extensions";
    dispatch::Queue::global(dispatch::QoS::utility).async([old] {
      std::error_code ignored;
      std::filesystem::remove_all(old, ignored);
    });
  }
}

void LoadContentBlocker(const std::string& given) {
  if (IsPrivateProfile(given)) return;
  std::string name = given;
  ForgetGoneProfiles();
  engine::ProfileRef profile = LoadedProfile(name);
  // An empty name is treated as the personal profile.
  bool personal = name.empty();
  // The personal profile holds its navigations while old settings of the rule-set variant wait
  // to move; another profile loaded after launch holds them until it took the personal settings.
  bool hold = profile && !Contains(velto_content_blocker::LoadedProfiles(), name) &&
              ((personal && LiteSettingsPending(profile)) || (!personal && gLaunching));
  if (hold) engine::holdNavigationsUntilRulesetsOf(profile, ExtensionId());
  // Releases only a hold this call placed, either with the error text or as ready.
  auto release = [profile, hold](std::optional<std::string> error) {
    if (!hold) return;
    if (error) {
      engine::releaseNavigationHold(profile, *error);
    } else {
      engine::releaseNavigationHoldReady(profile);
    }
  };
  auto loaded = [name, personal, hold, release](std::optional<std::string> error) {
    if (error) {
      // Even a failed personal load settles the default, so profiles waiting in WhenDefaultSettled
      // still proceed.
      if (personal) DefaultSettled();
      return release("the content blocker didn't load: " + *error);
    }
    if (personal) {
      auto ready = [name, hold, release] {
        engine::ProfileRef current = LoadedProfile(name);
        // With no hold and no lite settings pending, the default settles at once; otherwise a
        // probe call runs first and the lite settings are moved before settling.
        if (!hold && current && !LiteSettingsPending(current)) return DefaultSettled();
        // Wait, within an operation's deadline, until the extension is ready.
        Call(kProfile, "null", [name, release](velto::Value, std::optional<std::string> error) {
          engine::ProfileRef current = LoadedProfile(name);
          if (error || !current) {
            DefaultSettled();
            return release(error ? std::optional<std::string>("uBlock Origin isn't ready: " + *error) : std::nullopt);
          }
          MoveLiteSettings(name, current, [release] {
            DefaultSettled();
            release(std::nullopt);
          });
        });
      };
      // Runs at once when holding or once the default has settled, otherwise after 1.5 s.
      if (hold || gLaunching) {
        ready();
      } else {
        dispatch::Queue::main().after(1500ms, ready);
      }
      return;
    }
    // Other profiles wait for the default to settle, then inherit its settings; only the first
    // try's result reaches the hold.
    WhenDefaultSettled([name, release] {
      Inherit(name, 0, [release](std::optional<std::string> error) {
        release(error ? std::optional<std::string>("the default profile's settings didn't apply: " + *error)
                      : std::nullopt);
      });
    });
  };
  // The test delay applies to one load and is cleared before that load is scheduled.
  if (gDelayNextLoadMs > 0) {
    auto delay = std::chrono::milliseconds(static_cast<int64_t>(gDelayNextLoadMs));
    gDelayNextLoadMs = 0;
    dispatch::Queue::main().after(delay, [name, loaded] { LoadIntoProfile(name, loaded); });
  } else {
    LoadIntoProfile(name, loaded);
  }
}

}  // namespace velto_host
