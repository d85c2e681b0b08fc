// Open tabs of a Firefox-family profile from its session store: the newest of the session files,
// unpacked from the mozLz4 container (a raw LZ4 block behind a magic and the unpacked size), and
// the windows' tabs and tab groups read from the JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "import/records.h"

namespace velto { class Value; }

namespace velto_import::Firefox {

// The newest of "sessionstore-backups/recovery.jsonlz4", "sessionstore.jsonlz4" and
// "sessionstore-backups/previous.jsonlz4"; on equal times the earlier of these.
std::optional<std::string> sessionFile(const std::string& profile);
// Throws ImportError unreadable "Not a mozlz4 file", "Bad mozlz4 size" (0 or above 1 GiB) or
// "Couldn't decompress the session store".
std::vector<uint8_t> decompressMozLz4(const std::vector<uint8_t>& bytes);
// Throws ImportError unreadable "Session store has no windows".
OpenTabs session(const std::vector<uint8_t>& json);
// The 0-based current entry of a tab: `index` (1-based) held within 1...count; the last without one.
int64_t entryIndex(const velto::Value* index, int64_t count);

}  // namespace velto_import::Firefox
