/*
 * Turns the journal's coredump entries into crash summaries for this installation and picks which
 * ones to return. journalRecords reads the matching entries after a moment into Records of field
 * name to value. parse keeps only records whose executable is the running program or a helper
 * under its bundle. It then builds a summary from the timestamps, the first stack trace's frames,
 * the bundle's module build ids, the signal and the thread. since ties these together, attaches a
 * pending engine fatal record to one browser abort, and keeps the newest few of each kind, oldest
 * first.
 */
#include "shell/reports/crash_reports.h"

#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>

#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "shell/reports/hermes_fatal_record.h"
#include "shell/services/services_host.h"

namespace CrashReports {
namespace {

// The MESSAGE_ID value journalRecords requires, used exactly as written.
constexpr const char* kCoredumpMessage = "fc2e22bc6ee647b6b90729ab34a250b1";
// kFrames caps the frames taken from the first trace, kImages caps the bundle images, kPerKind
// caps the summaries since keeps per group, and kFieldLimit (1 << 20 = 1048576 bytes) is the
// journal data threshold, so fields up to that size are not cut short.
constexpr size_t kFrames = 64;
constexpr size_t kImages = 24;
constexpr size_t kPerKind = 5;
constexpr size_t kFieldLimit = 1 << 20;

// Points into `record`, so the pointer is only valid while the record lives; null means the field
// is absent.
const std::string* field(const Record& record, const char* name) {
  auto it = record.find(name);
  return it == record.end() ? nullptr : &it->second;
}

// Accepts only plain decimal digits, with no sign or spaces: "11" gives 11, while "-1", "1.0", ""
// or a null pointer give nothing. Text over 19 characters is refused before any arithmetic.
std::optional<int64_t> integer(const std::string* text) {
  if (!text || text->empty() || text->size() > 19) return std::nullopt;
  int64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "/a/b/name" gives "name", a path without '/' is returned whole, and a trailing '/' gives "".
std::string lastComponent(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Empty text is not hex, so a bare " + 0x" or an empty build id is rejected.
bool isHex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Splits at each '\n' without copying; a final newline adds no empty element, while "a\n\nb" gives
// "a", "", "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return out;
}

// Strips only spaces and tabs, not '\r' or other whitespace.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "#3  0x00007f0a1b2c3d4e raise (libc.so.6 + 0x3c9fc)": the frame's symbol, image and offset.
std::optional<velto::Value::Object> frame(std::string_view line) {
  line = trimmed(line);
  if (line.size() < 2 || line[0] != '#') return std::nullopt;
  // The last " (" is taken, so parentheses inside a symbol stay in the head.
  size_t open = line.rfind(" (");
  if (open == std::string_view::npos || line.back() != ')') return std::nullopt;
  std::string_view inside = line.substr(open + 2, line.size() - open - 3);
  std::string_view head = trimmed(line.substr(0, open));
  // head: "#N  0xADDR symbol"
  size_t addressStart = head.find(" 0x");
  if (addressStart == std::string_view::npos) return std::nullopt;
  // rest starts at "0x…", so its first space ends the address and whatever follows is the symbol;
  // with no space there is no symbol.
  std::string_view rest = head.substr(addressStart + 1);
  size_t space = rest.find(' ');
  std::string_view symbol = space == std::string_view::npos ? std::string_view() : trimmed(rest.substr(space + 1));
  velto::Value::Object out;
  size_t plus = inside.rfind(" + 0x");
  std::string_view image = plus == std::string_view::npos ? inside : inside.substr(0, plus);
  out.set("image", velto::Value(image.empty() ? std::string("???") : std::string(image)));
  // A symbol of "n/a" is treated as no symbol at all.
  if (!symbol.empty() && symbol != "n/a") out.set("symbol", velto::Value(std::string(symbol)));
  if (plus != std::string_view::npos) {
    std::string_view hex = inside.substr(plus + 5);
    // At most 15 hex digits always fit in int64, so stoll cannot throw here; "0x3c9fc" gives
    // 248316, while "0xzz" leaves the offset out and keeps the image and symbol.
    if (isHex(hex) && hex.size() <= 15) out.set("offset", velto::Value(static_cast<int64_t>(std::stoll(std::string(hex), nullptr, 16))));
  }
  return out;
}

// A non-empty COREDUMP_SIGNAL_NAME wins. Otherwise the number must lie in 1..NSIG-1 and is turned
// into a name by sigabbrev_np, which returns the name without its "SIG" prefix, so "11" gives
// "SIGSEGV".
std::optional<std::string> signalName(const Record& record) {
  if (const std::string* name = field(record, "COREDUMP_SIGNAL_NAME"); name && !name->empty()) return *name;
  auto number = integer(field(record, "COREDUMP_SIGNAL"));
  if (!number || *number <= 0 || *number >= NSIG) return std::nullopt;
  const char* abbrev = ::sigabbrev_np(static_cast<int>(*number));
  if (!abbrev) return std::nullopt;
  return std::string("SIG") + abbrev;
}

// A helper of the bundle: by the thread that crashed, else by the program's name.
std::string helperKind(const std::string& executable, const std::string* thread) {
  // The crashing thread's name decides first, so a helper with any file name whose thread is
  // "CrGpuMain" is "gpu".
  if (thread) {
    if (*thread == "CrRendererMain") return "renderer";
    if (*thread == "CrGpuMain") return "gpu";
    if (*thread == "CrUtilityMain") return "utility";
  }
  // The file-name tests are case-sensitive and checked in this order, and anything unmatched is
  // "utility".
  std::string name = lastComponent(executable);
  if (name.find("Renderer") != std::string::npos) return "renderer";
  if (name.find("GPU") != std::string::npos) return "gpu";
  if (name.find("Alerts") != std::string::npos) return "alerts";
  if (name.find("Plugin") != std::string::npos) return "plugin";
  return "utility";
}

// Three outcomes: "browser" for an exact string match with the resolved executable, an empty
// string for a path under the bundle's Contents/Helpers/, and nothing otherwise. An empty bundle
// always gives nothing for non-browser paths, and a longer name such as ".../Velto2" does not
// match exactly.
std::optional<std::string> processKind(const std::string& executable, const Owner& owner) {
  if (executable == owner.executable) return std::string("browser");
  std::string helpers = owner.bundle + "/Contents/Helpers/";
  if (owner.bundle.empty() || executable.compare(0, helpers.size(), helpers) != 0) return std::nullopt;
  return std::string();  // a helper; its kind needs the thread's name
}

Owner currentOwner() {
  Owner owner;
  std::error_code error;
  const foundation::Bundle& bundle = foundation::Bundle::main();
  // Resolving links makes the string comparisons in processKind meet the path the kernel logs.
  // When resolution fails the raw path is kept, and an empty path stays empty, which makes since
  // return nothing.
  auto resolved = [&](const std::string& path) {
    if (path.empty()) return std::string();
    auto real = std::filesystem::canonical(path, error);
    return error ? path : real.string();
  };
  owner.executable = resolved(bundle.executablePath());
  owner.bundle = resolved(bundle.bundlePath());
  return owner;
}

double fileTime(const velto::Value::Object& summary) {
  const velto::Value* time = summary.find("fileTime");
  // A missing or non-numeric fileTime counts as 0, placing such a summary first when sorting and
  // failing the strictly-after test in since.
  return time && time->isNumber() ? time->asDouble() : 0;
}

// The engine's fatal record goes to the program's abort it was written for; one that matches
// nothing waits an hour for its crash to be recorded.
void attachHermesFatal(std::vector<velto::Value::Object>& browser) {
  auto record = HermesFatal::pending();
  if (!record) return;
  std::vector<size_t> candidates;
  std::vector<int64_t> moments;
  // Only SIGABRT summaries are candidates; moments runs in step with candidates, and a missing or
  // non-numeric time becomes 0.
  for (size_t i = 0; i < browser.size(); ++i) {
    const velto::Value* signal = browser[i].find("signal");
    if (!signal || !signal->isString() || signal->asString() != "SIGABRT") continue;
    const velto::Value* time = browser[i].find("time");
    candidates.push_back(i);
    moments.push_back(time && time->isNumber() ? static_cast<int64_t>(time->asDouble()) : 0);
  }
  // The match is used as an index into candidates, which maps it back to the position in browser.
  auto match = FatalMatch::crash(record->writtenMs, moments);
  if (!match) {
    // 3600000 ms is one hour: an unmatched record written more than an hour ago is settled, while
    // a newer one is left pending for a later call.
    if (record->writtenMs < foundation::Clock::wallMillis() - 3600000) HermesFatal::settle();
    return;
  }
  // The record is settled once matched even when it has no reason, so it cannot be attached twice.
  if (record->reason) {
    browser[candidates[*match]].set("jsFatal", velto::Value(*record->reason));
    browser[candidates[*match]].set("jsFatalSource", velto::Value("hermes"));
  }
  HermesFatal::settle();
}

}  // namespace

std::optional<velto::Value::Object> parse(const Record& record, const Owner& owner) {
  const std::string* executable = field(record, "COREDUMP_EXE");
  // A record with no executable can't be tied to an installation, so it yields no summary.
  if (!executable || executable->empty()) return std::nullopt;
  auto kind = processKind(*executable, owner);
  if (!kind) return std::nullopt;
  const std::string* thread = field(record, "COREDUMP_COMM");
  // An empty kind from processKind marks a helper, whose kind needs the thread name.
  if (kind->empty()) kind = helperKind(*executable, thread);

  auto entryTime = integer(field(record, "__REALTIME_TIMESTAMP"));
  auto dumpTime = integer(field(record, "COREDUMP_TIMESTAMP"));
  // The timestamps are in microseconds: 2000000 µs gives fileMs 2000, and a missing entry time
  // gives 0.
  int64_t fileMs = entryTime ? *entryTime / 1000 : 0;
  velto::Value::Object summary;
  // time prefers the dump's own timestamp and falls back to the entry time, so without
  // COREDUMP_TIMESTAMP both keys are equal.
  summary.set("time", velto::Value(dumpTime ? *dumpTime / 1000 : fileMs));
  summary.set("fileTime", velto::Value(fileMs));

  // The message: the first stack trace is the crashing thread's; the module lines name the images
  // and their build ids.
  velto::Value::Array frames;
  velto::Value::Array images;
  std::set<std::string> seen;
  // For a bundle "/opt/X.app" the marker is "/X.app/Contents/"; a module path must contain it to
  // be listed.
  std::string marker = "/" + lastComponent(owner.bundle) + "/Contents/";
  if (const std::string* message = field(record, "MESSAGE")) {
    int traces = 0;
    for (std::string_view line : lines(*message)) {
      std::string_view text = trimmed(line);
      // Header lines only advance the count, so frames are taken only from lines after the first
      // "Stack trace of" header and before the second.
      if (text.substr(0, 15) == "Stack trace of ") {
        ++traces;
        continue;
      }
      if (traces == 1 && frames.size() < kFrames) {
        // frame rejects lines that do not start with '#', so module lines and noise in the first
        // trace add no frames.
        if (auto f = frame(text)) frames.push_back(velto::Value(std::move(*f)));
      }
      // Module lines are read in every trace. The build id is lowercased before the hex check and
      // de-duplicated, so the same id in two spellings is listed once.
      if (text.substr(0, 7) == "Module ") {
        size_t with = text.find(" with build-id ");
        if (with == std::string_view::npos) continue;
        std::string path(text.substr(7, with - 7));
        std::string id(trimmed(text.substr(with + 15)));
        std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!isHex(id) || path.find(marker) == std::string::npos || !seen.insert(id).second) continue;
        // Once 24 images are kept, later modules are skipped but the loop continues.
        if (images.size() >= kImages) continue;
        velto::Value::Object image;
        image.set("name", velto::Value(lastComponent(path)));
        image.set("uuid", velto::Value(id));
        images.push_back(velto::Value(std::move(image)));
      }
    }
  }
  summary.set("frames", velto::Value(std::move(frames)));
  summary.set("process", velto::Value(*kind));
  // frames is always set, possibly empty, while images, signal and crashedThread appear only when
  // known.
  if (!images.empty()) summary.set("images", velto::Value(std::move(images)));
  if (auto signal = signalName(record)) summary.set("signal", velto::Value(*signal));
  if (thread && !thread->empty()) summary.set("crashedThread", velto::Value(*thread));
  return summary;
}

std::vector<Record> journalRecords(const std::string& folder, double sinceMilliseconds) {
  std::vector<Record> records;
  sd_journal* journal = nullptr;
  // An empty folder opens the machine's local journal; otherwise only the journal files in that
  // directory are read.
  int opened = folder.empty() ? sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY)
                              : sd_journal_open_directory(&journal, folder.c_str(), 0);
  // A journal that can't be opened, such as a missing directory, yields an empty list rather than
  // an error.
  if (opened < 0 || !journal) return records;
  sd_journal_set_data_threshold(journal, kFieldLimit);
  std::string message = std::string("MESSAGE_ID=") + kCoredumpMessage;
  std::string user = "COREDUMP_UID=" + std::to_string(::getuid());
  // With the conjunction, an entry must carry both the coredump message id and the current user's
  // uid to be returned.
  sd_journal_add_match(journal, message.c_str(), 0);
  sd_journal_add_conjunction(journal);
  sd_journal_add_match(journal, user.c_str(), 0);
  // Negative moments are clamped to 0, and milliseconds become microseconds: 2000 ms seeks to
  // 2000000 µs, so earlier entries are skipped.
  double sinceMicros = std::max(0.0, sinceMilliseconds) * 1000.0;
  sd_journal_seek_realtime_usec(journal, static_cast<uint64_t>(sinceMicros));
  while (sd_journal_next(journal) > 0) {
    uint64_t realtime = 0;
    // An entry whose time can't be read is skipped entirely.
    if (sd_journal_get_realtime_usec(journal, &realtime) < 0) continue;
    Record record;
    // The entry time is stored as decimal microseconds under the name parse reads, alongside the
    // entry's own fields.
    record["__REALTIME_TIMESTAMP"] = std::to_string(realtime);
    const void* data = nullptr;
    size_t length = 0;
    SD_JOURNAL_FOREACH_DATA(journal, data, length) {
      std::string_view entry(static_cast<const char*>(data), length);
      size_t equals = entry.find('=');
      // Each field is split at its first '=', so values may contain '='. A field name that repeats
      // keeps its last value.
      if (equals == std::string_view::npos) continue;
      record[std::string(entry.substr(0, equals))] = std::string(entry.substr(equals + 1));
    }
    records.push_back(std::move(record));
  }
  sd_journal_close(journal);
  return records;
}

velto::Value::Array since(double millisecondsSince1970) {
  Owner owner = currentOwner();
  // Without a known executable nothing can be matched to this installation.
  if (owner.executable.empty()) return {};
  // A test instance may point the reader at a journal of its own.
  std::string folder;
  auto host = services::ServicesHost::current();
  // The test journal folder is used only when the host reports a test instance and provides test
  // values; a missing value leaves the system journal.
  if (host.testInstance && host.testInstance() && host.testValue) folder = host.testValue("crashJournal").value_or("");
  std::vector<velto::Value::Object> browser, helpers;
  for (const Record& record : journalRecords(folder, millisecondsSince1970)) {
    auto summary = parse(record, owner);
    // Only summaries whose entry time is strictly after the moment are kept; a missing time of 0
    // never passes.
    if (!summary || !(fileTime(*summary) > millisecondsSince1970)) continue;
    const velto::Value* kind = summary->find("process");
    (kind && kind->isString() && kind->asString() == "browser" ? browser : helpers).push_back(std::move(*summary));
  }
  // Runs before trimming, so the engine record can match any browser abort in the window, not only
  // the five newest.
  attachHermesFatal(browser);
  auto byTime = [](const velto::Value::Object& a, const velto::Value::Object& b) { return fileTime(a) < fileTime(b); };
  velto::Value::Array out;
  for (auto* part : {&browser, &helpers}) {
    std::stable_sort(part->begin(), part->end(), byTime);
    // After the ascending sort, skipping all but the last five keeps the newest: with 7 summaries,
    // indexes 2 to 6 stay.
    size_t skip = part->size() > kPerKind ? part->size() - kPerKind : 0;
    for (size_t i = skip; i < part->size(); ++i) out.push_back(velto::Value((*part)[i]));
  }
  // Merging then sorts the two groups together oldest first; stable sorting keeps browser entries
  // ahead of helper entries with the same fileTime.
  std::stable_sort(out.begin(), out.end(), [](const velto::Value& a, const velto::Value& b) {
    return fileTime(a.asObject()) < fileTime(b.asObject());
  });
  return out;
}

}  // namespace CrashReports
