/*
 * Test hooks over the bridge's internal state: reset empties the sinks, the pending batches and
 * the lifetimes, and the other two only read them.
 */
#include "shell/shell_testing.h"

#include "shell/shell_internal.h"

namespace shell::testing {

void reset() {
  internal::clearSinks();
  internal::pendingBatches().clear();
  internal::clearLifetimes();
}

bool listsChannel(ShellEvents::Channel channel) { return internal::hasSink(channel); }

std::vector<OpenURLInbox::Batch> keptBatches() { return internal::pendingBatches(); }

}  // namespace shell::testing
