#include "host/neighbours/tab_lookup.h"

namespace velto_host {

engine::TabRef TabWithAppTabId(const std::string&) { return nullptr; }

}  // namespace velto_host
