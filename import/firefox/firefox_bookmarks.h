// The bookmarks of a Firefox-family profile, read in one query from its "places.sqlite" snapshot
// and built into the toolbar, menu, other and mobile folders (in that order, with fixed titles).
#pragma once

#include <string>

#include "import/import_result.h"
#include "import/records.h"
#include "import/sqlite_snapshot.h"

namespace velto_import::Firefox {

// Throws ImportError unreadable "places.sqlite has no bookmarks" (no table) or "places.sqlite has
// no bookmarks root", SQLite's message, or cancelled (seen once all rows are read).
BookmarkNode bookmarks(const std::string& places, const Cancellation&, SQLiteSnapshots&);

}  // namespace velto_import::Firefox
