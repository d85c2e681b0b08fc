// Tab switches driven by the UI's tab list. A press on a tab in the native tab list may show
// that tab's page before the UI has reacted (a reveal ahead of the switch,
// velto_web_view_reveals.cpp); the UI then claims the press, and drops or confirms the reveals it
// made. The press table (unheard presses and switch notes) is read synchronously from the UI's
// JavaScript thread, so it has a lock of its own; reveals belong to views and windows and live on
// the main thread.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "host/page_view/page_panes.h"
#include "host/page_view/tab_parking.h"
#include "host/page_view/tab_presses.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "platform/appkit/application.h"
#include "platform/appkit/event.h"
#include "platform/appkit/window.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/dispatch.h"

using velto::Value;

namespace {

// Caps both the unheard presses and the switch notes; past 64, the oldest are dropped, so a press
// 64 presses old can no longer be claimed or noted.
constexpr size_t kPressLimit = 64;

// stampMs is in milliseconds. number comes from nextPress and starts at 1, so 0 means "no press"
// everywhere: claims return it on a miss, and drops and forgets ignore it.
struct Press {
  std::string key;
  double stampMs;
  int64_t number;
};
// The key a switch goes to and the press number that led to it.
struct SwitchNote {
  std::string key;
  int64_t press;
};

// Everything the press lock guards.
struct PressTable {
  // Guards every member below; it is never held while view work runs.
  std::mutex lock;
  std::deque<Press> unheard;       // oldest first
  std::deque<SwitchNote> notes;    // oldest first, one per key
  std::set<std::string> inSplits;
  // Copied out under the lock and called outside it (see runOnJavaScriptThread).
  VeltoWebView::JavaScriptThreadRunner runner;
  // Pre-incremented, so the first press is 1 and numbers rise in push order.
  int64_t nextPress = 0;
};
PressTable& presses() {
  // Heap-allocated and never deleted, so the table is never destroyed while another thread may
  // still take its lock.
  static auto* table = new PressTable();
  return *table;
}

// Read and written without the press lock, hence atomic.
std::atomic<bool> gNativeTabSwitch{false};

// View work runs on the main thread: at once there, else on the main queue.
void onMain(std::function<void()> work) {
  // On the main thread the work runs before the call returns, so a caller there must not hold the
  // press lock (it is not recursive).
  if (dispatch::isMainThread()) return work();
  dispatch::Queue::main().async(std::move(work));
}

std::shared_ptr<VeltoWebView> liveViewWithKey(const std::string& key) { return velto_panes::ViewForKey(key); }

// Keeps one note per key: an older note for the key is erased so the newest press wins. For
// example, notes [a:3, b:4] with a noted at 5 become [b:4, a:5]. An empty key is ignored.
void noteSwitch(PressTable& table, const std::string& key, int64_t press) {
  if (key.empty()) return;
  std::erase_if(table.notes, [&](const SwitchNote& n) { return n.key == key; });
  table.notes.push_back({key, press});
  while (table.notes.size() > kPressLimit) table.notes.pop_front();
}

std::shared_ptr<VeltoWebView> viewOfBrowser(int32_t browserId) {
  // Browser id 0 matches no view.
  if (browserId == 0) return nullptr;
  for (const auto& view : velto_web_view::LiveViews())
    if (view->tab() && velto_host::BrowserId(view->tab()) == browserId) return view;
  return nullptr;
}

}  // namespace

// A new runner clears every unheard press and note, so none recorded before it can be claimed or
// taken afterwards; reveals ahead of a switch then end on the main thread.
void VeltoWebView::setJavaScriptThread(JavaScriptThreadRunner runner) {
  {
    PressTable& table = presses();
    std::lock_guard<std::mutex> hold(table.lock);
    table.runner = std::move(runner);
    table.unheard.clear();
    table.notes.clear();
  }
  onMain([] { endRevealsAheadOfSwitch(); });
}

// The runner is copied under the lock and called after releasing it, so work that takes the press
// lock cannot deadlock. Returns false when no runner was set.
bool VeltoWebView::runOnJavaScriptThread(std::function<void()> work) {
  JavaScriptThreadRunner runner;
  {
    PressTable& table = presses();
    std::lock_guard<std::mutex> hold(table.lock);
    runner = table.runner;
  }
  if (!runner) return false;
  runner(std::move(work));
  return true;
}

int64_t VeltoWebView::noteTabPress(const std::string& tabKey, double timestampSeconds) {
  PressTable& table = presses();
  std::lock_guard<std::mutex> hold(table.lock);
  int64_t number = ++table.nextPress;
  // Seconds become milliseconds: 12.3456 s is stored as 12345.6.
  table.unheard.push_back({tabKey, timestampSeconds * 1000, number});
  while (table.unheard.size() > kPressLimit) table.unheard.pop_front();
  return number;
}

int64_t VeltoWebView::claimTabPress(const std::string& tabKey, double stampMs) {
  PressTable& table = presses();
  std::lock_guard<std::mutex> hold(table.lock);
  for (auto it = table.unheard.begin(); it != table.unheard.end(); ++it) {
    if (it->key != tabKey || !(std::fabs(it->stampMs - stampMs) <= 0.5)) continue;
    int64_t number = it->number;
    table.unheard.erase(it);
    return number;
  }
  return 0;
}

// Drops the press's switch notes under the lock, then drops the native reveals it made on the main
// thread.
void VeltoWebView::dropTabPress(int64_t press) {
  if (press == 0) return;
  {
    PressTable& table = presses();
    std::lock_guard<std::mutex> hold(table.lock);
    std::erase_if(table.notes, [&](const SwitchNote& n) { return n.press == press; });
  }
  onMain([press] {
    for (const auto& view : velto_web_view::LiveViews())
      if (view->reveal().active && view->reveal().native && view->reveal().press == press) view->dropReveal();
  });
}

void VeltoWebView::revealTab(const std::string& tabKey, int64_t press) {
  if (tabKey.empty()) return;
  {
    PressTable& table = presses();
    std::lock_guard<std::mutex> hold(table.lock);
    noteSwitch(table, tabKey, press);
  }
  onMain([tabKey, press] {
    auto view = liveViewWithKey(tabKey);
    auto window = view ? view->window() : nullptr;
    if (!window) return;
    // The user pressed another tab since: its native reveal stays.
    auto native = nativeRevealInWindow(window, view.get());
    // A native reveal from a newer press stays. With a reveal from press 7, revealTab with press 5
    // does nothing. Press 0 skips this check.
    if (native && press != 0 && press < native->reveal().press) return;
    dropRevealsInWindowExcept(window, view.get());
    view->revealAhead();
  });
}

void VeltoWebView::dropTabReveals(const std::string& tabKey, int64_t press, const std::string& to) {
  if (tabKey.empty()) return;
  {
    PressTable& table = presses();
    std::lock_guard<std::mutex> hold(table.lock);
    // The note goes to the target key `to`, while reveals are dropped in the window of tabKey's
    // view.
    noteSwitch(table, to, press);
  }
  onMain([tabKey, press] {
    auto view = liveViewWithKey(tabKey);
    if (auto window = view ? view->window() : nullptr) dropRevealsInWindowPressedBy(window, press);
  });
}

void VeltoWebView::revealOffered(const std::string& adoptId, const std::string& overKey, int64_t press) {
  if (adoptId.empty() || overKey.empty()) return;
  onMain([adoptId, overKey, press] {
    auto view = liveViewWithKey(overKey);
    auto window = view ? view->window() : nullptr;
    if (!window) return;
    dropRevealsInWindowPressedBy(window, press);
    engine::TabRef tab = VeltoTabRegistry::offeredTab(adoptId);
    appkit::ViewRef page = tab ? appkit::ViewRef(tab->view()) : nullptr;
    auto host = tab ? VeltoTabRegistry::viewForTab(tab) : nullptr;
    if (velto_panes::TracingVisibility()) {
      auto above = page ? page->superview() : nullptr;
      char line[256];
      std::snprintf(line, sizeof line, " front %s offered=%d closed=%d superview=%s adopted=%d", adoptId.c_str(),
                    bool(tab), tab && tab->closed(), above ? above->className().c_str() : "(null)", bool(host));
      velto_panes::TraceVisibility(overKey + line);
    }
    // The offered page is fronted only while it is open, loose (no superview) and hosted by no
    // view.
    if (!tab || tab->closed() || !page || page->superview() || host) return;
    tab->noteInShownSlot();
    view->frontPage(page, tab->profile());
  });
}

// Only "zozuvizir:" offers are discarded, and only when the tab is open, unhosted and carries no
// link mark.
bool VeltoWebView::discardOffered(const std::string& adoptId) {
  if (adoptId.rfind("zozuvizir:", 0) != 0) return false;
  engine::TabRef tab = VeltoTabRegistry::offeredTab(adoptId);
  if (!tab || tab->closed() || VeltoTabRegistry::viewForTab(tab) || !VeltoTabParking::linkMarkForTab(tab).empty())
    return false;
  appkit::ViewRef page = tab->view();
  for (const auto& view : velto_web_view::LiveViews())
    if (page && view->reveal().frontedPage.lock() == page) view->dropFront();
  // The registry must hand back this same tab; otherwise nothing is closed.
  if (VeltoTabRegistry::takeOffered(adoptId) != tab) return false;
  tab->close();
  return true;
}

void VeltoWebView::setTabsInSplits(const std::vector<std::string>& keys) {
  {
    PressTable& table = presses();
    std::lock_guard<std::mutex> hold(table.lock);
    table.inSplits = std::set<std::string>(keys.begin(), keys.end());
  }
  // The lock is released first because VeltoTabInSplit takes it again and this may run
  // synchronously. Split views that are visible or showing a native reveal drop their window's
  // native reveals.
  onMain([] {
    for (const auto& view : velto_web_view::LiveViews()) {
      auto window = view->window();
      if (!window || !VeltoTabInSplit(view->transferKey().c_str())) continue;
      if (view->visible() || (view->reveal().active && view->reveal().native)) dropNativeRevealsInWindow(window);
    }
  });
}

void VeltoWebView::setNativeTabSwitch(bool on) { gNativeTabSwitch = on; }

bool VeltoWebView::nativeTabSwitch() { return gNativeTabSwitch; }

void VeltoWebView::endRevealsAheadOfSwitch() {
  onMain([] { dropNativeRevealsInWindow(nullptr); });
}

void VeltoWebView::claimLaunchTab(const std::string& key, const std::string& url, const std::string& profile) {
  VeltoTabParking::claimLaunchTab(key, url, profile);
}

Value::Object VeltoWebView::routeLinkTabs(const std::vector<std::string>& urls) {
  return VeltoTabParking::routeLinkTabs(urls);
}

int32_t VeltoWebView::devWindowNumberForBrowser(int32_t browserId) {
  auto view = viewOfBrowser(browserId);
  auto window = view ? view->window() : nullptr;
  return window ? int32_t(window->windowNumber()) : 0;
}

// Always false.
bool VeltoWebView::devFocusPageOfBrowser(int32_t) { return false; }


namespace velto_web_view::testing {

// Scans newest first for the press; returns an empty key when it has no note.
std::string SwitchNoteOf(int64_t press) {
  PressTable& table = presses();
  std::lock_guard<std::mutex> hold(table.lock);
  for (auto it = table.notes.rbegin(); it != table.notes.rend(); ++it)
    if (it->press == press) return it->key;
  return "";
}

}  // namespace velto_web_view::testing

// ---- The plain press functions, over the same table.

namespace {

// A null C string becomes the empty key.
std::string keyOf(const char* key) { return key ? std::string(key) : std::string(); }

}  // namespace

extern "C" uint64_t VeltoTabPressBegan(const char* key, double stampMs) {
  // The caller passes milliseconds; they are divided to seconds because noteTabPress multiplies
  // back.
  return uint64_t(VeltoWebView::noteTabPress(keyOf(key), stampMs / 1000));
}

extern "C" uint64_t VeltoTabPressClaim(const char* key, double stampMs) {
  return uint64_t(VeltoWebView::claimTabPress(keyOf(key), stampMs));
}

// Takes unheard presses numbered up to `number`, oldest first, up to capacity. Numbers rise along
// the deque, so stopping at the first larger one misses none. Example: unheard [3, 5, 9], number
// 6, capacity 4 gives [3, 5] and returns 2. A null out takes nothing.
extern "C" size_t VeltoTabPressesTakeUnheard(uint64_t number, uint64_t* out, size_t capacity) {
  if (!out) return 0;
  PressTable& table = presses();
  std::lock_guard<std::mutex> hold(table.lock);
  // Only what fits is taken: a press the caller never hears about stays unheard.
  size_t taken = 0;
  while (taken < capacity && !table.unheard.empty() && uint64_t(table.unheard.front().number) <= number) {
    out[taken++] = uint64_t(table.unheard.front().number);
    table.unheard.pop_front();
  }
  return taken;
}

extern "C" void VeltoTabSwitchNote(const char* key, uint64_t press) {
  PressTable& table = presses();
  std::lock_guard<std::mutex> hold(table.lock);
  noteSwitch(table, keyOf(key), int64_t(press));
}

// Takes the newest note for the key and erases it along with every older note. Example: [a:2, b:3,
// c:4] taking b returns 3 and leaves [c:4]. Returns 0 when the key has no note.
extern "C" uint64_t VeltoTabSwitchTake(const char* key) {
  const std::string wanted = keyOf(key);
  PressTable& table = presses();
  std::lock_guard<std::mutex> hold(table.lock);
  for (auto it = table.notes.rbegin(); it != table.notes.rend(); ++it) {
    if (it->key != wanted) continue;
    uint64_t press = uint64_t(it->press);
    table.notes.erase(table.notes.begin(), it.base());
    return press;
  }
  return 0;
}

extern "C" void VeltoTabSwitchesForget(uint64_t press) {
  if (press == 0) return;
  PressTable& table = presses();
  std::lock_guard<std::mutex> hold(table.lock);
  std::erase_if(table.notes, [&](const SwitchNote& n) { return uint64_t(n.press) == press; });
}

extern "C" void VeltoTabSplitsSet(const char* const* keys, size_t count) {
  // Built before the lock is taken, swapped in under it.
  std::set<std::string> next;
  // A null array or null entries add nothing; an empty result empties the splits.
  for (size_t i = 0; keys && i < count; ++i)
    if (keys[i]) next.insert(keys[i]);
  PressTable& table = presses();
  std::lock_guard<std::mutex> hold(table.lock);
  table.inSplits.swap(next);
}

extern "C" bool VeltoTabInSplit(const char* key) {
  PressTable& table = presses();
  std::lock_guard<std::mutex> hold(table.lock);
  return table.inSplits.count(keyOf(key)) > 0;
}
