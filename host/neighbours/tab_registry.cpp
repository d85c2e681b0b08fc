/*
 * Keeps a process-wide map from engine tabs to the page views that host them, with both sides held
 * weakly so the registry never keeps a tab or view alive. Lookup, registration and removal all go
 * through the one function-local map, and views() also prunes entries whose tab or view has
 * expired.
 */
#include "host/neighbours/tab_registry.h"

#include <map>

namespace {

std::map<std::weak_ptr<engine::ZozuvIzirTab>, std::weak_ptr<VeltoWebView>,
         std::owner_less<std::weak_ptr<engine::ZozuvIzirTab>>>&
registry() {
  // owner_less keys by ownership identity, so an entry can still be found and erased after its tab
  // expires; stale entries stay until unregisterTab or views() removes them.
  static std::map<std::weak_ptr<engine::ZozuvIzirTab>, std::weak_ptr<VeltoWebView>,
                  std::owner_less<std::weak_ptr<engine::ZozuvIzirTab>>>
      views;
  return views;
}

}  // namespace

std::shared_ptr<VeltoWebView> VeltoTabRegistry::viewForTab(const engine::TabRef& tab) {
  if (!tab) return nullptr;
  auto it = registry().find(tab);
  return it == registry().end() ? nullptr : it->second.lock();
}

void VeltoTabRegistry::registerView(const engine::TabRef& tab, const std::shared_ptr<VeltoWebView>& view) {
  if (tab) registry()[tab] = view;
}

void VeltoTabRegistry::unregisterTab(const engine::TabRef& tab) {
  if (tab) registry().erase(tab);
}

std::vector<std::pair<engine::TabRef, std::shared_ptr<VeltoWebView>>> VeltoTabRegistry::views() {
  std::vector<std::pair<engine::TabRef, std::shared_ptr<VeltoWebView>>> live;
  for (auto it = registry().begin(); it != registry().end();) {
    auto tab = it->first.lock();
    auto view = it->second.lock();
    if (!tab || !view) {
      it = registry().erase(it);
      continue;
    }
    live.emplace_back(tab, view);
    ++it;
  }
  return live;
}
