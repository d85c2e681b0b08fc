// Test hooks of the shell bridge: back to an empty sink table, inbox and lifetime registry, and a
// look at what the bus and the inbox hold.
#pragma once

#include <vector>

#include "shell/open_url_inbox.h"
#include "shell/shell_events.h"

namespace shell::testing {

void reset();
// Whether the table lists a sink for the channel, live or stale.
bool listsChannel(ShellEvents::Channel channel);
std::vector<OpenURLInbox::Batch> keptBatches();

}  // namespace shell::testing
