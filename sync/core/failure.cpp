/*
 * Turns the sync core's typed errors into a Failure: a status plus a JSON detail whose "code"
 * names the case, with a second numeric member where the phrase error carries a number.
 */
#include "sync/core/failure.h"

#include <string>

namespace velto_core {

using velto_sync_core::PhraseError;
using velto_sync_core::SyncError;

Failure::Failure(velto_status status, std::string_view code)
    : status(status), detail(velto::Value::Object{{"code", velto::Value(code)}}) {}

Failure::Failure(velto_status status, std::string_view code, std::string_view member, int64_t number)
    : status(status),
      detail(velto::Value::Object{{"code", velto::Value(code)}, {std::string(member), velto::Value(number)}}) {}

// Random, and any value outside the named cases, falls out of the switch to the random failure
// below.
Failure Failure::from(SyncError error) {
  switch (error) {
    case SyncError::Format:
      return Failure(VELTO_FORMAT, "format");
    case SyncError::Authentication:
      return Failure(VELTO_AUTHENTICATION, "authentication");
    case SyncError::Random:
      break;
  }
  return Failure(VELTO_RANDOM_FAILURE, "random");
}

// Checksum, and any unnamed value, ends at the bare "checksum" detail.
Failure Failure::from(const PhraseError& error) {
  switch (error.kind) {
    case PhraseError::Case::WordCount:
      return Failure(VELTO_PHRASE_ERROR, "wordCount", "count", static_cast<int64_t>(error.count));
    case PhraseError::Case::UnknownWord:
      return Failure(VELTO_PHRASE_ERROR, "unknownWord", "index", static_cast<int64_t>(error.index));
    case PhraseError::Case::Checksum:
      break;
  }
  return Failure(VELTO_PHRASE_ERROR, "checksum");
}

}  // namespace velto_core
