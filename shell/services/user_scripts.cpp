/*
 * Reads, watches and checks the user-scripts folder for the UI on one serial work queue. read
 * takes a shared flock on Scripts/.lock and compares the published generation in
 * Scripts/generation with the extension's own Scripts/extension/generation. From that it
 * classifies the folder as empty, absent, pending, invalid, ready or busy, and adds a change
 * token. arm watches Scripts with inotify. Each burst of events is reduced to a signature of the
 * published generation and the extension entry, and emit_ runs only when that signature differs
 * from the last one. validateManifest checks the manifest against fixed key lists and refuses
 * links anywhere on a script's path.
 */
#include "shell/services/user_scripts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <set>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "shell/services/document_store.h"

namespace services {
namespace {

using velto::Value;
// Upper bound in bytes for manifest.json. It is checked against lstat's size and also used as the
// read bound.
constexpr size_t kManifestLimit = 1048576;

// nullopt when the document store can't give the folder. Callers turn that into "invalid", nullopt
// or Refused.
std::optional<std::string> scriptsFolder() {
  try {
    return DocumentStore::url("Scripts");
  } catch (const DocumentFolderError&) {
    return std::nullopt;
  }
}

// Reads at most 4096 bytes. Any status other than ok gives nullopt.
std::optional<std::string> rawText(const std::string& path) {
  auto r = velto::files::readBounded(path, 4096, false);
  if (r.status != velto::files::ReadStatus::ok) return std::nullopt;
  return r.contents;
}

// Accepts only valid UTF-8 holding, after trimming whitespace, an optional sign followed by one or
// more digits. For example " +6 " gives 6 and "5\n" gives 5, while "", "+", "1.0" and a value
// beyond long long (ERANGE) give nullopt.
std::optional<int64_t> generationOf(const std::string& path) {
  auto text = rawText(path);
  if (!text || !velto::utf8::isValid(*text)) return std::nullopt;
  std::string t = velto::strings::trim(*text, " \t\r\n\v\f");
  size_t start = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (start >= t.size() || t.find_first_not_of("0123456789", start) != std::string::npos) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno == ERANGE) return std::nullopt;
  return v;
}

// lstat reports a symbolic link as itself rather than its target, which is what lets the S_ISDIR
// and S_ISREG checks refuse links.
bool lstatOf(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

// The token changes when the Scripts folder's mtime or inode changes, when the raw text of either
// generation file changes, or when the extension entry's inode changes. A missing part shows as
// "-". Scripts itself is read with stat, so it follows a link.
std::string changeToken(const std::string& scripts) {
  struct stat st {};
  std::string a = ::stat(scripts.c_str(), &st) == 0
                      ? std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
                            std::to_string(st.st_ino)
                      : "-";
  std::string b = rawText(scripts + "/generation").value_or("-");
  std::string c = rawText(scripts + "/extension/generation").value_or("-");
  struct stat ext {};
  std::string d = lstatOf(scripts + "/extension", ext) ? std::to_string(ext.st_ino) : "-";
  return a + "|" + b + "|" + c + "|" + d;
}

// Narrower than changeToken: only the published generation's text and the extension entry's inode
// and mode. Writing status.json or the lock file touches the folder but not this signature, so
// such writes aren't announced.
std::string watchSignature(const std::string& scripts) {
  std::string gen = rawText(scripts + "/generation").value_or("-");
  struct stat ext {};
  std::string e = lstatOf(scripts + "/extension", ext)
                      ? std::to_string(ext.st_ino) + ":" + std::to_string(static_cast<unsigned>(ext.st_mode))
                      : "-";
  return gen + "|" + e;
}

// Refuses an empty path, NUL, backslashes and any empty, "." or ".." piece, so "lib//b.js",
// "/etc/passwd" (first piece empty) and "../a.js" fail here. Each prefix is then lstat'ed from
// root. Every piece before the last must be a real directory and the last a regular file, so a
// link at any depth is refused.
void checkFile(const std::string& root, const std::string& p, const std::string& label) {
  bool plain = !p.empty() && p.find('\0') == std::string::npos && p.find('\\') == std::string::npos;
  auto pieces = velto::strings::split(p, "/");
  for (const auto& piece : pieces) plain = plain && !piece.empty() && piece != "." && piece != "..";
  if (!plain) throw Refused(label + ": \"" + p + "\" must be a plain relative path inside the extension");
  std::string at = root;
  for (size_t i = 0; i < pieces.size(); ++i) {
    at += "/" + pieces[i];
    struct stat st {};
    if (!lstatOf(at, st)) throw Refused(label + ": \"" + p + "\" is missing");
    bool last = i + 1 == pieces.size();
    if (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode))
      throw Refused(label + ": \"" + p + "\" must be a plain file, not a link");
  }
}

// Unknown keys are gathered in a std::set, so the one reported is the alphabetically smallest.
// With both "permissions" and "background" present, "background" is named.
std::optional<std::string> firstUnknown(const Value::Object& object, const std::set<std::string>& known) {
  std::set<std::string> unknown;
  for (const auto& [key, value] : object)
    if (!known.count(key)) unknown.insert(key);
  if (unknown.empty()) return std::nullopt;
  return *unknown.begin();
}

Value::Object state(const char* name) {
  Value::Object out;
  out.set("state", Value(name));
  return out;
}

}  // namespace

// Owns the folder and inotify descriptors and the read source. The source is cancelled before the
// descriptors it reads from are closed. source_ holds the only strong reference, and the read
// handler locks it weakly.
struct UserScripts::Watch {
  int folder = -1;
  int notify = -1;
  dispatch::Source reader;
  ~Watch() {
    if (reader) reader.cancel();
    if (notify >= 0) ::close(notify);
    if (folder >= 0) ::close(folder);
  }
};

// Never destroyed, so blocks on the work queue that captured this never see it torn down.
UserScripts& UserScripts::shared() {
  static UserScripts* instance = new UserScripts;
  return *instance;
}

// One serial queue for all of UserScripts. setEmit, start and stop post to it, and read,
// readStatus and writeStatus are called on it, so emit_, source_ and lastSignature_ take no lock.
dispatch::Queue UserScripts::work() {
  static dispatch::Queue queue = dispatch::Queue::serial("velto.userscripts");
  return queue;
}

// Posted rather than assigned directly, so the swap is ordered with noticeChange's use of emit_ on
// the same queue.
void UserScripts::setEmit(std::function<void()> emit) {
  work().async([this, emit = std::move(emit)] { emit_ = emit; });
}

void UserScripts::start() {
  work().async([this] { arm(); });
}

// Dropping source_ destroys the Watch. Clearing lastSignature_ means the next arm records a fresh
// baseline.
void UserScripts::stop() {
  work().async([this] {
    source_.reset();
    lastSignature_.reset();
  });
}

// Returns at once when already armed, so repeated start calls do nothing. Each failure below
// returns without setting source_, leaving the watch off until start is called again; the local
// Watch's destructor closes whatever was opened.
void UserScripts::arm() {
  if (source_) return;
  auto scripts = scriptsFolder();
  if (!scripts) return;
  velto::files::makeFolders(*scripts, 0755);
  auto watch = std::make_shared<Watch>();
  watch->folder = ::open(scripts->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (watch->folder < 0) return;
  watch->notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The watch is added through the /proc/self/fd entry of the opened descriptor, so it applies to
  // the directory that was opened.
  std::string self = "/proc/self/fd/" + std::to_string(watch->folder);
  // Watched events are creations, deletions and renames inside Scripts, plus the folder itself
  // being deleted or moved. A new generation is seen when the file is created or renamed into
  // place, as the test does with generation.new.
  if (watch->notify < 0 || ::inotify_add_watch(watch->notify, self.c_str(),
                                               IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                                   IN_DELETE_SELF | IN_MOVE_SELF) < 0)
    return;
  std::weak_ptr<Watch> weak = watch;
  int fd = watch->notify;
  // Runs on the work queue. A Watch that was replaced or stopped fails the comparison with source_
  // and is ignored.
  watch->reader = dispatch::Source::read(fd, work(), [this, weak, fd] {
    auto current = weak.lock();
    if (!current || source_ != current) return;
    alignas(inotify_event) char buffer[4096];
    uint32_t mask = 0;
    // Drains the non-blocking descriptor until read returns 0 or fails, OR-ing every event's mask.
    // Each record is a fixed inotify_event header followed by len bytes of name, which is how off
    // steps to the next one.
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buffer + off);
        mask |= e->mask;
        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    // The folder went away or the watch was removed, so this Watch is dropped and arm starts over
    // on whatever Scripts now is. current keeps the old Watch alive until the handler returns.
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
      source_.reset();
      arm();
    }
    // Runs for every burst, including right after a re-arm; the signature comparison decides
    // whether the UI hears of it.
    noticeChange();
  });
  source_ = watch;
  // The baseline is taken at arming, so the first event is announced only if the state differs
  // from this moment.
  lastSignature_ = watchSignature(*scripts);
}

// A re-arm has already set lastSignature_ to the new folder's signature, so a replacement folder
// with the same generation and extension entry announces nothing.
void UserScripts::noticeChange() {
  auto scripts = scriptsFolder();
  if (!scripts) return;
  std::string signature = watchSignature(*scripts);
  if (lastSignature_ && *lastSignature_ == signature) return;
  lastSignature_ = signature;
  if (emit_) emit_();
}

velto::Value::Object UserScripts::read() {
  auto scripts = scriptsFolder();
  if (!scripts) {
    auto out = state("invalid");
    out.set("error", Value("Velto has no data folder"));
    return out;
  }
  velto::files::makeFolders(*scripts, 0755);
  // O_NOFOLLOW makes a symbolic link at .lock fail to open, and that answers "busy". A read-only
  // descriptor is enough for flock.
  int lock = ::open((*scripts + "/.lock").c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (lock < 0) return state("busy");
  bool locked = false;
  // Up to 200 non-blocking tries, 50 ms apart. Any error other than EWOULDBLOCK gives up at once.
  for (int attempt = 1; attempt <= 200; ++attempt) {
    if (::flock(lock, LOCK_SH | LOCK_NB) == 0) {
      locked = true;
      break;
    }
    if (errno != EWOULDBLOCK || attempt == 200) break;
    // The writer holds it a little longer; about ten seconds in all before "busy".
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!locked) {
    ::close(lock);
    return state("busy");
  }

  Value::Object out;
  // Strips the trailing "/Scripts" to get the data folder and resolves it with realpath, keeping
  // the unresolved text if that fails. Then it appends Scripts/extension to form the path reported
  // to the UI.
  std::string data = scripts->substr(0, scripts->size() - std::string("/Scripts").size());
  char real[PATH_MAX];
  std::string path = (::realpath(data.c_str(), real) ? std::string(real) : data) + "/Scripts/extension";
  std::string extension = *scripts + "/extension";
  auto published = generationOf(*scripts + "/generation");
  struct stat st {};
  // Case order: Scripts not a directory gives invalid. No extension entry gives empty, or absent
  // when a generation is published. An unreadable own generation, or one below the published one,
  // gives pending. Otherwise the folder is checked and reported with its own generation. For
  // example, published 5 with own 4 is pending reporting 5, and own 6 reports 6. The link check
  // comes after the generations, so a linked extension that is behind still reads as pending.
  if (!lstatOf(*scripts, st) || !S_ISDIR(st.st_mode)) {
    out = state("invalid");
    out.set("generation", Value(published.value_or(0)));
    out.set("path", Value(path));
    out.set("error", Value("Scripts isn't a plain folder"));
  } else if (!lstatOf(extension, st)) {
    if (!published) {
      out = state("empty");
    } else {
      out = state("absent");
      out.set("generation", Value(*published));
      out.set("path", Value(path));
    }
  } else {
    auto own = generationOf(extension + "/generation");
    if (!own) {
      out = state("pending");
    } else if (published && *own < *published) {
      out = state("pending");
      out.set("generation", Value(*published));
    } else {
      if (!S_ISDIR(st.st_mode)) {
        out = state("invalid");
        out.set("error", Value("Scripts/extension isn't a plain folder"));
      } else {
        try {
          validateManifest(extension);
          out = state("ready");
        } catch (const Refused& r) {
          out = state("invalid");
          out.set("error", Value(r.what()));
        } catch (const std::exception& e) {
          out = state("invalid");
          out.set("error", Value(e.what()));
        }
      }
      out.set("generation", Value(*own));
      out.set("path", Value(path));
    }
  }
  // Every state except busy gets the token, computed while the shared lock is still held.
  out.set("token", Value(changeToken(*scripts)));
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return out;
}

std::optional<std::string> UserScripts::readStatus() {
  auto scripts = scriptsFolder();
  if (!scripts) return std::nullopt;
  velto::files::makeFolders(*scripts, 0755);
  // Bounded at 16 MiB (16 << 20) and required to be valid UTF-8. When the file is missing or fails
  // either check, the answer is nullopt.
  auto r = velto::files::readBounded(*scripts + "/status.json", 16u << 20);
  if (r.status != velto::files::ReadStatus::ok || !velto::utf8::isValid(r.contents)) return std::nullopt;
  return r.contents;
}

void UserScripts::writeStatus(const std::string& text) {
  auto scripts = scriptsFolder();
  if (!scripts) throw Refused("Velto has no data folder");
  // When makeFolders fails without setting errno, EIO is reported.
  if (!velto::files::makeFolders(*scripts, 0755)) throw std::system_error(errno ? errno : EIO, std::generic_category());
  // atomicReplace's error text goes out as a runtime_error; the module turns it into
  // ERR_WRITE_STATUS.
  auto written = velto::files::atomicReplace(*scripts + "/status.json", text, 0644);
  if (!written) throw std::runtime_error(written.error());
}

void UserScripts::validateManifest(const std::string& root) {
  std::string file = root + "/manifest.json";
  struct stat st {};
  // lstat first, so a link or directory at manifest.json is refused before reading and its size is
  // checked against kManifestLimit. The bounded read then catches a file that grew in between.
  if (!lstatOf(file, st) || !S_ISREG(st.st_mode)) throw Refused("manifest.json is missing or isn't a plain file");
  if (static_cast<uint64_t>(st.st_size) > kManifestLimit) throw Refused("manifest.json is too large");
  auto r = velto::files::readBounded(file, kManifestLimit, false);
  if (r.status == velto::files::ReadStatus::tooBig) throw Refused("manifest.json is too large");
  // Any other read failure becomes a failed parse, so it is reported as "isn't a JSON object".
  auto parsed = r.status == velto::files::ReadStatus::ok ? velto::parseJSON(r.contents, velto::JSONTop::ObjectOrArray)
                                                          : velto::Result<Value>(velto::Error{"unreadable"});
  if (!parsed || !parsed->isObject()) throw Refused("manifest.json isn't a JSON object");
  const Value::Object& m = parsed->asObject();
  if (auto key = firstUnknown(m, {"manifest_version", "name", "version", "description", "content_scripts"}))
    throw Refused("manifest.json may not contain \"" + *key + "\"");
  const Value* version = m.find("manifest_version");
  // Compared as a double, so 3 and 3.0 pass while "3" and true fail.
  if (!version || !version->isNumber() || version->asDouble() != 3) throw Refused("manifest_version must be 3");
  for (const char* key : {"name", "version"}) {
    const Value* v = m.find(key);
    if (!v || !v->isString()) throw Refused(std::string(key) + " must be a string");
  }
  if (const Value* d = m.find("description"); d && !d->isString()) throw Refused("description must be a string");
  const Value* scripts = m.find("content_scripts");
  if (!scripts || !scripts->isArray()) throw Refused("content_scripts must be a list");
  const auto& entries = scripts->asArray();
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string label = "content_scripts[" + std::to_string(i) + "]";
    if (!entries[i].isObject()) throw Refused(label + " must be an object");
    const Value::Object& e = entries[i].asObject();
    static const std::set<std::string> known{"matches", "exclude_matches", "include_globs", "exclude_globs",
                                             "js", "css", "run_at", "all_frames", "match_about_blank",
                                             "match_origin_as_fallback", "world"};
    if (auto key = firstUnknown(e, known)) throw Refused(label + " may not contain \"" + *key + "\"");
    // Each of these keys that is present must be an array whose items are all strings; an absent
    // key or an empty array passes.
    for (const char* key : {"matches", "exclude_matches", "include_globs", "exclude_globs", "js", "css"}) {
      const Value* v = e.find(key);
      if (!v) continue;
      bool ok = v->isArray();
      if (ok)
        for (const auto& item : v->asArray()) ok = ok && item.isString();
      if (!ok) throw Refused(label + "." + key + " must be a list of strings");
    }
    for (const char* key : {"all_frames", "match_about_blank", "match_origin_as_fallback"}) {
      const Value* v = e.find(key);
      if (v && !v->isBool()) throw Refused(label + "." + key + " must be true or false");
    }
    if (const Value* v = e.find("run_at");
        v && !(v->isString() && (v->asString() == "document_start" || v->asString() == "document_end" ||
                                 v->asString() == "document_idle")))
      throw Refused(label + ".run_at must be document_start, document_end or document_idle");
    if (const Value* v = e.find("world"); v && !(v->isString() && (v->asString() == "ISOLATED" || v->asString() == "MAIN")))
      throw Refused(label + ".world must be ISOLATED or MAIN");
    // File checks come last, after every structural check of the entry. js and css were already
    // shown to be string arrays above, so asString holds here.
    for (const char* key : {"js", "css"}) {
      const Value* v = e.find(key);
      if (!v) continue;
      for (const auto& item : v->asArray()) checkFile(root, item.asString(), label + "." + key);
    }
  }
}

}  // namespace services
