/*
 * Moves finished downloads into folders under the user's home, limited to the Downloads folder and
 * the approved folders. `noteDownloadEvent` records each download event by id and captures an
 * identity (SHA-256 and size) once a download finishes. `moveDownloadAt` finds the record for a
 * path, marks its id busy and calls `move`. `move` walks to the target folder through descriptors
 * without following links, claims the file into a private staging folder beside it, checks the
 * identity and renames the file into place. Each step is written to a journal in user defaults, so
 * `reconcileJournal` at construction can complete or undo a move interrupted by a crash. `lock_`
 * guards the records, identities, busy ids, approved folders and the persisted moved list.
 */
#include "host/download_mover.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "base/crypto.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "host/safe_files.h"
#include "platform/foundation/user_defaults.h"

using velto::Value;
using velto_files::DescriptorPath;
using velto_files::RenameNoReplace;
using velto_files::ScopedFd;

namespace {

constexpr const char* kMovedKey = "VeltoMovedDownloads";
constexpr const char* kJournalKey = "VeltoDownloadMoveJournal";
// Cap on remembered download records; the oldest id in `recordOrder_` is dropped first.
constexpr size_t kMaxRecords = 1000;
// Cap on persisted moved entries; only the newest 200 are kept.
constexpr size_t kMaxMoved = 200;

// Empty when the member is missing or not a string, so callers treat an empty result as absent.
std::string Text(const Value& value, std::string_view key) {
  const Value* member = value.isObject() ? value.find(key) : nullptr;
  return member && member->isString() ? member->asString() : "";
}

// True only for a boolean member that is true; missing or non-boolean members count as false.
bool Flag(const Value& value, std::string_view key) {
  const Value* member = value.isObject() ? value.find(key) : nullptr;
  return member && member->isBool() && member->asBool();
}

std::string LastComponent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A bare name gives ".", "/a" gives "/", and "/x/y" gives "/x".
std::string DirectoryPath(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Join(const std::string& folder, std::string_view name) {
  return folder.empty() || folder.back() == '/' ? folder + std::string(name) : folder + "/" + std::string(name);
}

// "~/a/b/" as {"a", "b"}; none for anything that could leave the home folder.
std::optional<std::vector<std::string>> FolderComponents(std::string_view text) {
  // Trailing slashes are dropped first, so the last part ends at `rest.size()` and `start` then
  // passes the end. Empty parts from "//", ".", "..", or an embedded NUL reject the whole path.
  // For example, "~/" and "~/a/../b" give none.
  if (text.substr(0, 2) != "~/") return std::nullopt;
  std::string rest(text.substr(2));
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty()) return std::nullopt;
  std::vector<std::string> parts;
  for (size_t start = 0; start <= rest.size();) {
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) return std::nullopt;
    parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// The lower-case hexadecimal SHA-256 of an open file from its start, or none on a read error.
std::optional<std::string> Sha256Of(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  // Reads 1 MiB at a time with pread from offset 0, so the descriptor's own file position neither
  // matters nor moves; reads interrupted by a signal are retried.
  std::vector<unsigned char> buffer(1 << 20);
  off_t offset = 0;
  while (true) {
    ssize_t got = pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got));
    offset += got;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
  static const char* kHex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

// UTF-8 code points of the text, each with its byte range.
struct CodePoint {
  char32_t value;
  size_t start, length;
};
// Advances by each code point's reported length, so the byte ranges tile the text without gaps.
std::vector<CodePoint> CodePoints(std::string_view text) {
  std::vector<CodePoint> points;
  for (size_t i = 0; i < text.size();) {
    auto point = velto::utf8::codePointAt(text, i);
    points.push_back({point.value, i, point.length});
    i += point.length;
  }
  return points;
}

// Case-insensitive, so ".TAR" also matches.
bool EndsWithTar(const std::string& rest) {
  if (rest.size() < 4) return false;
  std::string tail = rest.substr(rest.size() - 4);
  for (auto& c : tail) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return tail == ".tar";
}

// The name with `suffix` before its extension ("a (2).tar.gz"), shortened at whole characters so
// that it fits in 255 bytes.
std::string NameWithSuffix(const std::string& name, const std::string& suffix) {
  std::string rest = name, extension;
  if (auto dot = name.rfind('.'); dot != std::string::npos) {
    rest = name.substr(0, dot);
    extension = name.substr(dot + 1);
    if (EndsWithTar(rest)) {
      extension = rest.substr(rest.size() - 3) + "." + extension;
      rest.resize(rest.size() - 4);
    }
  }
  if (rest.empty() || extension.size() > 24) {
    rest = name;
    extension.clear();
  }
  std::string tail = extension.empty() ? suffix : suffix + "." + extension;
  size_t room = tail.size() >= 254 ? 1 : 255 - tail.size();
  if (rest.size() > room) {
    // Whole code points, keeping a base character with the marks that follow it.
    auto points = CodePoints(rest);
    size_t keep = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      size_t end = points[i].start + points[i].length;
      if (end > room) break;
      // A code point is a cut point only when the next one is not a combining mark (U+0300 to
      // U+036F), a zero-width joiner or a variation selector. That way a base character is never
      // kept without its marks. If no whole cluster fits, the stem becomes empty.
      bool nextJoins = i + 1 < points.size() &&
                       ((points[i + 1].value >= 0x300 && points[i + 1].value <= 0x36F) || points[i + 1].value == 0x200D ||
                        (points[i + 1].value >= 0xFE00 && points[i + 1].value <= 0xFE0F));
      if (!nextJoins) keep = end;
    }
    rest.resize(keep);
  }
  return rest + tail;
}

Value::Object Failure(const std::string& reason) { return Value::Object{{"ok", false}, {"reason", reason}}; }

Value::Object StagedFailure(const std::string& reason, const std::optional<std::string>& staged) {
  auto answer = Failure(reason);
  if (staged) answer.set("stagedPath", *staged);
  return answer;
}

std::string HomeFolder() {
  // Uses the password-database home first, then HOME, then "/".
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir) return entry->pw_dir;
  const char* home = getenv("HOME");
  return home && *home ? home : "/";
}

}  // namespace

VeltoDownloadMover& VeltoDownloadMover::shared() {
  // Created on the first call and never deleted.
  static auto* mover = new VeltoDownloadMover(HomeFolder(), foundation::UserDefaults::standardUserDefaults());
  return *mover;
}

VeltoDownloadMover::VeltoDownloadMover(std::string home, foundation::UserDefaults& defaults)
    : home_(std::move(home)), defaults_(defaults) {
  // Keeps only persisted entries that have an id and string "from" and "to" paths; malformed ones
  // are dropped.
  if (auto moved = defaults_.arrayForKey(kMovedKey)) {
    for (const auto& entry : *moved) {
      if (!Text(entry, "id").empty() && entry["from"].isString() && entry["to"].isString()) moved_.push_back(entry);
    }
  }
  // Runs last, so entries finished during reconciliation join the moved list loaded above.
  reconcileJournal();
}

// Drops control characters, DEL, bidirectional marks and the byte-order mark, and turns ':' and
// '/' into '_'. It then trims whitespace and strips leading dots, so "..hidden" becomes "hidden".
// An empty result becomes "download", and anything over 255 bytes is shortened at whole
// characters.
std::string VeltoDownloadMover::safeFileName(std::string_view name) {
  std::string kept;
  for (const auto& point : CodePoints(name)) {
    char32_t c = point.value;
    if (c < 0x20 || c == 0x7F || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF) {
      continue;
    }
    if (c == ':' || c == '/') {
      kept += '_';
    } else {
      kept.append(name.substr(point.start, point.length));
    }
  }
  std::string result = velto::strings::trim(kept, velto::strings::kWhitespace);
  while (!result.empty() && result.front() == '.') result = velto::strings::trim(std::string_view(result).substr(1), velto::strings::kWhitespace);
  if (result.empty()) result = "download";
  if (result.size() > 255) result = NameWithSuffix(result, "");
  return result;
}

// The caller must hold `lock_`. When the id was moved before, the earliest "from" is kept, so a
// chain A→B→C is stored as A→C. The list is trimmed to the newest entries and persisted, and the
// live record's path and filename follow the move.
void VeltoDownloadMover::lockedRemember(const std::string& id, const std::string& from, const std::string& to) {
  std::string first = from;
  if (const Value* earlier = movedEntryFor(id)) first = Text(*earlier, "from");
  moved_.push_back(Value::object({{"id", id}, {"from", first}, {"to", to}}));
  if (moved_.size() > kMaxMoved) moved_.erase(moved_.begin(), moved_.end() - kMaxMoved);
  defaults_.setObject(Value(moved_), kMovedKey);
  if (auto record = records_.find(id); record != records_.end() && record->second.isObject()) {
    record->second.asObject().set("path", to);
    record->second.asObject().set("filename", LastComponent(to));
  }
}

const Value* VeltoDownloadMover::movedEntryFor(const std::string& id) const {
  // Searches newest first, so the latest move of an id wins.
  for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
    if (Text(*it, "id") == id) return &*it;
  }
  return nullptr;
}

// A null entry erases the id. An empty journal removes the key entirely instead of storing an
// empty dictionary.
void VeltoDownloadMover::journal(const std::string& id, const Value* entry) {
  {
    std::lock_guard guard(lock_);
    Value::Object entries = defaults_.dictionaryForKey(kJournalKey).value_or(Value::Object{});
    if (entry) {
      entries.set(id, *entry);
    } else {
      entries.erase(id);
    }
    if (entries.empty()) {
      defaults_.removeObjectForKey(kJournalKey);
    } else {
      defaults_.setObject(Value(std::move(entries)), kJournalKey);
    }
  }
  // On disk before the next file step, so a crash right after it finds the entry.
  defaults_.synchronize();
}

// For each entry, a placed regular file means the move finished, so it is remembered. Otherwise a
// file still in staging is renamed back to its source when that path is free; if that fails, the
// staged location is remembered. `rmdir` removes the staging folder only when it is empty. The
// journal is then cleared as a whole.
void VeltoDownloadMover::reconcileJournal() {
  auto entries = defaults_.dictionaryForKey(kJournalKey);
  if (!entries) return;
  for (const auto& [id, entry] : *entries) {
    std::string source = Text(entry, "source"), staging = Text(entry, "staging"), name = Text(entry, "name");
    if (source.empty() || staging.empty() || name.empty()) continue;
    struct stat info;
    std::string placed = Text(entry, "placed");
    std::string staged = Join(staging, name);
    if (!placed.empty() && lstat(placed.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      std::lock_guard guard(lock_);
      lockedRemember(id, source, placed);
    } else if (lstat(staged.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      // The source counts as free only when lstat fails with ENOENT; any other error keeps the
      // file staged.
      bool sourceFree = lstat(source.c_str(), &info) != 0 && errno == ENOENT;
      if (!sourceFree || !RenameNoReplace(AT_FDCWD, staged, AT_FDCWD, source)) {
        std::lock_guard guard(lock_);
        lockedRemember(id, source, staged);
      }
    }
    rmdir(staging.c_str());
  }
  defaults_.removeObjectForKey(kJournalKey);
  defaults_.synchronize();
}

// Events without an id pass through unchanged. When the id was moved and the event still names the
// original path, the path and filename are rewritten to the new place. New ids join
// `recordOrder_`, and past 1000 the oldest record and its identity are dropped.
Value VeltoDownloadMover::noteDownloadEvent(const Value& given) {
  std::string id = Text(given, "id");
  if (id.empty()) return given;
  Value record = given;
  std::lock_guard guard(lock_);
  if (const Value* moved = movedEntryFor(id); moved && Text(*moved, "from") == Text(record, "path")) {
    std::string to = Text(*moved, "to");
    record.asObject().set("path", to);
    record.asObject().set("filename", LastComponent(to));
  }
  if (!records_.count(id)) {
    recordOrder_.push_back(id);
    if (recordOrder_.size() > kMaxRecords) {
      records_.erase(recordOrder_.front());
      identities_.erase(recordOrder_.front());
      recordOrder_.erase(recordOrder_.begin());
    }
  }
  records_[id] = record;
  // An identity is taken once per id, only from a finished event that is neither dangerous nor off
  // the record and has a 64-character lower-case hex "sha256" and a numeric "received".
  if (!identities_.count(id) && Text(record, "state") == "finished" && !Flag(record, "dangerous") &&
      !Flag(record, "offTheRecord")) {
    std::string digest = Text(record, "sha256");
    const Value* received = record.find("received");
    bool hex = digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (hex && received && received->isNumber()) {
      identities_[id] = Identity{digest, static_cast<int64_t>(received->asDouble())};
    }
  }
  return record;
}

// Entries that `FolderComponents` rejects are dropped silently; the list replaces the previous
// one.
void VeltoDownloadMover::setApprovedFolders(const std::vector<std::string>& folders) {
  std::vector<std::vector<std::string>> approved;
  for (const auto& folder : folders) {
    if (auto parts = FolderComponents(folder)) approved.push_back(std::move(*parts));
  }
  std::lock_guard guard(lock_);
  approved_ = std::move(approved);
}

void VeltoDownloadMover::rememberMove(const std::string& id, const std::string& from, const std::string& to) {
  if (id.empty() || from.empty() || to.empty()) return;
  std::lock_guard guard(lock_);
  lockedRemember(id, from, to);
}

// Test hook called between the phases of a move with the staging path.
void VeltoDownloadMover::step(std::string_view name, const std::string& staging) const {
  if (stepHook_) stepHook_(name, staging);
}

// Uses the newest record whose path matches. The checks run in a fixed order, so an off-the-record
// download reports "private" before any other reason. `inFlight_` refuses a second move of the
// same id. The lock is released during the file work, and the id is cleared whether `move` returns
// or throws.
Value::Object VeltoDownloadMover::moveDownloadAt(const std::string& path, const std::string& folder) {
  if (path.empty()) return Failure("notADownload");
  std::string id;
  Identity identity;
  std::vector<std::vector<std::string>> approved;
  {
    std::lock_guard guard(lock_);
    for (auto it = recordOrder_.rbegin(); it != recordOrder_.rend(); ++it) {
      if (Text(records_[*it], "path") == path) {
        id = *it;
        break;
      }
    }
    if (id.empty()) return Failure("notADownload");
    const Value& record = records_[id];
    if (Flag(record, "offTheRecord")) return Failure("private");
    if (Flag(record, "dangerous")) return Failure("dangerous");
    if (Text(record, "state") != "finished") return Failure("notFinished");
    auto known = identities_.find(id);
    if (known == identities_.end()) return Failure("noIdentity");
    if (inFlight_.count(id)) return Failure("busy");
    identity = known->second;
    approved = approved_;
    inFlight_.insert(id);
  }
  Value::Object answer;
  try {
    answer = move(id, identity, approved, path, folder);
  } catch (...) {
    std::lock_guard guard(lock_);
    inFlight_.erase(id);
    throw;
  }
  std::lock_guard guard(lock_);
  inFlight_.erase(id);
  return answer;
}

// Picks the longest approved folder that is a prefix of the target, with Downloads always
// approved. For approved "Documents/Work" and target "~/Documents/Work/Reports", the prefix is 2.
Value::Object VeltoDownloadMover::move(const std::string& id, const Identity& identity,
                                       const std::vector<std::vector<std::string>>& approvedFolders,
                                       const std::string& path, const std::string& folder) {
  auto components = FolderComponents(folder);
  if (!components) return Failure("folderNotAllowed");
  auto approved = approvedFolders;
  approved.push_back({"Downloads"});
  size_t prefix = 0;
  for (const auto& candidate : approved) {
    if (candidate.size() <= components->size() && candidate.size() > prefix &&
        std::equal(candidate.begin(), candidate.end(), components->begin())) {
      prefix = candidate.size();
    }
  }
  if (prefix == 0) return Failure("folderNotAllowed");

  // Down from the home folder one component at a time, never through a link; only the approved
  // folder itself and what lies below it may be made.
  ScopedFd target(open(home_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!target) return Failure("folderUnreadable");
  for (size_t i = 0; i < components->size(); ++i) {
    const std::string& part = (*components)[i];
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = openat(target.get(), part.c_str(), flags);
    // Creation is allowed from component `prefix - 1` onward, so the approved folder itself and
    // anything below it may be made. The folders above it must already exist.
    if (next < 0 && errno == ENOENT && i + 1 >= prefix) {
      if (mkdirat(target.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return Failure("folderNotCreated");
      next = openat(target.get(), part.c_str(), flags);
    }
    // Tells a missing folder, a symbolic link and a non-folder apart for the reason returned.
    if (next < 0) {
      struct stat info;
      if (fstatat(target.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return Failure(errno == ENOENT ? "folderMissing" : "folderUnreadable");
      }
      if (S_ISLNK(info.st_mode)) return Failure("symlink");
      return Failure(S_ISDIR(info.st_mode) ? "folderUnreadable" : "notAFolder");
    }
    target = ScopedFd(next);
  }

  const std::string fileFolder = DirectoryPath(path), name = LastComponent(path);
  ScopedFd source(open(fileFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!source) return Failure("missing");
  struct stat file;
  if (fstatat(source.get(), name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) return Failure("missing");
  if (!S_ISREG(file.st_mode)) return Failure("notAFile");
  // A file with more than one hard link is refused.
  if (file.st_nlink > 1) return Failure("linked");

  struct stat sourceInfo, targetInfo;
  if (fstat(source.get(), &sourceInfo) != 0 || fstat(target.get(), &targetInfo) != 0) return Failure("failed");
  // The renames cannot cross volumes, so source and target must share a device.
  if (sourceInfo.st_dev != targetInfo.st_dev) return Failure("crossesVolumes");
  // The file already sits in the target folder, so the move reports success with the path
  // unchanged.
  if (sourceInfo.st_ino == targetInfo.st_ino) return Value::Object{{"ok", true}, {"path", path}};

  std::string stagingName;
  // Tries up to 16 fresh names; only EEXIST leads to another try.
  for (int attempt = 0; attempt < 16 && stagingName.empty(); ++attempt) {
    std::string candidate = velto_files::TemporaryName(".velto-moving-");
    if (mkdirat(source.get(), candidate.c_str(), 0700) == 0) {
      stagingName = candidate;
    } else if (errno != EEXIST) {
      return Failure("failed");
    }
  }
  if (stagingName.empty()) return Failure("failed");
  const std::string staging = Join(fileFolder, stagingName);
  ScopedFd stage(openat(source.get(), stagingName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat stageInfo;
  // The staging folder must be a directory owned by the effective user with no group or other
  // permission bits.
  if (!stage || fstat(stage.get(), &stageInfo) != 0 || !S_ISDIR(stageInfo.st_mode) ||
      stageInfo.st_uid != geteuid() || (stageInfo.st_mode & 077) != 0) {
    unlinkat(source.get(), stagingName.c_str(), AT_REMOVEDIR);
    return Failure("failed");
  }

  Value entry = Value::object({{"source", path},
                               {"staging", staging},
                               {"name", name},
                               {"sha256", identity.sha256},
                               {"size", identity.size},
                               {"folder", folder}});
  // Journaled before the first rename, so a crash between the two steps leaves an entry that
  // `reconcileJournal` can act on.
  journal(id, &entry);
  auto removeStaging = [&] { unlinkat(source.get(), stagingName.c_str(), AT_REMOVEDIR); };

  // Moving the file into staging removes it from its download path while it is checked.
  if (!RenameNoReplace(source.get(), name, stage.get(), name)) {
    int error = errno;
    removeStaging();
    journal(id, nullptr);
    return Failure(error == ENOENT ? "missing" : "failed");
  }

  auto remember = [&](const std::string& to) {
    std::lock_guard guard(lock_);
    lockedRemember(id, path, to);
  };
  // Leaves the file in the staging folder under `stagedName` (none: where it is is unknown).
  auto leave = [&](const std::string& reason, const std::string& stagedName) {
    auto where = DescriptorPath(stage.get());
    std::optional<std::string> staged;
    if (where) staged = stagedName.empty() ? *where : Join(*where, stagedName);
    if (staged && stagedName == name) remember(*staged);
    journal(id, nullptr);
    return StagedFailure(reason, staged);
  };
  // Puts the file back under its original name and drops the staging folder. If that rename fails,
  // the file stays staged and its location is remembered.
  auto giveBack = [&](const std::string& reason) {
    if (RenameNoReplace(stage.get(), name, source.get(), name)) {
      removeStaging();
      journal(id, nullptr);
      return Failure(reason);
    }
    return leave(reason, name);
  };

  step("claimed", staging);
  // O_NONBLOCK stops the open from waiting if the staged name has become a FIFO; the regular-file
  // check follows.
  ScopedFd claimed(openat(stage.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat staged;
  if (!claimed || fstat(claimed.get(), &staged) != 0 || !S_ISREG(staged.st_mode)) return giveBack("changed");
  if (staged.st_nlink != 1) return giveBack("linked");
  // Both size and hash must match the identity taken when the download finished.
  if (staged.st_size != identity.size || Sha256Of(claimed.get()) != identity.sha256) return giveBack("changed");

  step("verified", staging);
  const std::string cleaned = safeFileName(name);
  std::string used;
  // Tries the cleaned name, then "name (1)" up to "name (999)". ENOENT means the staged file
  // vanished, so its location is reported as unknown.
  for (int i = 0; i < 1000; ++i) {
    std::string candidate = i == 0 ? cleaned : NameWithSuffix(cleaned, " (" + std::to_string(i) + ")");
    if (RenameNoReplace(stage.get(), name, target.get(), candidate)) {
      used = candidate;
      break;
    }
    if (errno == EEXIST) continue;
    if (errno == ENOENT) return leave("changed", "");
    return giveBack(errno == EXDEV ? "crossesVolumes" : "failed");
  }
  if (used.empty()) return giveBack("tooManyCollisions");

  // Falls back to the home folder joined with the components when the target descriptor's path
  // cannot be read.
  std::string base = DescriptorPath(target.get()).value_or([&] {
    std::string joined = home_;
    for (const auto& part : *components) joined = Join(joined, part);
    return joined;
  }());
  const std::string finalPath = Join(base, used);
  // The final path is journaled, so a crash after the rename is remembered as a finished move.
  entry.asObject().set("placed", finalPath);
  journal(id, &entry);
  step("placed", staging);

  struct stat placed;
  // Confirms the name now in the target is the inode that was verified and that it has exactly one
  // link.
  bool present = fstatat(target.get(), used.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0;
  bool same = present && placed.st_dev == staged.st_dev && placed.st_ino == staged.st_ino;
  if (same && placed.st_nlink == 1) {
    Value event;
    {
      std::lock_guard guard(lock_);
      lockedRemember(id, path, finalPath);
      event = records_[id];
    }
    removeStaging();
    journal(id, nullptr);
    return Value::Object{{"ok", true}, {"path", finalPath}, {"event", event}};
  }
  // Same file but hard-linked meanwhile: it is pulled back into staging and returned to its
  // source. If that fails, the failure names the final path.
  if (same) {
    if (RenameNoReplace(target.get(), used, stage.get(), name)) return giveBack("linked");
    journal(id, nullptr);
    return StagedFailure("linked", finalPath);
  }
  // A missing or different file is reported as changed. Anything found at the final path is moved
  // into staging as "not-<name>", and if that rename fails its path is reported as `strayPath`.
  auto answer = leave("changed", "");
  if (present && !RenameNoReplace(target.get(), used, stage.get(), "not-" + name)) {
    answer.set("strayPath", finalPath);
  }
  return answer;
}
