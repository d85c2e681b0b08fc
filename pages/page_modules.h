// The eighteen page engine modules by domain, each only its call table: whether it sends its
// domain's events, and its handlers (each module's calls live in its own <domain>_module.cpp).
// A call a table doesn't hold answers "ERR_UNKNOWN_CALL".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pages/call_table.h"
#include "platform/modules/module.h"

namespace pages {

struct PageModule {
  std::string className;  // "HistoryModule"
  std::string domain;     // "history"
  bool hasEvents = false;
};

// All eighteen, in the order of the program's module list.
const std::vector<PageModule>& pageModules();
// The table of a domain, built once per process (test-only calls dropped outside test instances).
std::shared_ptr<const CallTable> tableOf(const std::string& domain);
// Makes the module of a domain; none for a domain that isn't one of the eighteen.
std::function<std::shared_ptr<modules::Module>()> moduleMaker(const std::string& domain);

}  // namespace pages
