/*
 * Wraps each core call. data() runs the body with an empty output record and returns the filled
 * record as CoreBytes on success. Otherwise it frees the record and throws Refused, carrying the
 * status and any JSON object detail. mapped() turns Refused into a SyncKeysError, and string()
 * also checks that the output is UTF-8. Copies of a CoreBytes share one Owner, which frees the
 * record when the last copy goes.
 */
#include "sync/core_call.h"

#include <cstring>

#include "base/json.h"
#include "base/utf8.h"
#include "sync/text.h"

namespace sync_app {

struct CoreBytes::Owner {
  velto_buf buffer{nullptr, 0};
  ~Owner() { velto_buf_free(&buffer); }
};

// The record is taken over as it is, and its bytes are not copied.
CoreBytes::CoreBytes(velto_buf buffer) : owner_(std::make_shared<Owner>()) { owner_->buffer = buffer; }

const uint8_t* CoreBytes::data() const {
  static const uint8_t kEmpty = 0;
  // An empty or absent record points to a static zero byte, so a span built from it never holds a
  // null pointer.
  return owner_ && owner_->buffer.ptr ? owner_->buffer.ptr : &kEmpty;
}

size_t CoreBytes::size() const { return owner_ && owner_->buffer.ptr ? owner_->buffer.len : 0; }

const char* failureName(SyncKeysFailure failure) {
  switch (failure) {
    case SyncKeysFailure::format: return "format";
    case SyncKeysFailure::authentication: return "authentication";
    case SyncKeysFailure::random: return "random";
  }
  // This is reached only for a value outside the enumeration, which falls back to format.
  return "format";
}

const char* SyncKeysError::what() const noexcept {
  switch (failure_) {
    case SyncKeysFailure::format: return "The sync data isn't in the expected format.";
    case SyncKeysFailure::authentication: return "The sync data didn't match this sync key.";
    case SyncKeysFailure::random: return "The system couldn't make random bytes.";
  }
  return "The sync data isn't in the expected format.";
}

namespace CoreCall {

SyncKeysFailure failureOf(velto_status status) {
  if (status == VELTO_AUTHENTICATION) return SyncKeysFailure::authentication;
  if (status == VELTO_RANDOM_FAILURE) return SyncKeysFailure::random;
  return SyncKeysFailure::format;
}

CoreBytes data(const Body& body) {
  velto_buf out{nullptr, 0};
  velto_status status = body(&out);
  if (status == VELTO_OK) return CoreBytes(out);
  Refused refused;
  refused.status = status;
  // Detail that isn't a JSON object is dropped, and refused.detail stays empty.
  if (out.ptr && out.len) {
    std::string detail(reinterpret_cast<const char*>(out.ptr), out.len);
    auto parsed = velto::parseJSON(detail);
    if (parsed.ok() && parsed->isObject()) refused.detail = parsed->asObject();
  }
  // The record is freed before the throw, so a refusal never keeps the core's memory.
  velto_buf_free(&out);
  throw refused;
}

CoreBytes mapped(const Body& body) {
  try {
    return data(body);
  } catch (const Refused& refused) {
    throw SyncKeysError(failureOf(refused.status));
  }
}

std::string string(const Body& body) {
  CoreBytes bytes = mapped(body);
  std::string text(bytes.view());
  // The CoreBytes is released when the function returns, and output that isn't valid UTF-8 is
  // reported as format.
  if (!velto::utf8::isValid(text)) throw SyncKeysError(SyncKeysFailure::format);
  return text;
}

}  // namespace CoreCall

}  // namespace sync_app
