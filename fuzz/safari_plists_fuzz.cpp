// Safari's library property lists: the same bytes read as the bookmark list and as the last
// session. The bookmark list gives a tree whose links all have addresses, or an unreadable
// error; the session gives web tabs only, at most one active per window.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>

#include "fuzz/fuzz_check.h"
#include "import/import_result.h"
#include "import/safari/safari_direct.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  try {
    velto_import::BookmarkNode root = velto_import::SafariDirect::bookmarks(bytes);
    FUZZ_CHECK(root.title == "Bookmarks" && root.children);
    std::function<void(const velto_import::BookmarkNode&)> check = [&](const velto_import::BookmarkNode& n) {
      FUZZ_CHECK(n.url ? !n.url->empty() : n.children.has_value());
      if (n.children)
        for (const auto& c : *n.children) check(c);
    };
    for (const auto& c : *root.children) {
      FUZZ_CHECK(c.role.has_value());
      check(c);
    }
  } catch (const velto_import::ImportError& e) {
    FUZZ_CHECK(e.errorCase() == velto_import::ImportError::Case::unreadable);
  }
  std::map<int64_t, int> active;
  for (const auto& t : velto_import::SafariDirect::tabs(bytes)) {
    FUZZ_CHECK(velto_import::isWebURL(t.url));
    if (t.active) FUZZ_CHECK(++active[t.windowIndex] == 1);
  }
  return 0;
}
