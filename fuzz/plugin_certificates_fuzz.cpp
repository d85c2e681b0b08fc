// A certificate file named by the user's environment: every block the reader keeps is a canonical
// certificate block that reads back as itself alone.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "plugins/runtime/plugin_sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t visited = 0;
  for (const std::string& block : plugins::PluginSandbox::certificateBlocks(text, visited)) {
    size_t again = 0;
    auto back = plugins::PluginSandbox::certificateBlocks(block, again);
    FUZZ_CHECK(back.size() == 1 && back[0] == block);
  }
  FUZZ_CHECK(visited >= 1);
  (void)plugins::PluginSandbox::carriesCredentials(text);
  return 0;
}
