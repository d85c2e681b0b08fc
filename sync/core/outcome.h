// The value of a sync core operation or its typed error (a `SyncError`, a `PhraseError`, a
// `Failure`), for code that must tell the caller exactly which case failed.
#pragma once

#include "base/result.h"

namespace velto_sync_core {

template <typename T, typename E>
using Outcome = velto::Outcome<T, E>;

}  // namespace velto_sync_core
