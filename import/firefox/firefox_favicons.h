// Site icons of a Firefox-family profile for the pages an import brought, from its
// "favicons.sqlite": the page's own icons, its site's root "/favicon.ico", else icons of pages of
// the same site visited lately (from "places.sqlite"). PNGs of at most 64 pixels only; the result
// is bounded to 1000 icons and 6 MiB of base64. Fails only when cancelled.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "import/import_result.h"
#include "import/records.h"
#include "import/sqlite_snapshot.h"

namespace velto_import::FirefoxFavicons {

struct Origin {
  std::string scheme, host;
  std::optional<int64_t> port;
  std::string site() const;
  bool operator==(const Origin&) const = default;
  auto operator<=>(const Origin&) const = default;
};
struct Parts {
  Origin origin;
  bool hasUser = false;
  std::string path;
  bool hasQuery = false, hasFragment = false;
};

std::vector<ImportedFavicon> sessionIcons(const std::vector<ImportedFavicon>& icons, const std::vector<std::string>& pages);
std::vector<ImportedFavicon> merged(const std::string& profile, const std::vector<std::string>& pages,
                                    const std::vector<ImportedFavicon>& known, SQLiteSnapshots&, const Cancellation&);
std::string key(const std::string& url);
std::optional<Parts> parts(const std::string& url);
// Width and height of a whole, small PNG (1 to 64 pixels each way); nothing for anything else.
std::optional<std::pair<int, int>> pngSize(std::span<const uint8_t> bytes);

}  // namespace velto_import::FirefoxFavicons
