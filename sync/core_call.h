// The one way the app calls the native sync core: runs a velto_* call, turns its status and
// output record into bytes, text or an error, and always hands the core's memory back to
// velto_buf_free (which zeroes it). Plain results are taken over without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/value.h"
#include "sync/core/velto_core.h"

namespace sync_app {

// Bytes owned by the core: released through velto_buf_free, which zeroes them first.
class CoreBytes {
 public:
  CoreBytes() = default;
  explicit CoreBytes(velto_buf buffer);
  const uint8_t* data() const;
  size_t size() const;
  bool empty() const { return size() == 0; }
  std::span<const uint8_t> span() const { return {data(), size()}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data()), size()}; }

 private:
  struct Owner;
  std::shared_ptr<Owner> owner_;
};

// The one error every key operation throws.
enum class SyncKeysFailure { format, authentication, random };
const char* failureName(SyncKeysFailure failure);

class SyncKeysError : public std::exception {
 public:
  explicit SyncKeysError(SyncKeysFailure failure) : failure_(failure) {}
  SyncKeysFailure failure() const { return failure_; }
  const char* what() const noexcept override;

 private:
  SyncKeysFailure failure_;
};

namespace CoreCall {

// A refusal of the core: its status and its detail when that was a JSON object (else empty).
struct Refused : std::exception {
  velto_status status = 0;
  velto::Value::Object detail;
  const char* what() const noexcept override { return "the sync core refused the call"; }
};

using Body = std::function<velto_status(velto_buf*)>;

// Runs the body with an empty output record. Throws Refused.
CoreBytes data(const Body& body);
// The same, with the refusal mapped: 4 authentication, 6 random, anything else format.
CoreBytes mapped(const Body& body);
// The same as text; output that isn't valid UTF-8 throws format.
std::string string(const Body& body);

// The status of a refusal as a failure.
SyncKeysFailure failureOf(velto_status status);

// The bytes of a text or buffer as the core takes them: never a null pointer, even when empty.
inline const uint8_t* pointer(std::string_view s) {
  static const uint8_t kEmpty = 0;
  return s.empty() ? &kEmpty : reinterpret_cast<const uint8_t*>(s.data());
}
inline const char* chars(std::string_view s) { return s.empty() ? "" : s.data(); }

}  // namespace CoreCall

}  // namespace sync_app
