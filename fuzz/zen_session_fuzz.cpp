// Zen's session JSON: any input gives a sidebar or the one malformed-store error, and every space
// it gives has an id, every pinned node and tab an address or children.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "import/firefox/zen_sidebar.h"
#include "import/import_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    velto_import::ZenSidebar z =
        velto_import::ZenSidebar::parse(std::string_view(reinterpret_cast<const char*>(data), size), "p", {});
    std::function<void(const velto_import::BookmarkNode&)> check = [&](const velto_import::BookmarkNode& n) {
      FUZZ_CHECK(n.url ? !n.url->empty() : n.children.has_value());
      if (n.children)
        for (const auto& c : *n.children) check(c);
    };
    for (const auto& s : z.spaces) {
      FUZZ_CHECK(!s.id.empty());
      for (const auto& n : s.pinned) check(n);
      for (const auto& t : s.tabs) FUZZ_CHECK(!t.url.empty());
    }
  } catch (const velto_import::ImportError&) {
  }
  return 0;
}
