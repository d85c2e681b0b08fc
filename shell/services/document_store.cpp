/*
 * Keeps named text documents as files in a single data folder. write stages the text under the
 * name's last component with a rising generation, then lands it on the store's queue by an atomic
 * rename; a failed landing is retried with backoff until it lands or a newer write or a remove
 * replaces the entry. read and exists see staged text before the file. create, copy, sync and the
 * Sync variants write durably instead, flushing both the file and its folder, on the same queue.
 * The staged map, the generation, the closed flag and the queue all live in one process-wide
 * DocumentState, which close marks to refuse later writes and removes.
 */
#include "shell/services/document_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "base/log.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "platform/appkit/notification_names.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/process_info.h"
#include "shell/services/document_store_internal.h"
#include "shell/services/services_host.h"

namespace services {

// A function-local static pointer, so it is built on first use from whichever thread gets there
// first.
DocumentState& documentState() {
  static DocumentState* s = new DocumentState;  // used by exit paths; never destroyed
  return *s;
}

// Builds a user-facing description for each kind, with the name in quotes.
DocumentError DocumentError::of(Kind kind, const std::string& name) {
  DocumentError e;
  e.kind = kind;
  switch (kind) {
    case Kind::noPermission:
      e.description = "You don't have permission to save the file \"" + name + "\".";
      break;
    case Kind::fileExists:
      e.description = "The file \"" + name + "\" couldn't be saved because a file with the same name already exists.";
      break;
    case Kind::unknown:
      e.description = "The file \"" + name + "\" couldn't be saved.";
      break;
    case Kind::gone:
      e.description = "The document \"" + name + "\" doesn't exist.";
      break;
    case Kind::system:
      e.description = "The operation on \"" + name + "\" couldn't be completed.";
      break;
  }
  return e;
}

// Always of kind system, keeping the errno and describing it as what, then ": ", then strerror's
// text.
DocumentError DocumentError::fromErrno(int errnum, const std::string& what) {
  DocumentError e;
  e.kind = Kind::system;
  e.errnum = errnum;
  e.description = what + ": " + std::strerror(errnum);
  return e;
}

namespace {

// Trailing slashes are dropped except on a lone "/": "a/b/" gives "b", "/" gives "/", and a name
// with no slash comes back unchanged.
std::string lastComponent(const std::string& name) {
  std::string trimmed = name;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return trimmed;
  if (trimmed == "/") return "/";
  return trimmed.substr(slash + 1);
}

// "/x" gives "/", "a/b" gives "a", and "x" gives ".".
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The host's folder wins if it names a non-empty one. Otherwise the base is XDG_DATA_HOME when it
// is absolute, or ~/.local/share, joined with the bundle identifier, or with "Velto" when there is
// none.
std::string dataFolder() {
  ServicesHost host = ServicesHost::current();
  if (host.dataDirectory) {
    if (auto folder = host.dataDirectory(); folder && !folder->empty()) return *folder;
  }
  auto& info = foundation::ProcessInfo::processInfo();
  std::string base = info.environmentValue("XDG_DATA_HOME").value_or("");
  if (base.empty() || base[0] != '/') base = velto::files::joinPath(info.homeDirectory(), ".local/share");
  std::string id = host.bundleIdentifier ? host.bundleIdentifier() : "";
  return velto::files::joinPath(base, id.empty() ? "Velto" : id);
}

// "." + a name + "." + a 36-character upper-case UUID + ".tmp": a temporary file of the store's.
bool isStoreTemporary(std::string_view name) {
  constexpr std::string_view ending = ".tmp";
  constexpr size_t uuidLength = 36;
  // The shortest possible match is 1 + 1 + 1 + 36 + 4 = 43 characters (a dot, a one-character
  // name, a dot, the UUID, ".tmp"), so shorter names are rejected.
  if (name.size() < 1 + 1 + 1 + uuidLength + ending.size() || name[0] != '.' || !name.ends_with(ending)) return false;
  std::string_view uuid = name.substr(name.size() - ending.size() - uuidLength, uuidLength);
  // The character just before the UUID must be the dot that separates it from the name.
  if (name[name.size() - ending.size() - uuidLength - 1] != '.') return false;
  for (size_t i = 0; i < uuid.size(); ++i) {
    char c = uuid[i];
    // Dashes sit at 8, 13, 18 and 23 (the 8-4-4-4-12 layout); every other position must be 0–9 or
    // A–F, so a lower-case UUID doesn't match.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The temporary files a killed writer left in the folder. Every write of this process runs on the
// store's queue, so on that queue none of them is still being written.
void removeLeftTemporaries(const std::string& folder) {
  // O_DIRECTORY makes the open fail unless the path is a folder. Once fdopendir succeeds it owns
  // fd, which is why only the failure path closes fd by hand.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  // Names are collected first and unlinked after the scan, so the folder isn't changed while
  // readdir walks it.
  std::vector<std::string> left;
  while (dirent* entry = ::readdir(dir)) {
    struct stat st {};
    // Only regular files are taken; fstatat doesn't follow links, so a symlink with a matching
    // name is left alone.
    if (isStoreTemporary(entry->d_name) && ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
      left.push_back(entry->d_name);
  }
  for (const std::string& name : left) ::unlinkat(::dirfd(dir), name.c_str(), 0);
  ::closedir(dir);
}

std::string folderOrThrow() {
  std::string folder = dataFolder();
  if (!velto::files::makeFolders(folder, 0755)) {
    // makeFolders may fail without setting errno; EIO is reported in that case.
    int err = errno ? errno : EIO;
    throw DocumentFolderError{DocumentError::fromErrno(err, "The data folder " + folder + " couldn't be made")};
  }
  // The store opens on a folder once per process: what a killed writer left there goes first.
  static std::mutex openedLock;
  // Shared across threads, so it is guarded by openedLock; insert's second is true only the first
  // time a folder is seen.
  static std::set<std::string> opened;
  bool first;
  {
    std::lock_guard guard(openedLock);
    first = opened.insert(folder).second;
  }
  // The clean-up is queued on the store's queue, so it runs before any write queued after it and
  // never alongside one.
  if (first) documentState().queue.async([folder] { removeLeftTemporaries(folder); });
  return folder;
}

std::optional<DocumentError> tooBig(const std::string& name, size_t size) {
  // A size of exactly kSizeLimit is allowed; one byte more is refused with EFBIG.
  if (size <= DocumentStore::kSizeLimit) return std::nullopt;
  return DocumentError::fromErrno(EFBIG, "Saving " + name);
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  // Uses lstat, so a symlink, even one pointing to a file, doesn't count as a regular file.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True only when the path itself is absent (ENOENT) and its parent is an existing folder. Any
// other lstat failure, or a missing parent, isn't counted as missing, so callers don't report a
// document gone when its folder can't be reached.
bool confirmedMissing(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return false;
  struct stat parent {};
  return ::stat(parentOf(path).c_str(), &parent) == 0 && S_ISDIR(parent.st_mode);
}

std::string temporarySibling(const std::string& target) {
  // For a target named notes.txt this gives ".notes.txt." plus a UUID plus ".tmp" in the same
  // folder.
  return velto::files::joinPath(parentOf(target), "." + lastComponent(target) + "." + velto::uuid::forName() + ".tmp");
}

// Writes all of `text` to a new file that must not exist yet; the error's number on failure.
int writeNewFile(const std::string& path, const std::string& text) {
  // O_EXCL fails if the file already exists and O_NOFOLLOW refuses a symlink, so nothing already
  // at the path is ever written through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried, while a write that returns zero bytes counts as EIO.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(path.c_str());
      return err;
    }
    done += static_cast<size_t>(n);
  }
  // A failing close also unlinks the file, since its data may not have reached it.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return err;
  }
  return 0;
}

// The atomic, unflushed replacement of a landing: whole into a dotted sibling, then renamed.
std::optional<DocumentError> replaceAtomically(const std::string& path, const std::string& text) {
  std::string tmp = temporarySibling(path);
  if (int err = writeNewFile(tmp, text)) return DocumentError::fromErrno(err, "Writing " + path);
  // rename replaces the target in one step, so a reader sees either the old contents or the whole
  // new text.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return DocumentError::fromErrno(err, "Writing " + path);
  }
  return std::nullopt;
}

void callWaiters(std::vector<DocumentDone>& waiters, const std::optional<DocumentError>& outcome) {
  for (auto& waiter : waiters)
    if (waiter) waiter(outcome);
}

// Declared ahead because land and scheduleRetry call each other.
void land(const std::string& key, uint64_t generation, int attempt);

void scheduleRetry(const std::string& key, uint64_t generation, int attempt) {
  // The delay is 2 << min(attempt, 5) seconds, capped at 60. Attempt 0 waits 2 s, then 4, 8, 16
  // and 32; from attempt 5 on it is 64, capped to 60. From attempt 99 on, the count flush uses,
  // the delay is always 60 s.
  int n = std::min(attempt, 5);
  long seconds = std::min(2L << n, 60L);
  if (attempt >= 99) seconds = 60;
  documentState().queue.after(std::chrono::seconds(seconds), [key, generation, attempt] { land(key, generation, attempt + 1); });
}

// Copies the url and contents under the lock and writes without holding it. It then checks the
// generation again: if a newer write or a remove has replaced the entry, that entry's waiters and
// the entry itself are left untouched.
void land(const std::string& key, uint64_t generation, int attempt) {
  DocumentState& s = documentState();
  std::string url, contents;
  {
    std::lock_guard guard(s.lock);
    auto it = s.staged.find(key);
    // A missing entry or a different generation means this landing is out of date.
    if (it == s.staged.end() || it->second.generation != generation) return;
    url = it->second.url;
    contents = it->second.contents;
  }
  std::optional<DocumentError> outcome = replaceAtomically(url, contents);
  std::vector<DocumentDone> waiters;
  {
    std::lock_guard guard(s.lock);
    auto it = s.staged.find(key);
    if (it != s.staged.end() && it->second.generation == generation) {
      waiters = std::move(it->second.waiters);
      // Waiters are taken whether the write succeeded or failed, so each one hears only the
      // outcome of the next attempt.
      it->second.waiters.clear();
      // On failure the entry stays staged, so read still returns its text and the retry can find
      // it.
      if (!outcome) s.staged.erase(it);
    }
  }
  callWaiters(waiters, outcome);
  if (outcome) {
    velto::log::line("velto", "Velto: saving " + key + " failed (try " + std::to_string(attempt + 1) +
                                  "): " + outcome->description);
    // The retry is scheduled even if the entry was replaced meanwhile; it then returns at the
    // generation check.
    scheduleRetry(key, generation, attempt);
  }
}

// Removes the key's staged entry under the lock (the caller holds it) and hands back its waiters.
std::vector<DocumentDone> takeEntry(DocumentState& s, const std::string& key) {
  std::vector<DocumentDone> waiters;
  auto it = s.staged.find(key);
  if (it != s.staged.end()) {
    waiters = std::move(it->second.waiters);
    s.staged.erase(it);
  }
  return waiters;
}

// Durably puts `text` at `path` through a new dotted sibling: written, flushed, moved in, folder
// flushed.
std::optional<DocumentError> writeDurably(const std::string& path, const std::string& text, const std::string& name) {
  std::string tmp = temporarySibling(path);
  // The temporary file is flushed before the rename so the renamed file is whole after a crash,
  // and the folder is flushed after it so the rename itself persists.
  if (int err = writeNewFile(tmp, text)) return DocumentError::fromErrno(err, "Writing " + path);
  if (!DocumentStore::durable(tmp)) {
    ::unlink(tmp.c_str());
    return DocumentError::of(DocumentError::Kind::unknown, name);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return DocumentError::fromErrno(err, "Writing " + path);
  }
  // By this point the new file is in place; only the folder flush failed, and that is reported as
  // unknown.
  if (!DocumentStore::durable(parentOf(path))) return DocumentError::of(DocumentError::Kind::unknown, name);
  return std::nullopt;
}

}  // namespace

namespace DocumentStore {

// Only the last component of name is used, so "a/b" and "b" name the same document. It throws
// DocumentFolderError when the folder can't be made.
std::string url(const std::string& name) { return velto::files::joinPath(folderOrThrow(), lastComponent(name)); }

std::optional<std::string> read(const std::string& name) {
  std::string path;
  try {
    path = url(name);
  } catch (const DocumentFolderError&) {
    return std::nullopt;
  }
  {
    DocumentState& s = documentState();
    std::lock_guard guard(s.lock);
    // A staged entry wins over the file, so a write can be read back at once, before it has
    // landed.
    auto it = s.staged.find(lastComponent(path));
    if (it != s.staged.end()) return it->second.contents;
  }
  // Files over the limit, files that can't be read and text that isn't valid UTF-8 all read as
  // nothing.
  auto file = velto::files::readBounded(path, kSizeLimit);
  if (file.status != velto::files::ReadStatus::ok) return std::nullopt;
  if (!velto::utf8::isValid(file.contents)) return std::nullopt;
  return file.contents;
}

bool exists(const std::string& name) {
  std::string path;
  try {
    path = url(name);
  } catch (const DocumentFolderError&) {
    // When the folder can't be made, the name is answered as existing.
    return true;
  }
  {
    DocumentState& s = documentState();
    std::lock_guard guard(s.lock);
    if (s.staged.count(lastComponent(path))) return true;
  }
  // Only a confirmed absence answers false; an unclear lstat failure answers true.
  return !confirmedMissing(path);
}

void write(const std::string& name, const std::string& text, DocumentDone done) {
  DocumentState& s = documentState();
  // The terminate observer is added once per process, on the first write, so that staged writes
  // are flushed when the app quits.
  std::call_once(s.flushOnQuit, [] {
    foundation::NotificationCenter::defaultCenter().addObserver(appkit::NSApplicationWillTerminateNotification,
                                                                nullptr, [](const auto&) { flush(); });
  });
  // url can throw DocumentFolderError here, and write doesn't catch it.
  std::string path = url(name);
  std::string key = lastComponent(path);
  // A document past the limit couldn't be read back: it isn't saved at all.
  if (auto refused = tooBig(key, text.size())) {
    if (done) done(refused);
    return;
  }
  uint64_t generation;
  {
    std::unique_lock guard(s.lock);
    // After close, a write is refused with noPermission and nothing is staged.
    if (s.closed) {
      guard.unlock();
      if (done) done(DocumentError::of(DocumentError::Kind::noPermission, key));
      return;
    }
    // Each write takes a new generation, so a landing queued for an earlier one finds a different
    // number and returns.
    generation = ++s.generation;
    Staged entry{path, generation, text, {}};
    // Waiters of an earlier write that hasn't landed move to this entry, and they hear this
    // write's outcome.
    if (auto it = s.staged.find(key); it != s.staged.end()) entry.waiters = std::move(it->second.waiters);
    if (done) entry.waiters.push_back(std::move(done));
    s.staged[key] = std::move(entry);
  }
  // The landing is only queued, so write returns before the file changes.
  s.queue.async([key, generation] { land(key, generation, 0); });
}

void whenSaved(const std::string& name, DocumentDone done) {
  std::string key = lastComponent(url(name));
  DocumentState& s = documentState();
  {
    std::lock_guard guard(s.lock);
    auto it = s.staged.find(key);
    if (it != s.staged.end()) {
      it->second.waiters.push_back(std::move(done));
      return;
    }
  }
  // With nothing staged under the key, done is answered at once with success; otherwise it waits
  // for the next landing attempt.
  if (done) done(std::nullopt);
}

void create(const std::string& name, const std::string& text, DocumentDone done) {
  std::string path = url(name);
  // The captures are by value, so the work outlives this call; it runs on the queue after anything
  // queued earlier.
  documentState().queue.async([path, text, done = std::move(done)] {
    std::string key = lastComponent(path);
    auto answer = [&](std::optional<DocumentError> e) {
      if (done) done(std::move(e));
    };
    if (auto refused = tooBig(key, text.size())) return answer(refused);
    std::string tmp = temporarySibling(path);
    if (int err = writeNewFile(tmp, text)) return answer(DocumentError::fromErrno(err, "Writing " + path));
    if (!durable(tmp)) {
      ::unlink(tmp.c_str());
      return answer(DocumentError::of(DocumentError::Kind::unknown, key));
    }
    // Unlike rename, link fails with EEXIST when the name is taken, so create never replaces an
    // existing document. The temporary file is unlinked either way, which leaves only the linked
    // name.
    int linkError = ::link(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
    ::unlink(tmp.c_str());
    if (linkError == EEXIST) return answer(DocumentError::of(DocumentError::Kind::fileExists, key));
    if (linkError) return answer(DocumentError::of(DocumentError::Kind::unknown, key));
    if (!durable(parentOf(path))) return answer(DocumentError::of(DocumentError::Kind::unknown, key));
    answer(std::nullopt);
  });
}

std::vector<std::string> list(const std::string& prefix) {
  std::string folder;
  try {
    folder = folderOrThrow();
  } catch (const DocumentFolderError&) {
    return {};
  }
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return {};
  while (dirent* entry = ::readdir(dir)) {
    std::string entryName = entry->d_name;
    // Names starting with "." are skipped, which also hides the store's temporary files.
    if (entryName.empty() || entryName[0] == '.') continue;
    // Compares only the first prefix.size() characters, so an empty prefix matches every name.
    if (entryName.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(std::move(entryName));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void remove(const std::string& name) {
  std::string path = url(name);
  std::string key = lastComponent(path);
  DocumentState& s = documentState();
  std::vector<DocumentDone> waiters;
  {
    std::lock_guard guard(s.lock);
    // After close, a remove does nothing and any staged entry stays.
    if (s.closed) return;
    ++s.generation;
    // Dropping the entry means a queued landing finds nothing and returns, and read no longer sees
    // the text.
    waiters = takeEntry(s, key);
  }
  s.queue.async([path, waiters = std::move(waiters)]() mutable {
    if (isRegularFile(path)) ::unlink(path.c_str());
    // Waiters of the dropped write hear success once the file is gone.
    callWaiters(waiters, std::nullopt);
  });
}

void copy(const std::string& source, const std::string& destination, DocumentDone done) {
  std::string from = url(source);
  std::string to = url(destination);
  documentState().queue.async([from, to, done = std::move(done)] {
    std::string key = lastComponent(to);
    auto answer = [&](std::optional<DocumentError> e) {
      if (done) done(std::move(e));
    };
    // gone is reported only when the source is surely absent. Other read failures report their
    // errno, or ENOENT or EIO when there is none.
    if (confirmedMissing(from)) return answer(DocumentError::of(DocumentError::Kind::gone, lastComponent(from)));
    auto contents = velto::files::readBounded(from, kSizeLimit);
    if (contents.status != velto::files::ReadStatus::ok) {
      int err = contents.error ? contents.error : (contents.status == velto::files::ReadStatus::missing ? ENOENT : EIO);
      return answer(DocumentError::fromErrno(err, "Copying " + from));
    }
    // The destination is written durably through a temporary file and replaces any file already
    // there.
    answer(writeDurably(to, contents.contents, key));
  });
}

void sync(const std::string& name, DocumentDone done) {
  std::string path = url(name);
  documentState().queue.async([path, done = std::move(done)] {
    std::string key = lastComponent(path);
    std::optional<DocumentError> outcome;
    if (confirmedMissing(path)) {
      outcome = DocumentError::of(DocumentError::Kind::gone, key);
    } else if (!(isRegularFile(path) && durable(path) && durable(parentOf(path)))) {
      outcome = DocumentError::of(DocumentError::Kind::unknown, key);
    }
    if (done) done(outcome);
  });
}

bool flush() {
  DocumentState& s = documentState();
  // Running on the queue makes flush wait for queued work, with nothing landing alongside it. The
  // keys are copied out first because land takes the lock itself.
  s.queue.sync([&s] {
    std::vector<std::string> keys;
    {
      std::lock_guard guard(s.lock);
      for (const auto& [key, entry] : s.staged) keys.push_back(key);
    }
    for (const auto& key : keys) {
      uint64_t generation;
      {
        std::lock_guard guard(s.lock);
        auto it = s.staged.find(key);
        if (it == s.staged.end()) continue;
        generation = it->second.generation;
      }
      // Attempt 99 means any failure is logged as "try 100" and retried after 60 seconds.
      land(key, generation, 99);
    }
  });
  std::lock_guard guard(s.lock);
  // True only when every staged entry has landed.
  return s.staged.empty();
}

bool writeDurablySync(const std::string& name, const std::string& text, bool allowWhenClosed) {
  // The size is checked before the path is built.
  if (text.size() > kSizeLimit) return false;
  std::string path;
  try {
    path = url(name);
  } catch (const DocumentFolderError&) {
    return false;
  }
  DocumentState& s = documentState();
  bool ok = false;
  s.queue.sync([&] {
    std::string key = lastComponent(path);
    std::vector<DocumentDone> waiters;
    {
      std::lock_guard guard(s.lock);
      // Returning here leaves ok false.
      if (s.closed && !allowWhenClosed) return;
      ++s.generation;
      // Any staged text for the name is dropped in favour of this text, and its waiters hear this
      // write's outcome.
      waiters = takeEntry(s, key);
    }
    auto outcome = writeDurably(path, text, key);
    callWaiters(waiters, outcome);
    ok = !outcome;
  });
  return ok;
}

void removeSync(const std::string& name, bool allowWhenClosed) {
  std::string path;
  try {
    path = url(name);
  } catch (const DocumentFolderError&) {
    return;
  }
  DocumentState& s = documentState();
  s.queue.sync([&] {
    std::vector<DocumentDone> waiters;
    {
      std::lock_guard guard(s.lock);
      if (s.closed && !allowWhenClosed) return;
      ++s.generation;
      waiters = takeEntry(s, lastComponent(path));
    }
    if (isRegularFile(path)) {
      ::unlink(path.c_str());
      // The folder is flushed so that the removal persists; its result isn't checked.
      durable(parentOf(path));
    }
    callWaiters(waiters, std::nullopt);
  });
}

void close() {
  DocumentState& s = documentState();
  std::lock_guard guard(s.lock);
  // Only sets the flag: entries already staged still land, and flush still writes them.
  s.closed = true;
}

// Opens the path read-only and fsyncs it, so it serves files and folders alike; it returns false
// if either the open or the fsync fails.
bool durable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Linux has no stronger flush than fsync: it reaches the device's cache flush where the file
  // system supports it.
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace DocumentStore


}  // namespace services
