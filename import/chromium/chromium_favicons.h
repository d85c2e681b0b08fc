// Site icons of the pages an import brought, from the "Favicons" databases of Chromium-family
// profiles: the page's own icon, else its origin's, the bitmap nearest 32 pixels wide, PNG only,
// within a budget of pages and bytes. An extra: anything missing or damaged gives no icon.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "import/import_result.h"
#include "import/records.h"

namespace velto_import {
class SQLiteSnapshot;

namespace ChromiumFavicons {
// The first eight bytes of every PNG file.
extern const uint8_t pngSignature[8];
// Favourites, the spaces' pinned items, tabs, groups and favourites, the open tabs, then the
// links of the bookmarks bar, in that order (duplicates and other schemes included).
std::vector<std::string> pages(const ImportResult& result);
// At most one icon per page, in the pages' order; at most 1000 pages and 6 MiB of base64.
std::vector<ImportedFavicon> read(const std::vector<std::string>& profiles, const std::vector<std::string>& pages);
std::optional<ImportedFavicon> lookUp(const std::string& page, SQLiteSnapshot& snapshot);
// "scheme://host[:port]" of a URL, lower-cased; nothing without a scheme or host.
std::optional<std::string> origin(const std::string& url);
}  // namespace ChromiumFavicons

}  // namespace velto_import
