// The arguments a page engine module call receives from the UI: any text is parsed as the
// argument object and every key is read as every kind; nothing may crash, and a read either
// answers or refuses with BadCallArgs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pages/call_args.h"

namespace {

template <typename T>
void readAll(const pages::CallArgs& args) {
  for (const auto& [key, value] : args.values()) {
    try {
      (void)args.optional<T>(key);
      (void)args.required<T>(key);
    } catch (const pages::BadCallArgs&) {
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
