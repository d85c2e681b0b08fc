/*
 * Reads the machine's hardware and the process's current resource use into value objects for
 * problem reports. hardware takes the processor name, memory, codec flags and screens; sample
 * takes resident memory, CPU time, context switches, drag-region counters fetched on the main
 * queue, and free space in the home folder. The size helpers fix the units each key is reported
 * in.
 */
#include "shell/reports/diagnostics_info.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "platform/appkit/screen.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/process_info.h"
#include "shell/focus/server_window_drag.h"
#include "shell/focus/window_drag_region.h"

namespace DiagnosticsInfo {
namespace {

// The processor's name as the kernel reports it ("model name" on x86, "Model" on Arm boards).
std::string cpuName() {
  // Returns on the first line that names the processor; an unreadable file or no such line gives
  // "".
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0 || line.rfind("Model", 0) == 0) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      size_t start = value.find_first_not_of(" \t");
      // Leading whitespace after the colon is removed, so "model name\t: X" gives "X"; trailing
      // text is kept as is.
      return start == std::string::npos ? "" : value.substr(start);
    }
  }
  return "";
}

}  // namespace

// VmRSS is given in kB.
std::optional<uint64_t> residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    try {
      // stoull skips the spaces after "VmRSS:" and stops at " kB": "VmRSS:   2048 kB" gives
      // 2097152 bytes. A value it can't parse ends the search with nothing.
      return static_cast<uint64_t>(std::stoull(line.substr(6))) * 1024;
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// 12348030976 bytes is about 11.5 × 2^30 and rounds to 12.
int64_t memoryGB(double bytes) { return static_cast<int64_t>(std::llround(bytes / double(1ull << 30))); }

// Counts whole 104857600-byte steps and divides by ten: 1e12 gives floor(9536.7) = 9536, so 953.6,
// and anything below one step gives 0.
double freeDiskGB(double bytes) { return std::floor(bytes / 104857600.0) / 10.0; }

// 1572863 bytes is just under 1.5 × 2^20 and gives 1.
int64_t footprintMB(uint64_t bytes) { return static_cast<int64_t>(bytes >> 20); }

velto::Value::Object hardware() {
  velto::Value::Object out;
  out.set("chip", cpuName());
  out.set("memoryGB", memoryGB(double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE))));
  // No decoder is asked about hardware support on Linux yet: every codec answers false.
  velto::Value::Object decode;
  for (const char* codec : {"av1", "vp9", "hevc", "h264"}) decode.set(codec, false);
  out.set("hardwareDecode", velto::Value(std::move(decode)));
  double maxScale = 0;
  int64_t displays = 0;
  for (const auto& screen : appkit::NSScreen::screens()) {
    ++displays;
    // With no screens, displays is 0 and maxScale stays 0.
    maxScale = std::max(maxScale, screen->backingScaleFactor());
  }
  out.set("displays", displays);
  out.set("maxScale", maxScale);
  return out;
}

velto::Value::Object sample() {
  velto::Value::Object out;
  if (auto bytes = residentBytes()) out.set("footprintMB", footprintMB(*bytes));
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    // User plus system time, in milliseconds: 1 s and 250000 µs of user time plus 0.5 s of system
    // time give 1750.
    double ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    out.set("cpuMs", ms);
    // The nearest Linux has to wake-ups: the times the process gave up or lost the processor.
    out.set("wakeups", static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw));
  }
  // The drag regions keep their counters on the main thread.
  ServerWindowDrag::Counts drags;
  long activating = 0;
  // sync blocks until the main queue has run the block, so all four counters are read there
  // together before they are stored.
  dispatch::Queue::main().sync([&] {
    drags = ServerWindowDrag::counts();
    activating = WindowDragRegion::activatingPresses();
  });
  out.set("dragRegionRebuilds", int64_t{drags.rebuilds});
  out.set("dragRegionStalePresses", int64_t{drags.stalePresses});
  out.set("dragRegionScrollWaits", int64_t{drags.scrollWaits});
  out.set("dragRegionActivatingPresses", int64_t{activating});
  struct statvfs disk {};
  // f_bavail counts the blocks available to an unprivileged user, in units of f_frsize; if statvfs
  // fails the key is left out.
  if (statvfs(foundation::ProcessInfo::processInfo().homeDirectory().c_str(), &disk) == 0)
    out.set("freeDiskGB", freeDiskGB(double(disk.f_bavail) * double(disk.f_frsize)));
  return out;
}

}  // namespace DiagnosticsInfo
