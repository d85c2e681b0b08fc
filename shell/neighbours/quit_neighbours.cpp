/*
 * Updater stubs: it never started, and dropping a staged update only queues the continuation on
 * the main queue.
 */
#include "shell/neighbours/quit_neighbours.h"

#include "platform/foundation/dispatch.h"

namespace AppUpdater {
bool started() { return false; }
void dropOffChannelStagedUpdateBeforeQuit(std::function<void()> then) {
  if (then) dispatch::Queue::main().async(std::move(then));
}
}  // namespace AppUpdater

