// The one durable write of the migration's own files (the journal, the default-browser offer,
// rewritten documents, file-backed secret stores): a file is never seen half-written, and once a
// write answers true it is on the disk. Also the migration's own error, whose message is what the
// user is shown.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct MigrationError : std::runtime_error {
  explicit MigrationError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

namespace MigrationFiles {

// Writes `data` to `to` through ".<name>.<pid>.tmp" beside it, created exclusively with exactly
// `mode`, one write, a flush (`fullSync`: the device's own cache too), and one rename; then the
// folder is flushed. False for absent data or any failure; the destination is then untouched and
// no temporary file is left.
bool writeDurably(const std::optional<std::string>& data, const std::string& to, unsigned mode, bool fullSync);

// Flushes a folder's entries: full flush when asked, falling back to an ordinary one. A folder
// that can't be opened is skipped.
void flushFolder(const std::string& folder, bool fullSync);

// A named point of the migration's progress (each durable write, each published entry, each
// stop point). Does nothing unless a test watches (migration_files_testing.h).
void reached(std::string_view step);

}  // namespace MigrationFiles
