// The exported C functions. Each checks its output record first (null: 1 with nothing written;
// not empty: 7, left as it was), then its arguments in order, where the first failing check
// decides, then runs the operation and hands over its result or the failure's detail.
#include <cstring>
#include <string>
#include <utility>

#include "sync/core/boundary.h"
#include "sync/core/listing.h"
#include "sync/core/phrase.h"
#include "sync/core/sync_keys.h"
#include "sync/core/velto_core.h"

// The opaque handle callers hold: made with new from 32 entropy bytes by velto_sync_keys_new and
// destroyed with delete by velto_sync_keys_free; every keyed export reaches the key set through
// it.
struct velto_sync_keys {
  explicit velto_sync_keys(std::span<const uint8_t, 32> entropy) : keys(entropy) {}
  velto_sync_core::StandardSyncKeys keys;
};

namespace velto_core {
namespace {

using velto_sync_core::kEntropySize;

// Argument limits, in bytes; a length equal to its limit is accepted.
constexpr size_t k4KiB = 4096;
// Scope names and file ids take up to 64 KiB, listing requests 16 MiB; phrases are held to 4 KiB.
constexpr size_t k64KiB = 65536;
constexpr size_t k16MiB = 16777216;
constexpr size_t k1GiB = 1073741824;
// Opening accepts 4096 bytes more than the 1 GiB sealing limit on a datum.
constexpr size_t k1GiBAnd4KiB = k1GiB + 4096;
// One and a half times 1073741824: the limit on a sealed password text, against 1 GiB for the
// plain password.
constexpr size_t k1AndAHalfGiB = 1610612736;

// 1 for a null output, 7 for one that isn't empty; 0 when the call may go on.
velto_status check_output(const velto_buf* output) {
  if (output == nullptr) return VELTO_BAD_ARGUMENT;
  // Both fields must be zero, so a stale length alone, as in {nullptr, 3}, also blocks the call
  // and the record is never overwritten.
  if (output->ptr != nullptr || output->len != 0) return VELTO_OUTPUT_NOT_EMPTY;
  return VELTO_OK;
}

// A null pointer or any length but 32 gives 1 with code argument; the fixed-extent span carries
// the size in its type.
Outcome<std::span<const uint8_t, kEntropySize>, Failure> entropy(const uint8_t* pointer, size_t length) {
  if (pointer == nullptr || length != kEntropySize) return Failure(VELTO_BAD_ARGUMENT, "argument");
  return std::span<const uint8_t, kEntropySize>(pointer, kEntropySize);
}

// A null key handle reports the same detail as any other bad argument.
Failure null_handle() { return Failure(VELTO_BAD_ARGUMENT, "argument"); }

}  // namespace
}  // namespace velto_core

using namespace velto_core;

// Each check returns from the calling function at the first failure.
#define VELTO_CHECK_OUTPUT(output)                                 \
  do {                                                             \
    if (velto_status s = check_output(output); s != 0) return s;   \
  } while (false)
// Takes a checked argument, or writes the failure's detail and returns its status.
#define VELTO_TAKE(name, expression)                                \
  auto name##_checked = (expression);                               \
  if (!name##_checked) return fail(output, name##_checked.error()); \
  auto name = *name##_checked

extern "C" {

VELTO_EXPORT uint32_t velto_abi_version(void) noexcept { return 1; }

// Both names resolve to one symbol, so they always report the same version.
VELTO_EXPORT uint32_t velto_import_abi_version(void) noexcept __attribute__((alias("velto_abi_version")));

// Zeroes the result before freeing it; give hands out only exact-size blocks, so len covers the
// whole block. The record is reset to null and zero either way, which makes a second free harmless
// and leaves the record ready as the next call's output.
VELTO_EXPORT void velto_buf_free(velto_buf* buffer) noexcept {
  if (buffer == nullptr) return;
  if (buffer->ptr != nullptr && buffer->len != 0) {
    explicit_bzero(buffer->ptr, buffer->len);
    free(buffer->ptr);
  }
  buffer->ptr = nullptr;
  buffer->len = 0;
}

VELTO_EXPORT velto_status velto_phrase_generate_entropy(velto_buf* output) noexcept {
  VELTO_CHECK_OUTPUT(output);
  auto generated = velto_sync_core::generate_entropy();
  // Failure::from turns the generator's error into a status and detail; a failing random source
  // gives code random.
  if (!generated) return fail(output, Failure::from(generated.error()));
  return give(output, std::move(*generated));
}

VELTO_EXPORT velto_status velto_phrase_from_entropy(const uint8_t* entropy_pointer, size_t entropy_len,
                                                    velto_buf* output) noexcept {
  VELTO_CHECK_OUTPUT(output);
  // A 31-byte entropy is rejected here, before any phrase is made.
  VELTO_TAKE(bits, entropy(entropy_pointer, entropy_len));
  return give(output, velto_sync_core::phrase_from_entropy(bits));
}

VELTO_EXPORT velto_status velto_phrase_to_entropy(const char* phrase, size_t phrase_len, velto_buf* output) noexcept {
  VELTO_CHECK_OUTPUT(output);
  // A phrase over 4096 bytes gives 2 before any word is read; bad UTF-8 gives 1.
  VELTO_TAKE(typed, text(phrase, phrase_len, k4KiB));
  auto read = velto_sync_core::phrase_to_entropy(typed);
  if (!read) return fail(output, Failure::from(read.error()));
  return give(output, std::move(*read));
}

VELTO_EXPORT velto_status velto_sync_keys_new(const uint8_t* entropy_pointer, size_t entropy_len,
                                              velto_sync_keys** keys) noexcept {
  // There is no velto_buf here, so failures come back as bare statuses with no detail, in the
  // order null variable, occupied variable, then entropy.
  if (keys == nullptr) return VELTO_BAD_ARGUMENT;
  if (*keys != nullptr) return VELTO_OUTPUT_NOT_EMPTY;
  if (entropy_pointer == nullptr || entropy_len != kEntropySize) return VELTO_BAD_ARGUMENT;
  *keys = new velto_sync_keys(std::span<const uint8_t, kEntropySize>(entropy_pointer, kEntropySize));
  return VELTO_OK;
}

// delete on null does nothing, so a handle that was never made may be freed.
VELTO_EXPORT void velto_sync_keys_free(velto_sync_keys* keys) noexcept { delete keys; }

VELTO_EXPORT velto_status velto_sync_chain_tag(const velto_sync_keys* keys, velto_buf* output) noexcept {
  VELTO_CHECK_OUTPUT(output);
  if (keys == nullptr) return fail(output, null_handle());
  // owned copies the tag into a Wiping buffer, the only form give accepts.
  return give(output, owned(keys->keys.chain_tag()));
}

VELTO_EXPORT velto_status velto_sync_scope_tag(const velto_sync_keys* keys, const char* name, size_t name_len,
                                               velto_buf* output) noexcept {
  VELTO_CHECK_OUTPUT(output);
  if (keys == nullptr) return fail(output, null_handle());
  // Scope names are UTF-8 of at most 64 KiB; an empty name passes as an empty view.
  VELTO_TAKE(scope, text(name, name_len, k64KiB));
  return give(output, owned(keys->keys.scope_tag(scope)));
}

VELTO_EXPORT velto_status velto_sync_new_file_id(velto_buf* output) noexcept {
  VELTO_CHECK_OUTPUT(output);
  auto id = velto_sync_core::new_file_id();
  if (!id) return fail(output, Failure::from(id.error()));
  return give(output, owned(std::move(*id)));
}

VELTO_EXPORT velto_status velto_sync_seal(const velto_sync_keys* keys, const uint8_t* data, size_t data_len,
                                          const char* scope_tag, size_t scope_tag_len, const char* file_id,
                                          size_t file_id_len, velto_buf* output) noexcept {
  VELTO_CHECK_OUTPUT(output);
  if (keys == nullptr) return fail(output, null_handle());
  // The first failing check decides: a datum over 1 GiB reports tooLarge even when the scope isn't
  // UTF-8.
  VELTO_TAKE(datum, bytes(data, data_len, k1GiB));
  VELTO_TAKE(scope, text(scope_tag, scope_tag_len, k64KiB));
  VELTO_TAKE(id, text(file_id, file_id_len, k64KiB));
  auto record = keys->keys.seal(datum, scope, id);
  // A failing random source gives code random here, as the core tests check.
  if (!record) return fail(output, Failure::from(record.error()));
  return give(output, std::move(*record));
}

VELTO_EXPORT velto_status velto_sync_open(const velto_sync_keys* keys, const uint8_t* record, size_t record_len,
                                          const char* scope_tag, size_t scope_tag_len, const char* file_id,
                                          size_t file_id_len, velto_buf* output) noexcept {
  VELTO_CHECK_OUTPUT(output);
  if (keys == nullptr) return fail(output, null_handle());
  // A record cut short fails with format; a wrong scope, id or key fails with authentication.
  VELTO_TAKE(sealed, bytes(record, record_len, k1GiBAnd4KiB));
  VELTO_TAKE(scope, text(scope_tag, scope_tag_len, k64KiB));
  VELTO_TAKE(id, text(file_id, file_id_len, k64KiB));
  auto datum = keys->keys.open(sealed, scope, id);
  if (!datum) return fail(output, Failure::from(datum.error()));
  return give(output, std::move(*datum));
}

VELTO_EXPORT velto_status velto_sync_seal_password(const velto_sync_keys* keys, const char* password,
                                                   size_t password_len, const char* origin, size_t origin_len,
                                                   const char* user_name, size_t user_name_len,
                                                   velto_buf* output) noexcept {
  VELTO_CHECK_OUTPUT(output);
  if (keys == nullptr) return fail(output, null_handle());
  // Password, origin and user name each take up to 1 GiB of UTF-8, checked in that order.
  VELTO_TAKE(plain, text(password, password_len, k1GiB));
  VELTO_TAKE(site, text(origin, origin_len, k1GiB));
  VELTO_TAKE(user, text(user_name, user_name_len, k1GiB));
  auto sealed = keys->keys.seal_password(plain, site, user);
  if (!sealed) return fail(output, Failure::from(sealed.error()));
  return give(output, owned(std::move(*sealed)));
}

VELTO_EXPORT velto_status velto_sync_open_password(const velto_sync_keys* keys, const char* sealed,
                                                   size_t sealed_len, const char* origin, size_t origin_len,
                                                   const char* user_name, size_t user_name_len,
                                                   velto_buf* output) noexcept {
  VELTO_CHECK_OUTPUT(output);
  if (keys == nullptr) return fail(output, null_handle());
  // The sealed password is text, checked as UTF-8 like the other two.
  VELTO_TAKE(sealed_text, text(sealed, sealed_len, k1AndAHalfGiB));
  VELTO_TAKE(site, text(origin, origin_len, k1GiB));
  VELTO_TAKE(user, text(user_name, user_name_len, k1GiB));
  auto password = keys->keys.open_password(sealed_text, site, user);
  if (!password) return fail(output, Failure::from(password.error()));
  return give(output, std::move(*password));
}

VELTO_EXPORT velto_status velto_vault_list(const uint8_t* request, size_t request_len, velto_buf* output) noexcept {
  VELTO_CHECK_OUTPUT(output);
  // The request is taken as bytes, not text; parse does its own reading, and any request it
  // rejects, such as [1], gives 1 with code json.
  VELTO_TAKE(json, bytes(request, request_len, k16MiB));
  std::optional<ListingRequest> parsed = ListingRequest::parse(json);
  if (!parsed) return fail(output, Failure(VELTO_BAD_ARGUMENT, "json"));
  // Listing needs no key handle; the reply's JSON is copied into a Wiping buffer like every other
  // result.
  return give(output, owned(ListingReply::list(*parsed).json()));
}

}  // extern "C"
