/*
 * Both content-blocker hooks are empty: nothing is loaded or prepared.
 */
#include "host/neighbours/content_blocker.h"

namespace velto_host {

void LoadContentBlocker(const std::string&) {}

void PrepareContentBlocker() {}

}  // namespace velto_host
