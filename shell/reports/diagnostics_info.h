// The machine's hardware and a sample of the program's own resource use, for problem reports:
// read afresh from Linux on every call (/proc, sysconf, getrusage, statvfs of the home folder,
// the screens). Nothing is stored or written.
#pragma once

#include <cstdint>
#include <optional>

#include "base/value.h"

namespace DiagnosticsInfo {

velto::Value::Object hardware();
velto::Value::Object sample();
// The resident set of this process in bytes, from /proc/self/status; none when it can't be read.
std::optional<uint64_t> residentBytes();

// The conversions the two objects report their sizes in.
int64_t memoryGB(double bytes);     // 2^30 bytes, rounded half away from zero
double freeDiskGB(double bytes);    // tenths of 2^30 bytes, rounded down
int64_t footprintMB(uint64_t bytes);  // whole 2^20 bytes, rounded down

}  // namespace DiagnosticsInfo
