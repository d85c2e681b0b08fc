// Arc's sidebar file: any input gives a sidebar or the one not-a-sidebar error; every space has
// an id and a name, every pinned node an address or children, every tab an address, and the
// icon map only addresses of tabs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "fuzz/fuzz_check.h"
#include "import/arc/arc_sidebar.h"
#include "import/import_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    velto_import::ArcSidebar s = velto_import::ArcSidebar::parse(std::span(data, size));
    std::function<void(const velto_import::BookmarkNode&)> check = [&](const velto_import::BookmarkNode& n) {
      FUZZ_CHECK(n.url ? !n.url->empty() : n.children.has_value());
      if (n.children)
        for (const auto& c : *n.children) check(c);
    };
    for (const auto& space : s.spaces) {
      FUZZ_CHECK(!space.name.empty() && !space.profileId.empty());
      for (const auto& n : space.pinned) check(n);
      for (const auto& t : space.tabs) FUZZ_CHECK(!t.url.empty() && !t.pinned);
      if (space.theme) FUZZ_CHECK(space.theme->size() <= 65536);
      if (space.colors) FUZZ_CHECK(!space.colors->empty() && space.colors->size() <= 4);
    }
    for (const auto& [profile, tabs] : s.favorites) {
      FUZZ_CHECK(!tabs.empty());
      for (const auto& t : tabs) FUZZ_CHECK(t.pinned && !t.splitId);
    }
    for (const auto& [url, id] : s.iconItems) FUZZ_CHECK(!url.empty());
  } catch (const velto_import::ImportError& e) {
    FUZZ_CHECK(e.description() == "StorableSidebar.json is not an Arc sidebar");
  }
  return 0;
}
