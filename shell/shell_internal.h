// State of the shell bridge that its test hooks reach; not for other code.
#pragma once

#include <vector>

#include "shell/open_url_inbox.h"
#include "shell/shell_events.h"

namespace shell::internal {

void clearSinks();
bool hasSink(ShellEvents::Channel channel);
std::vector<OpenURLInbox::Batch>& pendingBatches();
void clearLifetimes();

}  // namespace shell::internal
