/*
 * Keeps a process-wide table of screen-sharing requests, each holding a weak tab pointer and a
 * decision callback. hold sweeps out requests of closed or gone tabs, enforces the per-tab limit
 * and files the new request under a fresh id. answer and denyAll remove requests from the table
 * before running their callbacks.
 */
#include "webkit/webkit_display_capture.h"

#include "base/uuid.h"
#include "webkit/webkit_tab.h"

namespace {

// The callback is moved out and cleared before it runs, so a second or re-entrant call finds
// nothing to call.
void decideOnce(WebKitDisplayCapture::Request& request, int decision) {
  auto decide = std::move(request.decide);
  request.decide = nullptr;
  if (decide) decide(decision);
}

}  // namespace

std::map<std::string, WebKitDisplayCapture::Request>& WebKitDisplayCapture::pending() {
  static std::map<std::string, Request> table;
  return table;
}

std::optional<std::string> WebKitDisplayCapture::hold(const std::shared_ptr<WebKitTab>& tab, Decide decide) {
  auto& table = pending();
  std::vector<Request> gone;
  // Requests whose tab is gone or closed are first erased and then denied, so their callbacks run
  // only after the table no longer holds them.
  for (auto it = table.begin(); it != table.end();) {
    auto owner = it->second.tab.lock();
    if (owner && !owner->closed) {
      ++it;
      continue;
    }
    gone.push_back(std::move(it->second));
    it = table.erase(it);
  }
  for (auto& request : gone) decideOnce(request, 0);
  int waiting = 0;
  for (const auto& [id, request] : table)
    if (request.tab.lock() == tab) ++waiting;
  // Counts only this tab's live requests; with 16 waiting, the seventeenth is refused and its
  // callback is never called.
  if (waiting >= kPendingPerTab) return std::nullopt;
  std::string id = "wk-display-" + velto::uuid::forName();
  table[id] = Request{tab, std::move(decide)};
  return id;
}

void WebKitDisplayCapture::answer(const std::string& id, const std::optional<std::string>& sourceId) {
  auto& table = pending();
  auto found = table.find(id);
  // An unknown id or one already answered is ignored, so each request is decided once.
  if (found == table.end()) return;
  Request request = std::move(found->second);
  table.erase(found);
  int decision = 0;
  // Only the source's prefix matters: "screen:0" gives 1, "window:42" gives 2, and anything else,
  // including empty or none, gives 0.
  if (sourceId && sourceId->starts_with("screen:")) decision = 1;
  else if (sourceId && sourceId->starts_with("window:")) decision = 2;
  if (decision) WebKitTab::counted("screenShareAllowed");
  decideOnce(request, decision);
}

void WebKitDisplayCapture::denyAll(const WebKitTab& tab) {
  auto& table = pending();
  std::vector<Request> denied;
  for (auto it = table.begin(); it != table.end();) {
    auto owner = it->second.tab.lock();
    // Keeps the requests of other live tabs; requests whose tab expired are denied along with this
    // tab's.
    if (owner.get() != &tab && owner) {
      ++it;
      continue;
    }
    // This tab's, or one whose tab is gone.
    denied.push_back(std::move(it->second));
    it = table.erase(it);
  }
  for (auto& request : denied) decideOnce(request, 0);
}
