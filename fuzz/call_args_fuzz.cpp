// The arguments a page engine module call receives from the UI: any text is parsed as the
// argument object and every key is read as every kind: a read either answers or refuses with
// BadCallArgs, and the optional and required reads of a key agree.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "pages/call_args.h"

namespace {

// Every key read as T: optional and required agree (the same value, or both refuse), and
// only a value that is null leaves optional with none.
template <typename T>
void readAll(const pages::CallArgs& args) {
  for (const auto& [key, value] : args.values()) {
    std::optional<T> maybe;
    bool refused = false;
    try {
      maybe = args.optional<T>(key);
    } catch (const pages::BadCallArgs&) {
      refused = true;
    }
    FUZZ_CHECK(refused || maybe.has_value() != value.isNull());
    try {
      T read = args.required<T>(key);
      FUZZ_CHECK(!refused && maybe.has_value() && read == *maybe);
    } catch (const pages::BadCallArgs&) {
      FUZZ_CHECK(refused || !maybe.has_value());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string json(reinterpret_cast<const char*>(data), size);
  try {
    pages::CallArgs args("", json);
    readAll<std::string>(args);
    readAll<bool>(args);
    readAll<double>(args);
    readAll<int64_t>(args);
    readAll<velto::Value::Object>(args);
    readAll<std::vector<std::string>>(args);
    readAll<std::vector<velto::Value::Object>>(args);
  } catch (const pages::BadCallArgs&) {
  }
  return 0;
}
