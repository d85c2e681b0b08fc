// Test hooks of the document store: waits for its queue, then forgets staged writes and opens a
// closed store again, so one test's state never reaches the next.
#pragma once

namespace services::testing {
void resetDocumentStore();
}
