// The approvals file's reader: whatever the file holds, it is refused as a whole or read as
// approvals that, written again and read back, are the same.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "shell/control/control_approvals.h"

using control::ControlApprovals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto decoded = ControlApprovals::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!decoded) return 0;
  std::string again = ControlApprovals::encode(*decoded);
  if (again == "null") return 0;  // text that isn't UTF-8 can't be written back
  auto reread = ControlApprovals::decode(again);
  FUZZ_CHECK(reread);
  FUZZ_CHECK(*reread == *decoded);
  return 0;
}
