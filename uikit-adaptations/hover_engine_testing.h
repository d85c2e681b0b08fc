// For tests only: the hover engine's process-wide scroll and pointer memory back to a fresh
// process's, since each test switches the clock to its own virtual time.
#pragma once

namespace uikit::hover::testing {

void reset();

}  // namespace uikit::hover::testing
