/*
 * Keeps two process-wide tables, each behind its own mutex. The awaiting table, keyed by download
 * id, records downloads that are in the "downloading" state, not private and still without a path.
 * AwaitingDownloadTarget and TakeDownloadTarget read it, and every access first drops entries
 * older than two minutes. A taken entry stays until it goes stale or a later event for its id
 * removes it. The deadline table maps copy folders to removal times. Every change to it
 * reschedules one timer for the earliest deadline, and a generation counter makes timers from
 * earlier scheduling do nothing.
 */
#include "host/download_targets.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"

namespace velto_files {

namespace {

using velto::Value;

// An entry seen more than 120 s before the current time is erased on the next access. For example,
// one seen at 5000 is gone at 5121.
constexpr double kStaleSeconds = 120;
// Only entries seen within the last 20 s can be offered or taken.
constexpr double kFreshSeconds = 20;
// Once 256 entries are held, new ids are ignored until stale ones drop. For example, 300 events
// give 256 entries.
constexpr size_t kMaxAwaiting = 256;

struct AwaitingEntry {
  double seenAt = 0;
  std::string profile;
  bool taken = false;
  // -1 means no start time was reported. Such an entry still counts as awaiting but can never be
  // taken.
  double startTime = -1;
};

std::mutex& AwaitingLock() {
  // Allocated once and never destroyed, so a late timer still finds it during static destruction;
  // the same holds for the other tables here.
  static auto* lock = new std::mutex;
  return *lock;
}
// Ordered by id, so "the first met" among equal sightings is stable.
std::map<std::string, AwaitingEntry>& Awaiting() {
  static auto* table = new std::map<std::string, AwaitingEntry>;
  return *table;
}

std::mutex& CopiesLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<std::string, double>& Deadlines() {
  static auto* table = new std::map<std::string, double>;
  return *table;
}
// Guarded by CopiesLock and bumped by every ScheduleLocked call.
int64_t gTimerGeneration = 0;

void DropStale(double now) {
  std::erase_if(Awaiting(), [now](const auto& item) { return item.second.seenAt < now - kStaleSeconds; });
}

bool Usable(const AwaitingEntry& entry, double now, const std::string& profile) {
  return !entry.taken && entry.profile == profile && entry.seenAt >= now - kFreshSeconds;
}

std::string Text(const Value& data, std::string_view key) {
  const Value* member = data.find(key);
  return member && member->isString() ? member->asString() : "";
}

// The caller must hold CopiesLock. The generation is bumped even when nothing is left, so an
// already scheduled timer finds itself out of date and does nothing.
void ScheduleLocked(double now) {
  int64_t generation = ++gTimerGeneration;
  if (Deadlines().empty()) return;
  double earliest = Deadlines().begin()->second;
  // The map is ordered by folder, not deadline, so every entry is scanned for the earliest.
  for (const auto& [folder, deadline] : Deadlines()) earliest = std::min(earliest, deadline);
  // Fires 0.05 s after the earliest deadline, so `<= now` in the sweep holds. A deadline already
  // past fires after 0.05 s.
  double delay = std::max(earliest - now, 0.0) + 0.05;
  auto wait = std::chrono::duration_cast<foundation::Clock::Duration>(std::chrono::duration<double>(delay));
  // The generation is compared under the lock, but the sweep runs after the lock is released,
  // because SweepExpiredCopies takes the lock itself.
  dispatch::Queue::global(dispatch::QoS::utility).after(wait, [generation] {
    bool current;
    {
      std::lock_guard guard(CopiesLock());
      current = generation == gTimerGeneration;
    }
    if (current) SweepExpiredCopies(Now());
  });
}

}  // namespace

double Now() { return static_cast<double>(foundation::Clock::wallMillis()) / 1000.0; }

void NoteDownloadEvent(const Value& data, double now) {
  if (!data.isObject()) return;
  std::string id = Text(data, "id");
  if (id.empty()) return;
  const Value* offTheRecord = data.find("offTheRecord");
  // A bool true or any non-zero number marks the download private.
  bool isPrivate = offTheRecord && ((offTheRecord->isBool() && offTheRecord->asBool()) ||
                                    (offTheRecord->isNumber() && offTheRecord->asDouble() != 0));
  bool awaits = !isPrivate && Text(data, "state") == "downloading" && Text(data, "path").empty();
  const Value* start = data.find("startTime");
  // Whole milliseconds, compared with the floored arm time in TakeDownloadTarget.
  double startTime = start && start->isNumber() ? std::floor(start->asDouble()) : -1;

  std::lock_guard guard(AwaitingLock());
  DropStale(now);
  auto& table = Awaiting();
  // Any event that no longer awaits (a path has come, or the state changed) removes the entry.
  if (!awaits) {
    table.erase(id);
    return;
  }
  // Only the first sighting is recorded: repeated events keep the first seenAt and don't clear
  // "taken".
  if (!table.count(id) && table.size() < kMaxAwaiting) {
    table[id] = AwaitingEntry{now, Text(data, "profile"), false, startTime};
  }
}

bool AwaitingDownloadTarget(double now, const std::string* profile) {
  if (!profile) return false;
  std::lock_guard guard(AwaitingLock());
  DropStale(now);
  for (const auto& [id, entry] : Awaiting()) {
    if (Usable(entry, now, *profile)) return true;
  }
  return false;
}

bool TakeDownloadTarget(double now, const std::string& profile, double armedAtMillis) {
  std::lock_guard guard(AwaitingLock());
  DropStale(now);
  AwaitingEntry* chosen = nullptr;
  for (auto& [id, entry] : Awaiting()) {
    // Needs a start time no earlier than the arm. Of the matches, the earliest seen wins; on equal
    // times the strict `<` keeps the first in id order. Example: "first" seen at t+1 and "second"
    // at t+2, both started at 5000; an arm at 6000 takes neither, and an arm at 4000 takes
    // "first".
    if (!Usable(entry, now, profile) || entry.startTime < 0 || entry.startTime < std::floor(armedAtMillis)) continue;
    if (!chosen || entry.seenAt < chosen->seenAt) chosen = &entry;
  }
  if (!chosen) return false;
  chosen->taken = true;
  return true;
}

// Arms are tried in the given order, and the first one that takes an entry ends the search.
int TakeDownloadTargetForArms(double now, const std::string& profile, const std::vector<double>& armedAtMillis) {
  for (size_t i = 0; i < armedAtMillis.size(); ++i) {
    if (TakeDownloadTarget(now, profile, armedAtMillis[i])) return static_cast<int>(i);
  }
  return -1;
}

bool LooksLikeDownloadPicker(bool awaiting, const std::string& message, bool hasAccessoryView) {
  return awaiting && message.empty() && !hasAccessoryView;
}

void ForgetDownloadPrompts() {
  std::lock_guard guard(AwaitingLock());
  Awaiting().clear();
}

void KeepCopiesUntil(const std::string& folder, double deadline) {
  if (folder.empty()) return;
  std::lock_guard guard(CopiesLock());
  // A later call replaces the deadline, which can postpone or bring forward the removal.
  Deadlines()[folder] = deadline;
  ScheduleLocked(Now());
}

void ForgetCopies(const std::string& folder) {
  if (folder.empty()) return;
  std::lock_guard guard(CopiesLock());
  Deadlines().erase(folder);
  ScheduleLocked(Now());
}

// Expired folders are collected and the timer rescheduled under the lock. Removal happens after
// the lock is released, and its errors are ignored, so each expired folder counts even if it was
// already gone.
int SweepExpiredCopies(double now) {
  std::vector<std::string> expired;
  {
    std::lock_guard guard(CopiesLock());
    for (auto it = Deadlines().begin(); it != Deadlines().end();) {
      if (it->second <= now) {
        expired.push_back(it->first);
        it = Deadlines().erase(it);
      } else {
        ++it;
      }
    }
    ScheduleLocked(now);
  }
  for (const auto& folder : expired) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return static_cast<int>(expired.size());
}

}  // namespace velto_files
