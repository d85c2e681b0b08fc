#include "host/neighbours/tab_registry.h"

std::shared_ptr<VeltoWebView> VeltoTabRegistry::viewForTab(const engine::TabRef&) { return nullptr; }
