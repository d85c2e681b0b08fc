/*
 * Turns raw pointer-and-length arguments into checked views and moves results into the caller's
 * velto_buf as one malloc'd block. Results travel as Wiping buffers: give hands a buffer's own
 * block over or copies it into an exact-size block, and fail serializes a failure's detail the
 * same way. Both expect an output record already found empty.
 */
#include "sync/core/boundary.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/json.h"
#include "base/secret_bytes.h"
#include "base/utf8.h"

namespace velto_core {

namespace {

// Called only with a non-empty size: give returns early on an empty result, and fail only copies
// non-empty JSON.
uint8_t* exact_block(const uint8_t* data, size_t size) {
  void* block = malloc(size);
  if (block == nullptr) abort();  // running out of memory ends the process
  std::memcpy(block, data, size);
  return static_cast<uint8_t*>(block);
}

}  // namespace

Outcome<std::string_view, Failure> text(const char* pointer, size_t length, size_t limit) {
  if (length > limit) return Failure(VELTO_TOO_LARGE, "tooLarge");
  if (length == 0) return std::string_view();
  if (pointer == nullptr) return Failure(VELTO_BAD_ARGUMENT, "argument");
  std::string_view value(pointer, length);
  if (!velto::utf8::isValid(value)) return Failure(VELTO_BAD_ARGUMENT, "utf8");
  return value;
}

Outcome<std::span<const uint8_t>, Failure> bytes(const uint8_t* pointer, size_t length, size_t limit) {
  if (length > limit) return Failure(VELTO_TOO_LARGE, "tooLarge");
  if (length == 0) return std::span<const uint8_t>();
  if (pointer == nullptr) return Failure(VELTO_BAD_ARGUMENT, "argument");
  return std::span<const uint8_t>(pointer, length);
}

velto_status give(velto_buf* output, Wiping result) {
  if (result.empty()) return VELTO_OK;
  size_t length = result.size();
  // velto_buf_free zeroes only len bytes, so a block with spare room goes out as an exact-size
  // copy instead, leaving no unzeroed tail in the caller's hands.
  if (result.capacity() == length) {
    output->ptr = result.release();
  } else {
    output->ptr = exact_block(result.data(), length);
    // `result` zeroes its whole block as it goes.
  }
  output->len = length;
  return VELTO_OK;
}

velto_status fail(velto_buf* output, const Failure& failure) {
  std::string json = velto::JSONText(failure.detail, {.sortedKeys = true});
  // A detail that serializes to nothing or to null leaves the output empty and returns the status
  // alone.
  if (json.empty() || json == "null") return failure.status;
  Wiping working = Wiping::with_capacity(128);
  working.append(json);
  velto::wipe(json.data(), json.size());
  output->ptr = exact_block(working.data(), working.size());
  output->len = working.size();
  return failure.status;
}

Wiping owned(std::string_view text) {
  return Wiping(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

Wiping owned(std::string&& text) {
  Wiping copy = owned(std::string_view(text));
  text.resize(text.capacity());
  velto::wipe(text.data(), text.size());
  return copy;
}

}  // namespace velto_core
