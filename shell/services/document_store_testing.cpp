/*
 * Drains the queue first, then clears staged writes and reopens the store under its lock.
 */
#include "shell/services/document_store_testing.h"

#include "shell/services/document_store_internal.h"

namespace services::testing {

void resetDocumentStore() {
  DocumentState& s = documentState();
  s.queue.sync([] {});
  std::lock_guard guard(s.lock);
  s.staged.clear();
  s.closed = false;
}

}  // namespace services::testing
