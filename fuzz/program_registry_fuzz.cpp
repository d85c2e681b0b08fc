// A program registry document from JSON text, and a plugin.json's claimed programs: what the
// registry accepts holds only program and plug-in names, known roots and components, each
// legacy install owned by its program's claimant; its view for the UI names each owner.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "plugins/store/program_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)plugins::ProgramRegistry::claimedPrograms(text);
  auto parsed = velto::parseJSON(text);
  if (!parsed) return 0;
  auto registry = plugins::ProgramRegistry::parse(&*parsed, "/home/fuzz");
  if (!registry) return 0;
  FUZZ_CHECK(!registry->failClosed);
  for (const auto& [program, owner] : registry->claims) {
    FUZZ_CHECK(plugins::isPluginName(program));
    FUZZ_CHECK(plugins::isPluginName(owner));
  }
  std::set<std::string> programs;
  for (const auto& install : registry->legacyInstalls) {
    FUZZ_CHECK(registry->claims.at(install.program) == install.owner);
    FUZZ_CHECK(programs.insert(install.program).second);
    FUZZ_CHECK(plugins::ProgramRegistry::isKnownRoot(install.relative));
    FUZZ_CHECK(plugins::ProgramRegistry::isComponent(install.current));
    FUZZ_CHECK(install.base == "/home/fuzz");
    auto adopted = registry->adoption(install.owner, {install.program}, true);
    FUZZ_CHECK(adopted && adopted->owner == install.owner);
    FUZZ_CHECK(!registry->adoption(install.owner, {install.program}, false));
  }
  velto::Value view = registry->jsonValue();
  FUZZ_CHECK(view.find("legacyOwners")->asArray().size() == registry->legacyInstalls.size());
  return 0;
}
