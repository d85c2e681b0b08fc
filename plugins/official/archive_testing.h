// Test-only makers of tar streams and gzip members, for tests, fuzz seeds and benchmarks that need
// archives of a chosen shape, good or hostile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plugins::testing {

// One 512-byte header (with its checksum) followed by the data and its padding; `prefix` is the
// ustar prefix field.
std::string tarEntry(std::string_view path, std::string_view data, char type = '0', unsigned mode = 0644,
                     std::string_view prefix = {});
std::string paxEntry(std::string_view records);
std::string paxRecord(std::string_view keyword, std::string_view value);
// Two zero blocks.
std::string tarEnd();
std::string gzip(std::string_view data, int level = 6);

}  // namespace plugins::testing
