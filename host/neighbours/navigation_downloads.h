// What releasing a private profile needs of the navigation downloads: forgetting those of the
// private session. Until navigation downloads are remembered there is nothing to forget.
#pragma once

#include <string>

namespace velto_host {

void ForgetPrivateNavigationDownloads(const std::string& privateName);

}  // namespace velto_host
