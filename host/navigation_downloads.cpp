/*
 * Remembers which URLs a navigation turned into a download and answers whether one was recorded
 * within the last week. Regular profiles share one table. Saved() fills it once from the JSON
 * file, keeping only numeric times up to a week old, and NoteNavigationDownload rewrites the whole
 * file after each change. Each private profile gets its own in-memory table, keyed by profile
 * name, which ForgetPrivateNavigationDownloads drops. All times are wall-clock seconds.
 */
#include "host/navigation_downloads.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "host/profiles.h"
#include "host/velto_host.h"
#include "platform/foundation/clock.h"

namespace velto_host {

namespace {

using velto::Value;

// One week in seconds (7 × 24 × 3600), compared against differences of Now() values.
constexpr double kWeek = 604800;
constexpr size_t kMaxSaved = 200;

// Milliseconds divided by 1000, so stored times and the week limit are both in seconds.
double Now() { return static_cast<double>(foundation::Clock::wallMillis()) / 1000.0; }

// An empty optional means the regular table has not been loaded yet. The table is allocated once
// here and never deleted.
std::optional<Value::Object>& gSaved() {
  static auto* table = new std::optional<Value::Object>;
  return *table;
}

// Private tables, keyed by private profile name, created on the first note for that profile.
std::map<std::string, Value::Object>& gPrivate() {
  static auto* tables = new std::map<std::string, Value::Object>;
  return *tables;
}

// Null or non-numeric times count as not recent, and so does a time exactly one week old. Loading
// in Saved() still keeps such an entry.
bool Recent(const Value* time) { return time && time->isNumber() && Now() - time->asDouble() < kWeek; }

}  // namespace

std::string SavedPath() {
  std::string folder = ::VeltoHost::dataDirectory();
  return folder.empty() ? "" : velto::files::joinPath(folder, "NavigationDownloads.json");
}

// The table is marked loaded before the file is read. A missing data folder, a failed or oversized
// read, or JSON that is not an object leaves an empty table that is not read again.
Value::Object& Saved() {
  auto& saved = gSaved();
  if (saved) return *saved;
  saved = Value::Object{};
  std::string path = SavedPath();
  if (path.empty()) return *saved;
  // Reads of files larger than 4 MiB are refused; see the status check below.
  auto read = velto::files::readBounded(path, 4 * 1024 * 1024);
  if (read.status != velto::files::ReadStatus::ok) return *saved;
  auto parsed = velto::parseJSON(read.contents);
  if (!parsed.ok() || !parsed->isObject()) return *saved;
  double now = Now();
  for (const auto& [url, time] : parsed->asObject()) {
    if (time.isNumber() && now - time.asDouble() <= kWeek) saved->set(url, time);
  }
  return *saved;
}

// Empty URLs are never recorded. A repeated URL only gets a newer time, so the table does not
// grow.
void NoteNavigationDownload(const std::string& url, const std::string& profile) {
  if (url.empty()) return;
  double now = Now();
  // A private profile's note stays in memory and never reaches the file.
  if (IsPrivateProfile(profile)) {
    gPrivate()[profile].set(url, now);
    return;
  }
  auto& saved = Saved();
  saved.set(url, now);
  // Trims to the newest 200. Pairs are sorted by time, then by URL for equal times, and the first
  // `excess` pairs are erased. Non-numeric times sort as 0, so they go first. Example: the 201st
  // URL gives excess 1, which erases the oldest entry.
  if (saved.size() > kMaxSaved) {
    std::vector<std::pair<double, std::string>> byTime;
    for (const auto& [key, time] : saved) byTime.emplace_back(time.isNumber() ? time.asDouble() : 0, key);
    std::sort(byTime.begin(), byTime.end());
    size_t excess = saved.size() - kMaxSaved;
    for (size_t i = 0; i < excess; ++i) saved.erase(byTime[i].second);
  }
  std::string path = SavedPath();
  // The whole table is written through atomicReplace. With no data folder the change lives only in
  // memory.
  if (!path.empty()) velto::files::atomicReplace(path, velto::JSONText(Value(saved)));
}

bool WasNavigationDownload(const std::string& url, const std::string& profile) {
  if (url.empty()) return false;
  const Value* time = Saved().find(url);
  // The regular table is checked first, even for a private profile. Its private table is consulted
  // only when the regular table has no entry.
  if (!time && IsPrivateProfile(profile)) {
    if (auto it = gPrivate().find(profile); it != gPrivate().end()) time = it->second.find(url);
  }
  return Recent(time);
}

// Drops every URL noted under that private profile. A name with no table does nothing.
void ForgetPrivateNavigationDownloads(const std::string& privateName) { gPrivate().erase(privateName); }

namespace testing {
// Emptying the optional makes the next Saved() read the file again.
void ResetNavigationDownloads() {
  gSaved().reset();
  gPrivate().clear();
}
}  // namespace testing

}  // namespace velto_host
