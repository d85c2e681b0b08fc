/*
 * Keeps telemetry as JSON lines in per-day files "<day>.jsonl" in a Telemetry/local folder beside
 * the document store. All writes, prunes, clears and exports run on one serial queue, and only
 * that queue touches the shared State (budget, retention, running total, dropped-line count, write
 * timings). append queues a write, while appendNow waits for it. Pruning deletes files outside the
 * retention window, trims the cutoff day's head by line time, then trims the oldest bytes to fit
 * the budget. Once a prune or clear has measured the total, each write adds to it and prunes again
 * when it passes the budget. Exports join the files into a gzip member or a plain file in the
 * downloads folder.
 */
#include "shell/reports/telemetry_local_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>

#include "base/files.h"
#include "platform/appkit/notification_names.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "shell/reports/gzip_data.h"
#include "shell/reports/local_report_lines.h"
#include "shell/services/document_store.h"

namespace TelemetryLocalStore {
namespace {

// Default byte budget, 8 MiB.
constexpr int64_t kDefaultMaxBytes = 8388608;
// Milliseconds per day; every time taken here is in wall-clock milliseconds.
constexpr double kDay = 86400000.0;
constexpr double kDefaultKeepMs = 7 * kDay;
// Bound handed to readBounded; any read it does not report as ok counts as unreadable.
constexpr size_t kReadLimit = size_t{1} << 31;
// Most write timings kept between prunes; the oldest are dropped first.
constexpr size_t kWriteSamples = 4096;

struct State {
  int64_t maxBytes = kDefaultMaxBytes;
  double keepMs = kDefaultKeepMs;
  // Unset until the first prune or clear, so write() does not prune before a full measure exists.
  std::optional<int64_t> totalBytes;
  // Lines deleted by pruning; pruneAndMeasure reports and resets it.
  int64_t droppedSincePrune = 0;
  std::deque<double> writeMs;
};

// Touched only on the queue.
State& state() {
  // Allocated and never freed, so it is still there during static destruction.
  static auto* s = new State();
  return *s;
}

dispatch::Queue& queue() {
  static auto* q = new dispatch::Queue(dispatch::Queue::serial("velto.telemetry-local"));
  return *q;
}

// Guards host(), which install() sets from any thread and currentHost() copies out.
std::mutex gHostLock;
Host& host() {
  static auto* h = new Host();
  return *h;
}

// Returns a copy, so callers can run the Host's callbacks without holding the lock.
Host currentHost() {
  std::lock_guard<std::mutex> lock(gHostLock);
  return host();
}

struct DayFile {
  std::string day;
  std::string path;
  int64_t size = 0;
};

// Checks only the shape of four digits, dash, two digits, dash, two digits; values are not
// range-checked, so a month of 13 passes.
bool isDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// "<day>.jsonl": the day, else nothing.
std::optional<std::string> dayOfName(std::string_view name) {
  // Exactly 16 characters: a 10-character day followed by ".jsonl".
  if (name.size() != 16 || name.substr(10) != ".jsonl" || !isDay(name.substr(0, 10))) return std::nullopt;
  return std::string(name.substr(0, 10));
}

// "cli-<day>.jsonl" names; appFiles skips them, so pruning and clear leave them in place and only
// exportToDownloads reads them.
bool isCliName(std::string_view name) {
  return name.size() == 20 && name.substr(0, 4) == "cli-" && dayOfName(name.substr(4)).has_value();
}

// Creates the folder with mode 0700 and throws when it cannot; folderOrNone turns that into
// nothing.
std::string directory() {
  std::string data = std::filesystem::path(services::DocumentStore::url("telemetry.json")).parent_path().string();
  std::string folder = velto::files::joinPath(data, "Telemetry/local");
  if (!velto::files::makeFolders(folder, 0700)) throw std::runtime_error("no telemetry folder");
  return folder;
}

std::optional<std::string> folderOrNone() {
  try {
    return directory();
  } catch (...) {
    return std::nullopt;
  }
}

// Used only to measure durations, never as a wall time.
double monotonicMs() {
  return std::chrono::duration<double, std::milli>(foundation::Clock::now().time_since_epoch()).count();
}

std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> out;
  // A folder that cannot be opened gives no names; "." and ".." are returned too and fail the
  // callers' name checks.
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) out.emplace_back(entry->d_name);
  ::closedir(dir);
  return out;
}

std::vector<DayFile> appFiles(const std::string& folder) {
  std::vector<DayFile> files;
  for (const std::string& name : names(folder)) {
    auto day = dayOfName(name);
    if (!day) continue;
    std::string path = velto::files::joinPath(folder, name);
    struct stat info{};
    // lstat reports a symlink's own size; a failed lstat counts as size 0.
    int64_t size = ::lstat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
    files.push_back({*day, path, size});
  }
  // Oldest first, since day strings sort by date; pruning always cuts at the front.
  std::stable_sort(files.begin(), files.end(), [](const DayFile& a, const DayFile& b) { return a.day < b.day; });
  return files;
}

std::optional<std::string> readFile(const std::string& path) {
  auto read = velto::files::readBounded(path, kReadLimit, false);
  if (read.status != velto::files::ReadStatus::ok) return std::nullopt;
  return std::move(read.contents);
}

int64_t newlines(std::string_view bytes) { return std::count(bytes.begin(), bytes.end(), '\n'); }

// Keeps the bytes from `cut` on; answers the line feeds of the removed head.
int64_t keepTail(const std::string& path, size_t cut, const std::string& bytes) {
  // `cut` can pass the end: the count is clamped, and the whole file is then unlinked.
  int64_t removed = newlines(std::string_view(bytes).substr(0, std::min(cut, bytes.size())));
  if (cut < bytes.size()) {
    (void)velto::files::atomicReplace(path, std::string_view(bytes).substr(cut), 0600);
  } else {
    ::unlink(path.c_str());
  }
  return removed;
}

// The offset just past the line that begins at `start` (the end when it has no line feed).
size_t lineEnd(const std::string& bytes, size_t start) {
  size_t feed = bytes.find('\n', start);
  return feed == std::string::npos ? bytes.size() : feed + 1;
}

// How many leading bytes hold lines timed before `limit` (a line with no time stops the walk).
size_t timedHead(const std::string& bytes, double limit) {
  size_t position = 0;
  while (position < bytes.size()) {
    size_t end = lineEnd(bytes, position);
    auto time = lineTime(std::string_view(bytes).substr(position, end - position));
    if (!time || *time >= limit) break;
    position = end;
  }
  return position;
}

// Runs on the queue. With no folder it returns empty Stats and leaves totalBytes as it was.
Stats prune(double now) {
  State& s = state();
  double started = monotonicMs();
  auto folder = folderOrNone();
  if (!folder) return {};
  // Day strings compare by date, so a file of the cutoff day survives the age pass and is trimmed
  // by line time below.
  std::string cutoff = utcDay(now - s.keepMs);
  // Files dated more than one day after `now` count as from the future.
  std::string latest = utcDay(now + kDay);
  std::vector<DayFile> files = appFiles(*folder);

  // Age: too old, or from the future (a damaged clock or file).
  for (auto it = files.begin(); it != files.end();) {
    if (it->day < cutoff || it->day > latest) {
      // A deleted file's lines count as dropped; a file that cannot be read is still unlinked but
      // adds nothing to the count.
      if (auto bytes = readFile(it->path)) s.droppedSincePrune += newlines(*bytes);
      ::unlink(it->path.c_str());
      it = files.erase(it);
    } else {
      ++it;
    }
  }

  // Head trim of the cutoff day's file.
  if (!files.empty() && files.front().day == cutoff) {
    if (auto bytes = readFile(files.front().path)) {
      size_t cut = timedHead(*bytes, now - s.keepMs);
      if (cut > 0) {
        s.droppedSincePrune += keepTail(files.front().path, cut, *bytes);
        // The remaining size is derived from the bytes that were read, not measured again.
        files.front().size = static_cast<int64_t>(bytes->size() - cut);
        if (files.front().size == 0) files.erase(files.begin());
      }
    }
  }

  // Size: cut from the oldest until the total is at 90 % of the budget.
  int64_t total = 0;
  for (const DayFile& f : files) total += f.size;
  if (total > s.maxBytes) {
    // Target is 90 % of the budget: a budget of 1000 gives 900.
    int64_t target = s.maxBytes - s.maxBytes / 10;
    while (!files.empty()) {
      DayFile& oldest = files.front();
      int64_t excess = total - target;
      // With total 1200 and target 900 the excess is 300: an oldest file of 250 bytes is unlinked
      // and the total drops to 950, while one of 400 bytes instead loses its first 300 bytes.
      if (excess >= oldest.size) {
        if (auto bytes = readFile(oldest.path)) s.droppedSincePrune += newlines(*bytes);
        ::unlink(oldest.path.c_str());
        total -= oldest.size;
        files.erase(files.begin());
        // After unlinking a whole file the loop stops once the total is within the budget itself,
        // not the lower target.
        if (total <= s.maxBytes) break;
        continue;
      }
      auto bytes = readFile(oldest.path);
      if (!bytes) break;
      size_t cut = std::min(bytes->size(), static_cast<size_t>(excess));
      // Moves the cut up to the end of the line it lands in, so no partial line is left; a cut
      // just after a line feed stays where it is.
      if (cut > 0 && (*bytes)[cut - 1] != '\n') cut = lineEnd(*bytes, cut);
      s.droppedSincePrune += keepTail(oldest.path, cut, *bytes);
      oldest.size = static_cast<int64_t>(bytes->size() - std::min(cut, bytes->size()));
      if (oldest.size == 0) files.erase(files.begin());
      // At most one file is partly trimmed per prune.
      break;
    }
  }

  // Stats come from reading every remaining file again, and that measure replaces totalBytes.
  Stats stats;
  for (const DayFile& f : files) {
    auto bytes = readFile(f.path);
    if (!bytes) continue;
    stats.files += 1;
    stats.bytes += static_cast<int64_t>(bytes->size());
    stats.lines += newlines(*bytes);
  }
  s.totalBytes = stats.bytes;
  stats.pruneMs = monotonicMs() - started;
  return stats;
}

// Runs on the queue. Appends the text as given, adding no line feed, to the day's file, which is
// created with mode 0600; O_NOFOLLOW makes the open fail when the path is a symlink.
void write(const std::string& day, const std::string& text) {
  State& s = state();
  auto folder = folderOrNone();
  if (!folder) return;
  double started = monotonicMs();
  std::string path = velto::files::joinPath(*folder, day + ".jsonl");
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  int64_t written = 0;
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    // Interrupted writes are retried and short writes go on from where they stopped; any other
    // failure ends the loop, keeping the count of bytes already written.
    if (n < 0 && errno == EINTR) continue;
    if (n < 1) break;
    written += n;
    data += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
  while (s.writeMs.size() > kWriteSamples - 1) s.writeMs.pop_front();
  s.writeMs.push_back(monotonicMs() - started);
  if (s.totalBytes) {
    *s.totalBytes += written;
    // The prune uses the current wall time, not a time passed in by a caller.
    if (*s.totalBytes > s.maxBytes) prune(static_cast<double>(foundation::Clock::wallMillis()));
  }
}

// Answers the joined lines and their count. It reads day files from the day of `since` on, and the
// file of that day loses the lines timed before `since`. With `withoutUnsentCounts`
// LocalReportLines filters each file; otherwise each file goes in whole, with a line feed added
// when it lacks one, so a file's last line never runs into the next file's first line.
std::pair<std::string, int64_t> collect(double since, bool includeCli, bool withoutUnsentCounts) {
  std::pair<std::string, int64_t> out;
  auto folder = folderOrNone();
  if (!folder) return out;
  std::string sinceDay = utcDay(since);
  auto appendWhole = [&](const std::string& bytes) {
    out.first += bytes;
    out.second += newlines(bytes);
    if (!bytes.empty() && bytes.back() != '\n') {
      out.first.push_back('\n');
      out.second += 1;
    }
  };
  for (const DayFile& f : appFiles(*folder)) {
    if (f.day < sinceDay) continue;
    auto bytes = readFile(f.path);
    if (!bytes) continue;
    if (f.day == sinceDay) bytes->erase(0, timedHead(*bytes, since));
    if (withoutUnsentCounts) {
      auto [kept, lines] = LocalReportLines::withoutUnsentCounts(*bytes);
      out.first += kept;
      out.second += lines;
    } else {
      appendWhole(*bytes);
    }
  }
  // CLI files are added in name order whatever their day, after all the day files.
  if (includeCli) {
    std::vector<std::string> all = names(*folder);
    std::sort(all.begin(), all.end());
    for (const std::string& name : all) {
      if (!isCliName(name)) continue;
      auto bytes = readFile(velto::files::joinPath(*folder, name));
      if (!bytes || bytes->empty()) continue;
      appendWhole(*bytes);
    }
  }
  return out;
}

// Tried in order: the instance's non-empty "downloadsDir", then for an isolated host a Downloads
// folder two levels above the store folder, then an absolute XDG_DOWNLOAD_DIR, then
// $HOME/Downloads.
std::optional<std::string> downloadsFolder(const std::optional<std::string>& storeFolder) {
  Host h = currentHost();
  if (h.instanceValue) {
    if (auto given = h.instanceValue("downloadsDir"); given && !given->empty()) return given;
  }
  if (h.isolated && h.isolated() && storeFolder)
    return std::filesystem::path(*storeFolder).parent_path().parent_path().append("Downloads").string();
  // The user's downloads folder: XDG's when the desktop names one, else ~/Downloads.
  if (const char* xdg = std::getenv("XDG_DOWNLOAD_DIR"); xdg && *xdg == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::nullopt;
  return std::string(home) + "/Downloads";
}

// Registers once an observer that, when the app is about to terminate, waits on an empty sync
// block, so writes queued before it finish first.
void installQuitDrain() {
  static std::once_flag once;
  std::call_once(once, [] {
    foundation::NotificationCenter::defaultCenter().addObserver(appkit::NSApplicationWillTerminateNotification,
                                                                nullptr, [](const auto&) { queue().sync([] {}); });
  });
}

}  // namespace

void install(Host h) {
  std::lock_guard<std::mutex> lock(gHostLock);
  host() = std::move(h);
}

// floor keeps times before the epoch on the earlier day.
std::string utcDay(double milliseconds) {
  std::time_t seconds = static_cast<std::time_t>(std::floor(milliseconds / 1000.0));
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

// Only lines that begin exactly with {"at": and then digits; the integer part alone is read, so a
// fraction is dropped, and a sign, a space or a quote right after the colon gives nothing.
std::optional<double> lineTime(std::string_view line) {
  constexpr std::string_view kStart = "{\"at\":";
  if (line.size() <= kStart.size() || line.substr(0, kStart.size()) != kStart) return std::nullopt;
  double value = 0;
  size_t i = kStart.size();
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) value = value * 10 + (line[i] - '0');
  if (i == kStart.size()) return std::nullopt;
  return value;
}

// A malformed day or empty text is dropped without notice; the write runs later on the queue.
void append(const std::string& day, const std::string& text) {
  installQuitDrain();
  if (!isDay(day) || text.empty()) return;
  queue().async([day, text] { write(day, text); });
}

void appendNow(const std::string& day, const std::string& text) {
  if (!isDay(day) || text.empty()) return;
  // Captures by reference because sync returns only after the block has run.
  queue().sync([&] { write(day, text); });
}

void configure(int64_t maxBytes, int64_t keepDays) {
  queue().async([maxBytes, keepDays] {
    // Values below 1 are raised to 1; queued behind earlier writes, they take effect from the next
    // write's check or prune.
    state().maxBytes = std::max<int64_t>(maxBytes, 1);
    state().keepMs = static_cast<double>(std::max<int64_t>(keepDays, 1)) * kDay;
  });
}

// `done` is called on the queue, after the dropped-line count and the write timings have been
// handed over and reset.
void pruneAndMeasure(double now, std::function<void(Stats, std::vector<double>)> done) {
  queue().async([now, done = std::move(done)] {
    Stats stats = prune(now);
    State& s = state();
    stats.droppedLines = s.droppedSincePrune;
    s.droppedSincePrune = 0;
    std::vector<double> samples(s.writeMs.begin(), s.writeMs.end());
    s.writeMs.clear();
    done(stats, std::move(samples));
  });
}

// Deletes only day files, then sets totalBytes to 0, which starts size tracking on later writes.
void clear(std::function<void()> done) {
  queue().async([done = std::move(done)] {
    if (auto folder = folderOrNone()) {
      for (const DayFile& f : appFiles(*folder)) ::unlink(f.path.c_str());
    }
    state().totalBytes = 0;
    done();
  });
}

// Writes the gzip member to "local-events.jsonl.gz" in an "export" folder beside the telemetry
// folder, replacing any earlier one; `bytes` is the compressed size.
void exportForReport(double since, std::function<void(std::optional<Exported>)> done) {
  queue().async([since, done = std::move(done)] {
    auto [bytes, lines] = collect(since, false, true);
    auto folder = folderOrNone();
    if (!folder) return done(std::nullopt);
    std::string exportFolder = std::filesystem::path(*folder).parent_path().append("export").string();
    if (!velto::files::makeFolders(exportFolder, 0700)) return done(std::nullopt);
    auto member = GzipData::compress(bytes);
    if (!member) return done(std::nullopt);
    std::string path = velto::files::joinPath(exportFolder, "local-events.jsonl.gz");
    if (!velto::files::atomicReplace(path, *member, 0600)) return done(std::nullopt);
    done(Exported{path, static_cast<int64_t>(member->size()), lines});
  });
}

void exportToDownloads(double now, std::function<void(std::optional<Exported>)> done) {
  queue().async([now, done = std::move(done)] {
    // Covers the retention window ending at `now` and includes the CLI files; `bytes` is reported
    // uncompressed.
    auto [bytes, lines] = collect(now - state().keepMs, true, false);
    auto folder = downloadsFolder(folderOrNone());
    if (!folder) return done(std::nullopt);
    velto::files::makeFolders(*folder);
    std::string day = utcDay(now);
    std::string path = velto::files::joinPath(*folder, "Velto data " + day + ".jsonl");
    // Picks a free name such as "Velto data <day> 2.jsonl", stepping past both existing files and
    // dangling symlinks.
    for (int n = 2; velto::files::exists(path) || std::filesystem::is_symlink(path); ++n)
      path = velto::files::joinPath(*folder, "Velto data " + day + " " + std::to_string(n) + ".jsonl");
    if (!velto::files::atomicReplace(path, bytes, 0600)) return done(std::nullopt);
    done(Exported{path, static_cast<int64_t>(bytes.size()), lines});
  });
}

}  // namespace TelemetryLocalStore

namespace TelemetryLocalStore::testing {

// Waits until everything queued before it has run.
void drain() { queue().sync([] {}); }

void reset() {
  // Restores the default budget and retention and forgets the total, the counts and the timings;
  // files on disk are left as they are.
  queue().sync([] { state() = State(); });
}

}  // namespace TelemetryLocalStore::testing
