// Arc's link-routing and archive files: the same bytes read as both. Each gives its record or
// its one not-Arc's-file error; routing keeps at most 1000 rules, each with an id, a text and
// a destination; the archive keeps at most 1500 web tabs, newest first, with the space names
// the sidebar gave.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "import/arc/arc_extras.h"
#include "import/import_result.h"

namespace {

const velto_import::ArcExtras::SpaceNames kSpaces = {{"S1", "Work"}, {"S2", "Home"}};

void checkDestination(const velto_import::ArcLinkDestination& d) {
  using Kind = velto_import::ArcLinkDestination::Kind;
  if (d.kind == Kind::mostRecent) FUZZ_CHECK(!d.spaceId);
  if (d.kind == Kind::space) FUZZ_CHECK(d.spaceId && !d.spaceId->empty());
  if (d.spaceName) FUZZ_CHECK(d.spaceId && kSpaces.at(*d.spaceId) == *d.spaceName);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  try {
    velto_import::ArcRouting r = velto_import::ArcExtras::routing(bytes, kSpaces);
    FUZZ_CHECK(r.rules.size() <= 1000 && r.skipped >= 0);
    for (const auto& rule : r.rules) {
      FUZZ_CHECK(!rule.id.empty() && !rule.text.empty());
      checkDestination(rule.to);
    }
    if (r.fallback) checkDestination(*r.fallback);
  } catch (const velto_import::ImportError& e) {
    FUZZ_CHECK(e.description() == "StorableLinkRouting.json is not Arc's Air Traffic Control file");
  }
  try {
    velto_import::ArcArchive a = velto_import::ArcExtras::archive(std::vector<uint8_t>(bytes.begin(), bytes.end()),
                                                                  "sevenDays", kSpaces);
    FUZZ_CHECK(a.tabs.size() <= 1500 && a.dropped >= 0 && a.cleanUpAfterMinutes == 10080);
    for (size_t i = 0; i < a.tabs.size(); ++i) {
      const auto& t = a.tabs[i];
      FUZZ_CHECK(velto_import::isWebURL(t.url));
      if (i > 0) FUZZ_CHECK(!(a.tabs[i - 1].archivedAt < t.archivedAt));
      if (t.spaceName) FUZZ_CHECK(t.spaceId && kSpaces.at(*t.spaceId) == *t.spaceName);
    }
  } catch (const velto_import::ImportError& e) {
    FUZZ_CHECK(e.description() == "StorableArchiveItems.json is not Arc's archive");
  }
  return 0;
}
