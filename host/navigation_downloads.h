// Navigations that turned into downloads, by URL, so that a tab restored or started later without
// the user's action skips loading the URL again for 7 days. Regular profiles share one table kept
// in "NavigationDownloads.json" in the engine data folder (at most 200 URLs); each private profile
// has its own table in memory until it is released. Main thread only.
#pragma once

#include <string>

#include "base/value.h"

namespace velto_host {

void NoteNavigationDownload(const std::string& url, const std::string& profile);
// Recorded less than 7 days ago, in the regular table or the private profile's own.
bool WasNavigationDownload(const std::string& url, const std::string& profile);
void ForgetPrivateNavigationDownloads(const std::string& privateName);

// The regular table (URL → seconds since 1970), loaded on first use; its file ("" before the
// engine data folder is known, when nothing is written).
velto::Value::Object& Saved();
std::string SavedPath();

namespace testing {
// Forgets the tables, so the next use loads the file again.
void ResetNavigationDownloads();
}  // namespace testing

}  // namespace velto_host
