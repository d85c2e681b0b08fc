// The JavaScript engine's fatal record read back: the first line of the reason that the fatal
// handler (installed by the launch) wrote into "hermes-fatal.txt" just before the engine stopped
// the process, matched by time to one abort of the program and then moved aside as
// "hermes-fatal-last.txt", so it is attached to one crash only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace HermesFatal {

struct Pending {
  int64_t writtenMs = 0;              // the record file's modification time
  std::optional<std::string> reason;  // its first non-empty line, at most 200 characters
};

std::optional<Pending> pending();
// Moves the record to "hermes-fatal-last.txt" (replacing it); a record that can't be moved is
// removed.
void settle();

}  // namespace HermesFatal

namespace FatalMatch {

// The position of the crash nearest to the record among those from 2 s before to 30 s after it
// was written (the earlier on a tie), or nothing.
std::optional<size_t> crash(int64_t writtenMs, const std::vector<int64_t>& crashMs);

}  // namespace FatalMatch
