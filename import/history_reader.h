// Reads a Chromium-family "History" or a Firefox-family "places.sqlite" through a snapshot: web
// pages only, newest first, optionally since an instant and at most a number of entries, kept or
// streamed to the observer in chunks, with progress against a counted total and the
// cancellation polled every 256 accepted entries.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "import/import_result.h"
#include "import/sqlite_snapshot.h"

namespace velto_import::HistoryReader {

enum class Flavor { chromium, firefox };

struct Read {
  std::vector<HistoryEntry> entries;  // empty when streamed
  int64_t count = 0;
};

// Throws ImportError.
Read read(const std::string& path, Flavor flavor, const ImportOptions& options, const ImportObserver& observer,
          const Cancellation& cancellation, SQLiteSnapshots& snapshots);

}  // namespace velto_import::HistoryReader
