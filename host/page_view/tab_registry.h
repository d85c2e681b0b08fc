// Which page view hosts each engine tab, the tabs the engine opened on its own waiting for a view
// to adopt them under an adopt id, the browser ids that number every tab for the UI, and the
// events about a tab that wait until a view with an app tab id hosts it. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/value.h"
#include "platform/engine/tab.h"

class VeltoWebView;

class VeltoTabRegistry {
 public:
  // The view hosting the tab (held weakly); a null view removes the entry.
  static void setView(const std::shared_ptr<VeltoWebView>& view, const engine::TabRef& tab);
  static std::shared_ptr<VeltoWebView> viewForTab(const engine::TabRef& tab);
  // Every live page view with its tab.
  static std::vector<std::pair<engine::TabRef, std::shared_ptr<VeltoWebView>>> views();

  // Offers a tab under "<prefix>:<browser id>" and answers that adopt id. An offer nobody takes
  // within 30 seconds ends, and the tab is closed unless a view hosts it by then.
  static std::string offerTab(const engine::TabRef& tab, const std::string& prefix = "zozuvizir");
  // The offered tab without taking it, or null.
  static engine::TabRef offeredTab(const std::string& adoptId);
  // The offered tab, handed over once; null when none is offered under the id.
  static engine::TabRef takeOffered(const std::string& adoptId);

  // Tabs whose first showing in a view should take keyboard focus.
  static void expectFirstShowFocus(bool expect, const engine::TabRef& tab);
  static bool takeFirstShowFocusOfTab(const engine::TabRef& tab);

  // Forgets the tab's view, its first-show mark and its offers.
  static void forget(const engine::TabRef& tab);

  // Forgets every table but the browser ids (between tests).
  static void resetForTesting();
};

namespace velto_host {

// The tab's browser id, given on first request (1, 2, ...) and kept for the tab's life, whatever
// view or window it moves to.
int32_t BrowserId(const engine::TabRef& tab);
// The live tab with that browser id, or null.
engine::TabRef TabWithBrowserId(int32_t browserId);
// The transfer key of the view that hosts the tab; none for a null tab, a tab no view hosts or an
// empty key.
std::optional<std::string> AppTabIdOf(const engine::TabRef& tab);
// AppTabIdOf as the "tabId" value of events: the null value when there is none.
velto::Value AppTabIdValue(const engine::TabRef& tab);
// The tab hosted by the live view with this transfer key, or null (also for the empty key).
engine::TabRef TabWithAppTabId(const std::string& appTabId);
// Keeps (name, payload) for the tab until a view with an app tab id hosts it.
void HoldUntilHosted(const engine::TabRef& tab, const std::string& name, const velto::Value& payload);
// Drops every held event with this name whose payload "id" equals `id`.
void DropHeldEvent(const std::string& name, const std::string& id);
// Once the tab has an app tab id, sends its held events in order, each with that "tabId", and
// forgets them. Called when a view attaches the tab.
void ReleaseHeldEvents(const engine::TabRef& tab);
// The held events of a tab, oldest first, each {"name", "payload"} (for tests).
velto::Value::Array HeldEvents(const engine::TabRef& tab);

}  // namespace velto_host
