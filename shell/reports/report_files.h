// The file side of a problem report: a fresh draft folder per report, sizes and removal of what
// the UI put there, and the streaming gzip writer behind gzipFile and gzipText. Every path the UI
// gives must lie below "Report Drafts" or "Telemetry/export" in the data folder (below the
// temporary "VeltoReport" folder when there is no data folder), reached without following a link;
// anything else is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ReportFiles {

// Why a gzip call failed: the source can't be opened, the compressor failed, the destination
// can't be opened or written, or reading the source failed midway (the file is left unfinished,
// so it never passes for a whole report).
enum class Failure { open, deflate, write, read };
const char* name(Failure failure);

struct Error : std::runtime_error {
  explicit Error(Failure f) : std::runtime_error(name(f)), failure(f) {}
  Failure failure;
};

// Fills up to `room` bytes of `buffer`; answers the count, 0 at the end, below 0 on an error.
using Reader = std::function<std::ptrdiff_t(char* buffer, size_t room)>;

inline constexpr size_t kBufferBytes = 1 << 20;

// A new, empty draft folder (its name a fresh upper-case UUID); creating it may fail silently.
std::string draftDirectory();
// The item's size in bytes; -1 when it is outside the report folders or can't be looked at.
int64_t size(const std::string& path);
// Removes the item (a folder with its contents); failures and paths outside are ignored.
void remove(const std::string& path);

// Compresses what `read` gives into a gzip file at `destination`, in bounded memory. Answers the
// bytes written; throws Error.
int64_t gzip(const std::string& destination, const Reader& read);
// The file at `source` into `destination`; the source is never touched on a failure.
int64_t gzipFile(const std::string& source, const std::string& destination);
// The text's UTF-8 bytes, in slices of at most 1 MiB.
int64_t gzipText(std::string_view text, const std::string& destination);

// The folders the UI may name files below, in the order they are tried.
std::vector<std::string> roots();
// Opens `path` below one of roots() with `flags`, never following a link on the way; -errno, or
// -EACCES for a path outside them.
int openConfined(const std::string& path, int flags, unsigned mode = 0600);
// Moves `from` to `to` (replacing what is there), both below the same folder of roots(); false
// for anything else.
bool renameConfined(const std::string& from, const std::string& to);

}  // namespace ReportFiles
