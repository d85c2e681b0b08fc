/*
 * Resets the activity table to empty, dropping every held activity.
 */
#include "platform/handoff/user_activity.h"
#include "platform/handoff/user_activity_table.h"

namespace handoff::testing {

void reset() { detail::table() = detail::Table(); }

}  // namespace handoff::testing
