// Safari's own library files, read in place below the home folder's "Library/Safari/": the
// bookmark list and the last session's windows (property lists, through libplist), the history
// database (through a snapshot copy) and, last, the cookie file. Each source that fails is one
// warning; only a missing permission to read Safari's folder (neither the bookmark list nor the
// history can be opened) fails the whole import.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "import/safari/safari_export.h"

namespace velto_import {

namespace SafariDirect {
// Property lists larger than this are refused unread.
constexpr size_t kMaxPlistBytes = 67108864;
// Folders below this depth keep no children, so a hostile list can't exhaust the stack.
constexpr int kMaxBookmarkDepth = 128;

bool hasAccess(const std::string& home);
// locked "Velto needs Full Disk Access to read Safari's data." or cancelled.
SafariExport load(const std::string& home, const Cancellation& cancellation);
// notFound "No Safari bookmarks", unreadable "Bookmarks.plist isn't a Safari bookmarks file" or
// the reason the file couldn't be read as a property list.
BookmarkNode bookmarks(const std::string& path);
// notFound "No Safari history", unreadable "History.db isn't a Safari history database" or the
// database's message; cancelled, checked every 256 rows.
std::vector<HistoryEntry> readHistory(const std::string& path, const Cancellation& cancellation);
// Empty when the file is missing or damaged.
std::vector<ImportedTab> tabs(const std::string& path);
// The same readers over bytes already in memory, for the fuzz targets.
BookmarkNode bookmarks(std::span<const uint8_t> bytes);
std::vector<ImportedTab> tabs(std::span<const uint8_t> bytes);
}  // namespace SafariDirect

}  // namespace velto_import
