// The one error of the key-set operations: a record or sealed password that isn't well formed
// (or a length that doesn't fit), one that fails authentication, or a random source that failed.
#pragma once

namespace velto_sync_core {

enum class SyncError { Format, Authentication, Random };

}  // namespace velto_sync_core
