// Cookies of a Firefox-family profile from a snapshot of "cookies.sqlite". Cookies kept apart by
// their origin attributes (containers, private windows, first-party isolation, unreadable
// partitions) are counted, not imported; a partitioned cookie keeps its top-level site.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "import/import_result.h"
#include "import/records.h"

namespace velto_import::Firefox {

struct CookieOutcome {
  std::vector<Cookie> items;
  int64_t skipped = 0;
};
// Throws ImportError unreadable "cookies.sqlite has no cookies", SQLite's message, or cancelled.
CookieOutcome cookies(const std::string& database, const Cancellation&);
// (isolated, partition) of an origin-attributes suffix such as "^userContextId=2".
std::pair<bool, std::optional<CookiePartition>> originAttributes(std::string_view suffix);
// "https://host" of a partition key "(https,host[,port])"; nothing for any other shape.
std::optional<std::string> partitionSite(std::string_view key);
std::string sameSite(std::optional<int64_t> value, std::optional<int64_t> raw, bool secure);

}  // namespace velto_import::Firefox
