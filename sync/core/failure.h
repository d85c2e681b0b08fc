// The failure of one call of the C interface: a status other than success and the JSON detail the
// caller gets in its output, such as {"code":"unknownWord","index":3}.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/value.h"
#include "sync/core/phrase.h"
#include "sync/core/sync_error.h"
#include "sync/core/velto_core.h"

namespace velto_core {

struct Failure {
  // A detail with the one member "code".
  Failure(velto_status status, std::string_view code);
  // A detail with "code" and one number, as the phrase errors carry.
  Failure(velto_status status, std::string_view code, std::string_view member, int64_t number);

  static Failure from(velto_sync_core::SyncError error);
  static Failure from(const velto_sync_core::PhraseError& error);

  velto_status status;
  velto::Value detail;
};

}  // namespace velto_core
