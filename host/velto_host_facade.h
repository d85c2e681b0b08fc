// The host facade's free functions beside `VeltoHost`: the profile tables' prompts and the
// state the facade keeps for the engine delegate. All main thread.
#pragma once

#include "host/velto_host.h"

namespace velto_host {

// Pending install prompts: request id → prompt record (the engine's dictionary with "tabId" and
// "profile"), in the order they arrived. The engine delegate adds to it.
velto::Value::Object& PendingInstallPrompts();
// Once per process: resend the reserved shortcuts whenever the keyboard layout changes; and now.
void WatchReservedShortcuts();

}  // namespace velto_host
