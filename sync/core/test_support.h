// Test helpers for calling the C interface: one call into a fresh output record, its status and
// output copied out, and the record freed again; and a key handle that frees itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sync/core/velto_core.h"

namespace velto_core_test {

struct Reply {
  velto_status status;
  std::string output;
  bool empty;  // the output record was left with a null pointer and a zero length
};

template <typename Free, typename Function, typename... Args>
Reply callWith(Free free, Function function, Args... args) {
  velto_buf buffer{nullptr, 0};
  velto_status status = function(args..., &buffer);
  Reply reply{status, std::string(reinterpret_cast<const char*>(buffer.ptr), buffer.len),
              buffer.ptr == nullptr && buffer.len == 0};
  free(&buffer);
  return reply;
}

inline std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// A key handle made through the C interface, freed at the end of the test.
class TestKeys {
 public:
  explicit TestKeys(uint8_t fill) : entropy_(32, fill) { velto_sync_keys_new(entropy_.data(), 32, &keys_); }
  ~TestKeys() { velto_sync_keys_free(keys_); }
  TestKeys(const TestKeys&) = delete;
  TestKeys& operator=(const TestKeys&) = delete;
  const velto_sync_keys* get() const { return keys_; }
  const std::vector<uint8_t>& entropy() const { return entropy_; }

 private:
  std::vector<uint8_t> entropy_;
  velto_sync_keys* keys_ = nullptr;
};

}  // namespace velto_core_test
