#include "host/neighbours/content_blocker.h"

namespace velto_host {

void LoadContentBlocker(const std::string&) {}

}  // namespace velto_host
