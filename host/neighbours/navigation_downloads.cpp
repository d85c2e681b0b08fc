/*
 * Forgetting a private session's navigation downloads returns at once and changes nothing.
 */
#include "host/neighbours/navigation_downloads.h"

namespace velto_host {

void ForgetPrivateNavigationDownloads(const std::string&) {}

}  // namespace velto_host
