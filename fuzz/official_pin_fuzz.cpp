// The official pin list from JSON text: what it accepts holds only pinned https addresses, digests
// and versions of the right form, unique names and reservations; its registry document reads back
// as a registry with the same claims.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "plugins/official/official_pin.h"
#include "plugins/store/program_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = velto::parseJSON(text);
  if (!parsed) return 0;
  auto pin = plugins::OfficialPin::parse(&*parsed);
  if (!pin) return 0;
  FUZZ_CHECK(pin->entries.size() <= 16);
  std::set<std::string> names, programs;
  for (const auto& e : pin->entries) {
    FUZZ_CHECK(plugins::isPluginName(e.name));
    FUZZ_CHECK(names.insert(e.name).second);
    FUZZ_CHECK(plugins::OfficialPin::isSHA(e.sha256));
    FUZZ_CHECK(plugins::OfficialPin::isVersion(e.version));
    FUZZ_CHECK(e.url.rfind("https://", 0) == 0);
    for (const auto& p : e.reservedPrograms) FUZZ_CHECK(programs.insert(p).second);
    for (const auto& d : e.trustedArtifacts) FUZZ_CHECK(plugins::OfficialPin::isSHA(d));
    FUZZ_CHECK(pin->entry(e.name).has_value());
    // A manifest check never throws, whatever the manifest.
    (void)plugins::OfficialPin::refusal(text, e);
  }
  velto::Value doc = pin->registryDocument();
  auto registry = plugins::ProgramRegistry::parse(&doc, "/home/fuzz");
  FUZZ_CHECK(registry.has_value());
  FUZZ_CHECK(registry->claims.size() == programs.size());
  return 0;
}
