// The after-update quit-stops file as the program reads it back: any text gives a consent and
// two counts that are never negative, and what it records from them reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "plugins/programs/program_links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto [consent, counts] = plugins::PluginProgramLinks::parseQuitStops(text);
  FUZZ_CHECK(counts.exitedOnTerm >= 0 && counts.killed >= 0);
  if (consent.empty()) return 0;
  velto::Value::Object file;
  file.set("consent", velto::Value(consent));
  file.set("exitedOnTerm", velto::Value(counts.exitedOnTerm));
  file.set("killed", velto::Value(counts.killed));
  auto again = plugins::PluginProgramLinks::parseQuitStops(velto::JSONText(velto::Value(std::move(file))));
  FUZZ_CHECK(again.first == consent);
  FUZZ_CHECK(again.second == counts);
  return 0;
}
