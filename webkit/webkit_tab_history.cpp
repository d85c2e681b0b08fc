/*
 * Saves each tab's session state as one JSON record per transfer key, in a per-profile folder
 * under "WebKit Tab History" in the data folder, and reads it back when a tab begins. The
 * main-thread entry points (scheduleSave, saveNow, take, clear, forget, profileMade) check the
 * shared gate and in-memory sets first. They then pass paths and bytes to one serial file queue,
 * which opens every level below the data folder by descriptor and refuses links. Clearing advances
 * the profile's generation and writes a "cleared" marker whose text becomes the epoch of later
 * records. Forgetting writes a "forgotten" marker that refuses all records until profileMade
 * removes it. Reads check a record against both markers, so a record from before a clear stays
 * refused even if it turns up on disk again.
 */
#include "webkit/webkit_tab_history.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/url.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "host/velto_host.h"
#include "platform/appkit/notification_names.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

using velto::Value;

// The single folder directly below the data folder; each profile's folder and its marker files sit
// inside it.
constexpr const char* kFolder = "WebKit Tab History";

dispatch::Queue& files() {
  // One serial queue for all file work. Because it is serial, a marker written by a clear runs
  // after saves queued before it, and the empty sync in drain returns only after every earlier
  // task.
  static dispatch::Queue queue = dispatch::Queue::serial("velto.webkit.tab-history");
  return queue;
}

// Main thread only.
std::set<std::string>& pruned() {
  // Profiles whose folder was already pruned in this run; only the first save of each profile in a
  // run triggers pruneOld.
  static std::set<std::string> profiles;
  return profiles;
}
std::map<const WebKitTab*, std::shared_ptr<WebKitTab>>& waiting() {
  // Tabs with a scheduled save, keyed by address. The shared_ptr keeps each tab alive until
  // saveNow or dropPendingSaves removes it, so flushAll at quit can still reach it.
  static std::map<const WebKitTab*, std::shared_ptr<WebKitTab>> tabs;
  return tabs;
}

std::string dataFolder() {
  // Tries the testing override first, then the host's data directory, then
  // "$HOME/.local/share/velto".
  if (!WebKitTabHistory::testingDataFolder().empty()) return WebKitTabHistory::testingDataFolder();
  std::string data = VeltoHost::dataDirectory();
  if (data.empty()) {
    const char* home = std::getenv("HOME");
    data = std::string(home ? home : "") + "/.local/share/velto";
  }
  return data;
}

// ---- descriptors: nothing below the data folder is followed through a link

struct FD {
  // Owns one descriptor and closes it on destruction. A move leaves the source at -1; move
  // assignment swaps, so the previous descriptor closes when the moved-from object is destroyed.
  int fd = -1;
  FD() = default;
  explicit FD(int value) : fd(value) {}
  FD(FD&& other) noexcept : fd(other.fd) { other.fd = -1; }
  FD& operator=(FD&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~FD() {
    if (fd >= 0) ::close(fd);
  }
  explicit operator bool() const { return fd >= 0; }
};

// With create, the folder is made with mode 0700 and an existing entry is accepted. O_NOFOLLOW
// with O_DIRECTORY makes a link or a file at that name fail to open instead of being followed;
// *error is set only on failure.
FD openFolderAt(int parent, const std::string& name, bool create, int* error = nullptr) {
  if (create && ::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = errno;
    return FD();
  }
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && error) *error = errno;
  return FD(fd);
}

// The history folder below the data folder `data` (which itself may be a link). The folder's
// path is read on the main thread and handed to the queue.
FD historyFolder(const std::string& data, bool create, int* error = nullptr) {
  // makeFolders may fail without setting errno; EIO then stands in, so a caller never sees error 0
  // for a failure.
  if (create && !velto::files::makeFolders(data, 0700)) {
    if (error) *error = errno ? errno : EIO;
    return FD();
  }
  // Opened without O_NOFOLLOW, so the data folder itself may be a link; only the entries below it
  // are opened refusing links.
  FD root(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    if (error) *error = errno;
    return FD();
  }
  return openFolderAt(root.fd, kFolder, create, error);
}

// Writes the file atomically in the folder: a complete new file replaces the old one.
int writeAt(int folder, const std::string& name, std::string_view contents) {
  // Any stale temporary file from an interrupted write is unlinked first, since the O_EXCL open
  // below would otherwise fail on it. The result is 0 on success or an errno value.
  std::string tmp = name + ".tmp";
  ::unlinkat(folder, tmp.c_str(), 0);
  // O_EXCL together with O_NOFOLLOW never opens through a link placed at the temporary name; the
  // new file gets mode 0600.
  int fd = ::openat(folder, tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = velto::files::writeAndFlush(fd, contents);
  // A write failure can first show up at close, so a close error counts too, and the rename is
  // then skipped, keeping the old file intact.
  if (::close(fd) != 0 && !error) error = errno;
  // The rename within the same folder replaces the name in one step, so a reader sees either the
  // old record or the new one.
  if (!error && ::renameat(folder, tmp.c_str(), folder, name.c_str()) != 0) error = errno;
  if (error) ::unlinkat(folder, tmp.c_str(), 0);
  return error;
}

struct Markers {
  bool forgotten = false;
  std::optional<std::string> cleared;  // the "cleared" marker's text when it reads as UTF-8
};

// With no history descriptor, both markers read as absent. Any entry named "<folder>.forgotten",
// even an empty file or a link, counts as forgotten. The cleared text is read up to 4096 bytes; if
// it is missing, refused or not valid UTF-8, it counts as no clear.
Markers readMarkers(int history, const std::string& folderName) {
  Markers markers;
  if (history < 0) return markers;
  struct stat info;
  markers.forgotten = ::fstatat(history, (folderName + ".forgotten").c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  auto cleared = velto::files::readBoundedAt(history, folderName + ".cleared", 4096);
  if (cleared.status == velto::files::ReadStatus::ok && velto::utf8::isValid(cleared.contents))
    markers.cleared = cleared.contents;
  return markers;
}

// Removes the profile's folder whole; true when nothing is left of it.
bool removeAll(int history, const std::string& folderName) {
  // Opened without create and refusing links, so a link in the folder's place fails here and falls
  // to the unlink below.
  FD folder = openFolderAt(history, folderName, false);
  if (!folder) {
    if (errno == ENOENT) return true;
    // A link or a file in the folder's place goes, never what it points at.
    return ::unlinkat(history, folderName.c_str(), 0) == 0 || errno == ENOENT;
  }
  // The contents are removed through the opened descriptor, so only entries inside the folder
  // actually opened are touched.
  bool emptied = velto::files::removeContentsBelow(folder.fd);
  // If the folder itself can't be removed, the result is whether its contents were emptied, so no
  // records left still counts as nothing left.
  if (::unlinkat(history, folderName.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  int error = errno;
  velto::log::line("[webkit] ", std::string("tab history folder couldn't be removed whole: ") + std::strerror(error));
  return emptied;
}

// Removes the folder's entries last modified more than 90 days ago.
void pruneOld(int folder) {
  // fdopendir takes ownership of its descriptor and closedir closes it, so a duplicate is listed
  // and the caller's descriptor stays open for the fstatat and unlinkat calls.
  int listed = ::dup(folder);
  if (listed < 0) return;
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    ::close(listed);
    return;
  }
  // An entry is old when now minus its mtime exceeds 7776000 seconds (90 × 86400); for example, 91
  // days is 7862400 seconds and is removed, while 89 days stays.
  double now = static_cast<double>(std::time(nullptr));
  std::vector<std::string> old;
  // Names are collected first and removed only after closedir, so the folder isn't changed while
  // readdir walks it.
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    // With AT_SYMLINK_NOFOLLOW a link's own mtime is used; entries that can't be stat'ed are
    // skipped.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (now - static_cast<double>(info.st_mtime) > WebKitTabHistory::kPruneAgeSeconds) old.push_back(name);
  }
  ::closedir(dir);
  // unlinkat with flag 0 removes files and links only; a subfolder fails and stays, and errors are
  // ignored.
  for (const auto& name : old) ::unlinkat(folder, name.c_str(), 0);
}

// The "p" prefix gives the empty profile a folder name too ("p"); for example, "Work" becomes
// "p576F726B".
std::string folderName(const std::string& profile) { return "p" + WebKitTabHistory::hex(profile); }


}  // namespace

// ---- the gate

void WebKitHistoryGate::advance(const std::string& profile) { ++generations[profile]; }

int64_t WebKitHistoryGate::generation(const std::string& profile) const {
  // A profile that was never advanced is at generation 0, so its first clear moves it to 1.
  auto it = generations.find(profile);
  return it == generations.end() ? 0 : it->second;
}

bool WebKitHistoryGate::isCurrent(std::optional<int64_t> value, const std::string& profile) const {
  // A view stamped at generation 0 stops being current once a clear advances the profile to 1; a
  // forgotten profile is never current, whatever the stamp.
  if (!value || forgotten.count(profile)) return false;
  return *value == generation(profile);
}

bool WebKitHistoryGate::isCurrent(const webkit::WKWebView* view, const std::string& profile) const {
  if (!view) return false;
  return isCurrent(stampOf(*view), profile);
}

void WebKitHistoryGate::stamp(const webkit::WKWebView& view, const std::string& profile) {
  // An existing stamp is kept, so stamping again after a clear doesn't make a view from before the
  // clear current.
  if (stampOf(view)) return;
  // Entries of views that are gone make room first: their addresses may be taken again.
  for (auto it = stamps_.begin(); it != stamps_.end();) it = it->second.view.expired() ? stamps_.erase(it) : std::next(it);
  // shared_from_this requires the view to be owned by a shared_ptr; only a weak reference is
  // stored, so the gate never keeps a view alive.
  stamps_[&view] = Stamp{view.shared_from_this(), generation(profile)};
}

std::optional<int64_t> WebKitHistoryGate::stampOf(const webkit::WKWebView& view) const {
  // An entry whose view has expired, or whose address now belongs to another object, is erased
  // here and read as unstamped; stamps_ is mutable so this const lookup can erase.
  auto it = stamps_.find(&view);
  if (it == stamps_.end()) return std::nullopt;
  auto alive = it->second.view.lock();
  if (!alive || alive.get() != &view) {
    stamps_.erase(it);
    return std::nullopt;
  }
  return it->second.generation;
}

// ---- paths

std::string& WebKitTabHistory::testingDataFolder() {
  // Empty means the real data folder. Tests set it in SetUp and clear it in TearDown.
  static std::string folder;
  return folder;
}

std::set<std::string>& WebKitTabHistory::boundKeys() {
  // Filled by saveNow and by a successful restore; take answers none for any key in it.
  static std::set<std::string> keys;
  return keys;
}

WebKitHistoryGate& WebKitTabHistory::gate() {
  static WebKitHistoryGate shared;
  return shared;
}

void WebKitTabHistory::stamp(const webkit::WKWebView& view, const std::string& profile) { gate().stamp(view, profile); }

bool WebKitTabHistory::isCurrent(std::optional<int64_t> generation, const std::string& profile) {
  return gate().isCurrent(generation, profile);
}

std::string WebKitTabHistory::hex(std::string_view text) {
  // Bytes are reinterpreted as unsigned so that UTF-8 above 0x7F encodes as two digits, not as a
  // sign-extended value.
  return velto::encoding::hexEncode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                                    true);
}

std::optional<std::string> WebKitTabHistory::directory(const std::string& profile) {
  // A private profile gets no directory, hence no file or marker path, which is how saves, reads
  // and marker writes all skip private profiles.
  if (VeltoHost::isPrivateProfile(profile)) return std::nullopt;
  return velto::files::joinPath(velto::files::joinPath(dataFolder(), kFolder), folderName(profile));
}

std::optional<std::string> WebKitTabHistory::file(const std::string& profile, const std::string& key) {
  // The empty key has no file, so a tab without a usable key is never saved or read.
  if (key.empty()) return std::nullopt;
  auto folder = directory(profile);
  if (!folder) return std::nullopt;
  return velto::files::joinPath(*folder, hex(key));
}

std::optional<std::string> WebKitTabHistory::marker(const std::string& profile, const std::string& name) {
  auto folder = directory(profile);
  if (!folder) return std::nullopt;
  // The marker sits beside the profile folder, not inside it, for example "p576F726B.cleared", so
  // removing the folder leaves the marker in place.
  return *folder + "." + name;
}

// ---- the record

std::string WebKitTabHistory::record(const std::string& url, const std::string& state,
                                     const std::optional<std::string>& epoch) {
  // Session state is binary and may not be valid UTF-8, so it is stored as base64 inside the JSON
  // text. The epoch is added only when a cleared marker was read.
  Value::Object object{
      {"version", int64_t(1)},
      {"url", url},
      {"state", velto::encoding::base64Encode(
                    std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(state.data()), state.size()))}};
  if (epoch) object.set("epoch", *epoch);
  return velto::JSONText(Value(std::move(object)));
}

std::optional<WebKitTabHistory::Saved> WebKitTabHistory::read(std::string_view bytes,
                                                              const std::optional<std::string>& clearedEpoch,
                                                              bool forgottenMarker) {
  // The size is checked before parsing, so a file over 32 MiB is never parsed.
  if (bytes.size() > kLimit) return std::nullopt;
  auto parsed = velto::parseJSON(bytes, velto::JSONTop::ObjectOrArray);
  if (!parsed) return std::nullopt;
  const Value& object = *parsed;
  if (!object.isObject()) return std::nullopt;
  const Value& version = object["version"];
  // Only the integer 1 passes; 2, 1.5 and "1" are refused.
  if (!version.isInt() || version.asInt() != 1) return std::nullopt;
  // Older than the last clear or deletion of the profile.
  if (forgottenMarker) return std::nullopt;
  if (clearedEpoch) {
    const Value& epoch = object["epoch"];
    // The record's epoch must equal the marker's text exactly, so records without an epoch
    // (written before any clear) and records from an earlier clear are refused.
    if (!epoch.isString() || epoch.asString() != *clearedEpoch) return std::nullopt;
  }
  const Value& url = object["url"];
  const Value& state = object["state"];
  if (!url.isString() || !state.isString()) return std::nullopt;
  auto decoded = velto::encoding::base64Decode(state.asString());
  if (!decoded) return std::nullopt;
  return Saved{url.asString(), std::string(decoded->begin(), decoded->end())};
}

bool WebKitTabHistory::samePage(const std::string& a, const std::string& b) {
  return velto::url::equalIgnoringFragment(a, b);
}

// ---- saving

void WebKitTabHistory::scheduleSave(WebKitTab& tab) {
  // Nothing is scheduled without a key, for a private profile, or for a forgotten profile.
  if (!tab.transferKey || !file(tab.profile, *tab.transferKey) || gate().forgotten.count(tab.profile)) return;
  // A function-local static, so the quit observer is added once, on the first save that gets this
  // far.
  static foundation::NotificationCenter::ObserverToken flushAtQuit = foundation::NotificationCenter::defaultCenter().addObserver(
      appkit::NSApplicationWillTerminateNotification, nullptr, [](const foundation::Notification&) { flushAll(); });
  (void)flushAtQuit;
  // Each call restarts the 2.5 s wait; for example, calls at 0 s and 1 s write once, at 3.5 s.
  tab.life.historySave.cancel();
  // The timer holds only a weak reference; the entry in waiting() is what keeps the tab alive
  // until the save runs.
  std::weak_ptr<WebKitTab> weak = tab.self();
  tab.life.historySave = WebKitPendingWork::after(kSaveDelaySeconds, [weak] {
    if (auto tab = weak.lock()) saveNow(*tab);
  });
  waiting()[&tab] = tab.self();
}

void WebKitTabHistory::saveNow(WebKitTab& tab) {
  // The pending work is cancelled and the tab leaves waiting() before any check, so a save that
  // writes nothing still ends the wait; keep holds the tab alive in case that entry was its last
  // owner.
  tab.life.historySave.cancel();
  auto keep = tab.self();
  waiting().erase(&tab);
  if (!tab.transferKey) return;
  auto path = file(tab.profile, *tab.transferKey);
  if (!path) return;
  std::string url, state;
  if (tab.life.discarded) {
    const WebKitDiscardedPage& page = *tab.life.discarded;
    // A discarded page writes its stored state only if it was captured at the profile's current
    // generation, so a snapshot from before a clear is never saved.
    if (!page.state || !isCurrent(page.generation, tab.profile)) return;
    url = page.url;
    state = *page.state;
  } else {
    // A live view must carry a current stamp, a current back-forward item and non-empty session
    // state; otherwise nothing is written.
    if (!tab.webView || !gate().isCurrent(tab.webView.get(), tab.profile)) return;
    auto list = tab.webView->backForwardList();
    if (!list.currentItem) return;
    state = tab.webView->sessionState();
    if (state.empty()) return;
    url = list.currentItem->url;
  }
  // The key is bound before the write is queued, so take never restores this key from disk later
  // in the run.
  WebKitTabHistory::boundKeys().insert(*tab.transferKey);
  bool first = pruned().insert(tab.profile).second;
  std::string folder = folderName(tab.profile);
  std::string name = hex(*tab.transferKey);
  // The data folder and all values are resolved on the main thread and copied into the task; the
  // task touches no tab.
  files().async([data = dataFolder(), folder, name, url = std::move(url), state = std::move(state), first] {
    FD history = historyFolder(data, true);
    if (!history) return;
    // Markers are read on the queue at write time, so a forget queued earlier wins, and the epoch
    // written is the cleared text then on disk.
    Markers markers = readMarkers(history.fd, folder);
    if (markers.forgotten) return;
    std::string json = record(url, state, markers.cleared);
    // A record over the limit is skipped rather than truncated, so the old file, if any, stays.
    if (json.size() > kLimit) return;
    FD profileFolder = openFolderAt(history.fd, folder, true);
    if (!profileFolder) return;
    writeAt(profileFolder.fd, name, json);
    // Pruning runs after the write, so the record just written has a fresh mtime and survives.
    if (first) pruneOld(profileFolder.fd);
  });
}

void WebKitTabHistory::dropPendingSaves(const std::string& profile) {
  // Cancels each matching tab's timer and removes it from waiting(), so flushAll won't save it
  // either.
  for (auto it = waiting().begin(); it != waiting().end();) {
    if (it->second->profile == profile) {
      it->second->life.historySave.cancel();
      it = waiting().erase(it);
    } else {
      ++it;
    }
  }
}

void WebKitTabHistory::flushAll() {
  // A copy, because saveNow erases from waiting() while the loop runs.
  auto tabs = waiting();
  for (auto& [_, tab] : tabs) saveNow(*tab);
  drain();
}

void WebKitTabHistory::drain() {
  // The empty task returns only after every task queued before it has finished.
  files().sync([] {});
}

// ---- reading

void WebKitTabHistory::take(const std::string& profile, const std::string& key, const std::string& url,
                            std::function<void(std::optional<Saved>)> done) {
  // Refusals are still answered through the main queue, so done always runs later and never inside
  // take. take itself binds no key, so the same key can be read more than once.
  if (WebKitTabHistory::boundKeys().count(key) || gate().forgotten.count(profile) || !file(profile, key)) {
    dispatch::Queue::main().async([done] { done(std::nullopt); });
    return;
  }
  std::string folder = folderName(profile);
  std::string name = hex(key);
  files().async([data = dataFolder(), folder, name, url, done] {
    std::optional<Saved> saved;
    FD history = historyFolder(data, false);
    if (history) {
      // The record is read relative to the history descriptor, up to 32 MiB; refused files read as
      // not ok.
      auto bytes = velto::files::readBoundedAt(history.fd, folder + "/" + name, kLimit);
      if (bytes.status == velto::files::ReadStatus::ok) {
        Markers markers = readMarkers(history.fd, folder);
        saved = read(bytes.contents, markers.cleared, markers.forgotten);
        // A record for another page is dropped; URLs that differ only after "#" still match.
        if (saved && !samePage(saved->url, url)) saved.reset();
      }
    }
    dispatch::Queue::main().async([done, saved = std::move(saved)] { done(saved); });
  });
}

// ---- clearing and deleting

void WebKitTabHistory::endHistory(const std::string& profile, const std::string& markerName,
                                  std::function<void()> done) {
  std::string folder = folderName(profile);
  // For a private profile there is no marker, so the history folder is opened without create and
  // nothing new appears on disk.
  bool hasMarker = marker(profile, markerName).has_value();
  files().async([data = dataFolder(), folder, markerName, hasMarker, done] {
    int error = 0;
    FD history = historyFolder(data, hasMarker, &error);
    bool written = false;
    if (hasMarker && history) {
      // The marker's text is a fresh identifier; later saves copy it into their records as the
      // epoch.
      error = writeAt(history.fd, folder + "." + markerName, velto::uuid::forName());
      written = error == 0;
    }
    if (hasMarker && !written)
      velto::log::line("[webkit] ", std::string("tab history marker couldn't be written: ") + std::strerror(error ? error : EIO));
    // Only when neither a marker was written nor the folder removed is the failure logged.
    if (history && !removeAll(history.fd, folder) && !written)
      velto::log::line("[webkit] ", "tab history for a cleared profile is still on disk");
    if (done) dispatch::Queue::main().async(done);
  });
}

void WebKitTabHistory::forget(const std::string& profile) {
  if (VeltoHost::isPrivateProfile(profile)) return;
  // Advancing invalidates every existing stamp, and the in-memory forgotten set refuses saves and
  // takes at once, before the queued marker write runs.
  gate().advance(profile);
  gate().forgotten.insert(profile);
  dropPendingSaves(profile);
  endHistory(profile, "forgotten", nullptr);
}

void WebKitTabHistory::clear(const std::string& profile, std::function<void()> done) {
  if (VeltoHost::isPrivateProfile(profile)) {
    // Even for a private profile, done still runs, and always asynchronously.
    if (done) dispatch::Queue::main().async(done);
    return;
  }
  // Unlike forget, the profile isn't marked forgotten, so views stamped after the clear at the new
  // generation may write again.
  gate().advance(profile);
  dropPendingSaves(profile);
  endHistory(profile, "cleared", std::move(done));
}

void WebKitTabHistory::profileMade(const std::string& profile) {
  if (VeltoHost::isPrivateProfile(profile)) return;
  // The in-memory refusal ends at once; the marker is unlinked on the queue, after any forget
  // queued earlier has written it.
  gate().forgotten.erase(profile);
  std::string name = folderName(profile) + ".forgotten";
  files().async([data = dataFolder(), name] {
    if (FD history = historyFolder(data, false)) ::unlinkat(history.fd, name.c_str(), 0);
  });
}
