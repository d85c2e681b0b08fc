// What the profile loads need of the content blocker: loading it into a regular profile that has
// just loaded. Until the content blocker exists nothing is loaded.
#pragma once

#include <string>

namespace velto_host {

void LoadContentBlocker(const std::string& profileName);

}  // namespace velto_host
