/*
 * Finds an engine tab by a linear search over the registered views, comparing each view's transfer
 * key with the id.
 */
#include "host/neighbours/tab_lookup.h"

#include "host/neighbours/tab_registry.h"

namespace velto_host {

engine::TabRef TabWithAppTabId(const std::string& appTabId) {
  // An empty id returns null at once, so a view with an empty key is never matched.
  if (appTabId.empty()) return nullptr;
  for (const auto& [tab, view] : VeltoTabRegistry::views())
    if (view->transferKey() == appTabId) return tab;
  return nullptr;
}

}  // namespace velto_host
