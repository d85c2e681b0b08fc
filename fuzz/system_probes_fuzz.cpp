// What the host probes read from the kernel: pressure-stall text, a process's command line and
// its stat line (written into a small /proc tree). Nothing may crash; a stat line that doesn't
// parse only leaves the process out.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "pages/child_process_cpu.h"
#include "pages/system_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const std::string pressure = pages::SystemState::pressureOf(text);
  FUZZ_CHECK(pressure == "normal" || pressure == "warning" || pressure == "critical" || pressure == "unknown");
  (void)pages::ChildProcessCpu::isRendererCommandLine(text);

  static const std::filesystem::path root = [] {
    char pattern[] = "/tmp/velto-fuzz-proc-XXXXXX";
    std::filesystem::path made = mkdtemp(pattern);
    std::filesystem::create_directories(made / "4242");
    std::ofstream(made / "4242" / "cmdline") << "helper" << '\0' << "--type=renderer" << '\0';
    return made;
  }();
  std::ofstream(root / "4242" / "stat", std::ios::binary | std::ios::trunc) << text;
  // The only child there is the renderer 4242; a stat line that parses names it, with its times.
  for (const auto& entry : pages::ChildProcessCpu::read(root.string(), 1)) {
    FUZZ_CHECK(entry["pid"].isNumber() && entry["pid"].asDouble() == 4242);
    FUZZ_CHECK(entry["cpuMs"].isNumber() && entry["cpuMs"].asDouble() >= 0);
  }
  return 0;
}
