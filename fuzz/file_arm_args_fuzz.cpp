// The arguments an automation client passes to arm files: any JSON object is armed and must
// answer a record with "ok" (and a reason word when refused), never crash; whatever it armed is
// disarmed and its copies purged again.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "host/file_arms.h"
#include "host/velto_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copies and staging go below a scratch data home of this process, never the user's: the first
  // arming of a process empties the copy root. The scratch folder goes when the process ends.
  static char scratch[] = "/tmp/velto-file-arms-fuzz-XXXXXX";
  static const bool scratchHome = [] {
    if (!::mkdtemp(scratch)) return false;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch, ignored);
    });
    return ::setenv("XDG_DATA_HOME", scratch, 1) == 0;
  }();
  if (!scratchHome) return 0;
  auto parsed = velto::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed || !parsed.value().isObject()) return 0;
  uint64_t generation;
  {
    std::lock_guard lock(velto_host::file_arms::gLock);
    generation = velto_host::file_arms::gGeneration;
  }
  auto result = VeltoHost::armFilesNow(parsed.value().asObject(), generation);
  FUZZ_CHECK(result["ok"].isBool());
  FUZZ_CHECK(result["ok"].asBool() || result["reason"].isString());
  VeltoHost::disarmFiles(std::nullopt, true);
  return 0;
}
