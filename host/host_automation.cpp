// Automation tab control for the page engine modules: off-screen windows per profile, holding
// tabs and DevTools targets with their generations. The refusal sentences are part of the
// automation interface.
#include <map>
#include <set>

#include "host/host_automation.h"
#include "host/host_automation_testing.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/profiles.h"
#include "host/velto_host.h"
#include "platform/engine/engine.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/dispatch.h"

using velto::Value;

namespace velto_host {

// Function-local static: created on the first call and kept for the whole process. It is keyed by
// the name ProfileName returns.
std::map<std::string, engine::EngineWindowRef>& OffscreenWindows() {
  static std::map<std::string, engine::EngineWindowRef> windows;
  return windows;
}

namespace {

// These sentences are returned word for word as "reason", and the tests compare them exactly.
constexpr const char* kNoPage = "That tab has no page loaded.";
constexpr const char* kCouldNotMove = "Velto couldn't take that tab off-screen.";
constexpr const char* kShown = "That tab is shown in a window, so it can't go off-screen.";
constexpr const char* kClosed = "Velto couldn't take that tab off-screen, and closed it.";

Value::Object refusal(const char* reason) { return Value::Object{{"ok", false}, {"reason", reason}}; }

// last is the latest target id seen for each app tab id. generations counts how many times that id
// changed.
struct Targets {
  std::map<std::string, std::string> last;
  std::map<std::string, int64_t> generations;
};
// Created lazily by cliTabTargets and dropped by ResetAutomation, so after a reset every
// generation starts again at zero.
std::unique_ptr<Targets>& targets() {
  static std::unique_ptr<Targets> tables;
  return tables;
}

}  // namespace

namespace testing {
void ResetAutomation() {
  OffscreenWindows().clear();
  targets().reset();
}
}  // namespace testing

}  // namespace velto_host

using namespace velto_host;

// The default of 50 retries, 20 ms apart, waits about one second in all.
void VeltoHost::cliMoveOffscreen(const std::string& appTabId, RecordCompletion completion) {
  cliMoveOffscreen(appTabId, 50, std::move(completion));
}

void VeltoHost::cliMoveOffscreen(const std::string& appTabId, int64_t tries, RecordCompletion completion) {
  engine::TabRef tab = TabWithAppTabId(appTabId);
  auto view = tab ? VeltoTabRegistry::viewForTab(tab) : nullptr;
  // An unknown, closed or discarded tab, or one with no registered view, is refused with kNoPage.
  if (!tab || tab->closed() || tab->discarded() || !view) return completion(refusal(kNoPage));
  std::string profile = ProfileName(tab->profile());
  // operator[] inserts an empty slot for a new profile. If the window can't be made, only that
  // fresh empty slot is erased; an existing entry whose window is gone stays.
  auto& slot = OffscreenWindows()[profile];
  if (!slot || !slot->window()) {
    auto made = engine::ZozuvIzirWindow::make(appkit::NSRect::make(0, 0, 1280, 800));
    if (!made || !made->window()) {
      if (!slot) OffscreenWindows().erase(profile);
      return completion(refusal(kCouldNotMove));
    }
    made->setInternal(true);
    made->setAutomation(true);
    slot = made;
  }
  engine::EngineWindowRef window = slot;
  // An answer of 2 with tries left schedules another attempt 20 ms later with one fewer try. For
  // example, tries 3 gives attempts at 3, 2, 1 and 0; at 0 the 2 falls through to the refusal
  // below, so four attempts are made.
  int answer = window->canAdoptTab(tab);
  if (answer == 2 && tries > 0) {
    // appTabId and completion are captured by value because the retry runs after this call has
    // returned.
    dispatch::Queue::main().after(std::chrono::milliseconds(20), [appTabId, tries, completion] {
      cliMoveOffscreen(appTabId, tries - 1, completion);
    });
    return;
  }
  if (answer != 1) return completion(refusal(kCouldNotMove));
  // The page is released before adoption. If adoption then fails, the tab is closed and kClosed is
  // reported.
  if (!view->releasePageForOffscreen()) return completion(refusal(kShown));
  if (window->adoptTab(tab) != 1) {
    tab->close();
    return completion(refusal(kClosed));
  }
  // Moves the page view into the window's host view, sized to its bounds and resizing with it in
  // both directions.
  auto page = tab->view();
  auto host = window->hostView();
  if (page && host) {
    page->removeFromSuperview();
    page->setFrame(host->bounds());
    page->autoresizingMask =
        appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
    page->setHidden(false);
    host->addSubview(page);
  }
  completion(Value::Object{{"ok", true}});
}

void VeltoHost::cliCloseOffscreenTabs() {
  // Closes the tabs of every loaded profile in each off-screen window. The windows themselves stay
  // in the map.
  for (const auto& [name, window] : OffscreenWindows()) {
    if (!window) continue;
    for (const auto& profile : LoadedProfiles())
      for (const auto& tab : window->tabsForProfile(profile)) tab->close();
  }
}

// The four vectors run in parallel: index i in each describes the same accepted entry. An entry is
// skipped if its tabId isn't a string, its until isn't a number, or its tab is unknown.
Value::Object VeltoHost::cliHoldTabs(const Value::Array& entries) {
  std::vector<engine::TabRef> tabs;
  std::vector<double> until;
  std::vector<bool> live;
  std::vector<std::string> ids;
  for (const auto& entry : entries) {
    const Value& id = entry["tabId"];
    const Value& time = entry["until"];
    if (!id.isString() || !time.isNumber()) continue;
    auto tab = TabWithAppTabId(id.asString());
    if (!tab) continue;
    const Value& flag = entry["live"];
    tabs.push_back(tab);
    until.push_back(time.asDouble());
    // live accepts a bool as given and treats a nonzero number as true. A missing value or any
    // other type means false.
    live.push_back(flag.isBool() ? flag.asBool() : flag.isNumber() && flag.asDouble() != 0);
    ids.push_back(id.asString());
  }
  std::set<size_t> marked;
  long kept = 0;
  // Without a shared engine, kept stays 0 and nothing is marked.
  if (auto engine = engine::ZozuvIzirEngine::sharedEngine()) kept = engine->holdTabsForCli(tabs, until, live, marked);
  Value::Array markedIds;
  // marked holds indexes into the vectors passed above. They are mapped back to tab ids, and any
  // index past the end is dropped.
  for (size_t i : marked)
    if (i < ids.size()) markedIds.push_back(ids[i]);
  return Value::Object{{"kept", kept}, {"marked", std::move(markedIds)}};
}

void VeltoHost::cliTabTargets(const std::vector<std::string>& appTabIds, RecordCompletion completion) {
  if (!targets()) targets() = std::make_unique<Targets>();
  // The result is shared by every callback, so the completion sees every record whatever order the
  // replies arrive in.
  auto result = std::make_shared<Value::Object>();
  auto record = [result](const std::string& id, const std::optional<std::string>& target) {
    auto& tables = *targets();
    // The generation grows only when a target is present and differs from the last one. A reply
    // with no target changes nothing. For example, T1, T1, none, T2 gives 1, 1, 1, 2.
    if (target && tables.last[id] != *target) {
      tables.last[id] = *target;
      ++tables.generations[id];
    }
    auto generation = tables.generations.find(id);
    result->set(id, Value::object({{"targetId", target ? Value(*target) : Value()},
                                   {"pageGeneration", generation == tables.generations.end() ? 0 : generation->second}}));
  };
  dispatch::Group group;
  for (const auto& id : appTabIds) {
    auto tab = TabWithAppTabId(id);
    auto view = tab ? VeltoTabRegistry::viewForTab(tab) : nullptr;
    // Gone tabs, and tabs still waiting for their first document, are recorded with no target and
    // no DevTools call.
    if (!tab || tab->closed() || tab->discarded() || (view && view->awaitsFirstDocument())) {
      record(id, std::nullopt);
      continue;
    }
    group.enter();
    tab->devToolsCall("Target.getTargetInfo", Value::object(), std::chrono::seconds(1),
                      [record, id, group](std::optional<Value> reply, std::optional<std::string>) mutable {
                        // A missing, non-object or malformed reply, including a timeout after one
                        // second, records no target.
                        const Value& info = reply && reply->isObject() ? (*reply)["targetInfo"] : Value::null();
                        const Value& target = info.isObject() ? info["targetId"] : Value::null();
                        record(id, target.isString() ? std::optional<std::string>(target.asString()) : std::nullopt);
                        group.leave();
                      });
  }
  // Runs once every entered call has left. Even with no ids at all, the test sees the completion
  // only after the main queue runs, not before this call returns.
  group.notify(dispatch::Queue::main(), [result, completion] { completion(*result); });
}
