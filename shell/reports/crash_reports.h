// The crashes of this installation that the system recorded after a moment, as small summaries
// the UI shows and puts into a problem report. On Linux the records are systemd-coredump's
// entries in the journal (read through libsystemd); with no journal there are none. A record
// belongs to this installation when its executable is the running program or a helper inside
// its bundle, and it was dumped for the current user.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/value.h"

namespace CrashReports {

// One coredump record: its journal fields by name.
using Record = std::map<std::string, std::string>;

struct Owner {
  std::string executable;  // links resolved
  std::string bundle;      // links resolved
};

// At most five summaries of the program's own process and five of helpers, recorded strictly
// after `millisecondsSince1970`, oldest first. Never fails.
velto::Value::Array since(double millisecondsSince1970);

// The summary of one record, or nothing when it is no crash of `owner`'s installation.
std::optional<velto::Value::Object> parse(const Record& record, const Owner& owner);
// The records of the journal in `folder` (the system's journal when empty), newest last.
std::vector<Record> journalRecords(const std::string& folder, double sinceMilliseconds);

}  // namespace CrashReports
