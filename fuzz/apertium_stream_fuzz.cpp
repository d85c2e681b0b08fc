// Apertium's output reader: whatever the pipeline writes, it answers runs or none, and runs it
// accepts write back into a stream that reads as the same runs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/translation/apertium_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace translation_service;
  auto runs = fromStream(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!runs) return 0;
  for (size_t i = 0; i < runs->size(); ++i) {
    FUZZ_CHECK(!(*runs)[i].text.empty());
    if (i > 0) FUZZ_CHECK((*runs)[i].link != (*runs)[i - 1].link);
  }
  auto again = fromStream(toStream(*runs));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *runs);
  return 0;
}
