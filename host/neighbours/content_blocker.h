// What the profile loads and the engine start need of the content blocker: loading it into a
// regular profile that has just loaded, and preparing the engine side before the engine starts.
// Until the content blocker exists nothing is loaded or prepared.
#pragma once

#include <string>

namespace velto_host {

void LoadContentBlocker(const std::string& profileName);
void PrepareContentBlocker();

}  // namespace velto_host
