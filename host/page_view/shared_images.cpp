/*
 * Keeps images shared from pages on disk under a private root. Each process makes one own folder
 * named pid-UUID, holds an exclusive flock on its .lock file until it ends, and puts every saved
 * image in a fresh UUID-named share folder inside it. Save prunes older shares, writes the file
 * and schedules its removal an hour later on the main queue. Removal goes through open directory
 * descriptors and refuses folders whose names aren't UUIDs, that aren't this user's real
 * directories, or that hold anything but regular files. At start-up, RemoveSharedImages clears
 * what earlier processes left, on a utility queue.
 */
#include "host/page_view/shared_images.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/strings.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/url.h"
#include "base/uuid.h"
#include "host/launch_config.h"
#include "host/page_view/web_view_helpers.h"
#include "platform/foundation/dispatch.h"

namespace velto_shared_images {

namespace {

// Save keeps this many earlier shares before adding its new one, so a prune that fully succeeds
// leaves ten share folders with the new one.
constexpr size_t kKeptEarlier = 9;
// Lifetime of a saved image; Save's main-queue timer removes its share folder after this.
constexpr auto kShareLife = std::chrono::seconds(3600);

// Process-wide state behind OwnFolder. tried makes creation a one-time attempt, lock keeps the
// flock's descriptor open, and rootOverride lets tests replace Root().
struct Own {
  bool tried = false;
  std::optional<std::string> folder;
  int lock = -1;
  std::optional<std::string> rootOverride;
};

// Function-local static, created on first use and shared by every function here.
Own& own() {
  static Own state;
  return state;
}

// A real directory (not a link) owned by this user.
bool privateDirectoryStatus(const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid(); }

// Drops trailing slashes (but keeps a lone "/"), then takes the text after the last slash: "/a/b/"
// gives "b", "name" gives "name", and "/" gives an empty string.
std::string lastComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// "/a/b/" gives "/a", "/a" gives "/" because the slash is at index 0, and "a" with no slash gives
// ".".
std::string parentOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// Entries of an open folder, without "." and "..".
std::vector<std::string> entriesOf(int folder) {
  std::vector<std::string> names;
  // Reads through a duplicate because closedir closes the descriptor that fdopendir was given; the
  // caller's descriptor stays open. The rewinddir below starts from the first entry whatever
  // offset the shared descriptor holds.
  int copy = ::dup(folder);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return names;
  }
  ::rewinddir(dir);
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// Removes the share folder `name` inside the open folder `parent`.
bool removeShareFolderAt(int parent, const std::string& name) {
  // Only UUID names count as share folders, so ".lock" and pid-UUID own folders are refused here.
  if (!velto::uuid::isUUID(name)) return false;
  // O_NOFOLLOW makes a symbolic link in the folder's place fail to open, and fstat on this
  // descriptor checks the very directory that is about to be emptied.
  int folder = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return false;
  struct stat st {};
  if (::fstat(folder, &st) != 0 || !privateDirectoryStatus(st)) {
    ::close(folder);
    return false;
  }
  // Every entry is checked before any is removed, so a folder holding a subfolder, link or other
  // non-regular entry is left whole.
  std::vector<std::string> names = entriesOf(folder);
  for (const auto& entry : names) {
    struct stat es {};
    if (::fstatat(folder, entry.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(es.st_mode)) {
      ::close(folder);
      return false;
    }
  }
  // Unlink results are not checked; anything that stays makes the final AT_REMOVEDIR fail, and the
  // result is then false.
  for (const auto& entry : names) ::unlinkat(folder, entry.c_str(), 0);
  ::close(folder);
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

std::string rootPath() {
  if (own().rootOverride) return *own().rootOverride;
  return Root();
}

}  // namespace

// Uses the data directory only for an isolated instance whose directory is set and non-empty;
// otherwise it uses the system temporary directory. The result is normalised lexically, without
// touching the disk.
std::string Root() {
  const auto& config = VeltoLaunchConfig::shared();
  std::string base;
  if (config.isolated() && config.dataDirectory() && !config.dataDirectory()->empty()) {
    base = *config.dataDirectory();
  } else {
    base = std::filesystem::temp_directory_path().string();
  }
  return std::filesystem::path(velto::files::joinPath(base, "Velto Shared Images")).lexically_normal().string();
}

bool MakePrivateDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) {
    ::chmod(path.c_str(), 0700);  // whatever the umask took away or left
    // Checks with lstat instead of trusting mkdir, so the new folder must also belong to the
    // effective user.
    return IsPrivateDirectory(path);
  }
  // Any mkdir failure other than an existing path is final.
  if (errno != EEXIST) return false;
  // An existing path is opened without following a link. Ownership is checked and the mode reset
  // with fchmod on that same descriptor, so the check and the change apply to one directory.
  int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return false;
  struct stat st {};
  bool ok = ::fstat(folder, &st) == 0 && privateDirectoryStatus(st) && ::fchmod(folder, 0700) == 0;
  ::close(folder);
  return ok;
}

// lstat makes a link to a directory fail the test.
bool IsPrivateDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && privateDirectoryStatus(st);
}

// Opens the parent so that the UUID-name check and the no-follow open in removeShareFolderAt apply
// to the last component: "/r/own/UUID/" opens "/r/own" and removes "UUID".
bool RemoveShareFolder(const std::string& path) {
  int parent = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return false;
  bool removed = removeShareFolderAt(parent, lastComponent(path));
  ::close(parent);
  return removed;
}

std::optional<std::string> OwnFolder() {
  Own& state = own();
  if (state.tried) return state.folder;
  // Set before any step can fail, so a failure is remembered and later calls return none without
  // trying again.
  state.tried = true;
  std::string root = rootPath();
  if (!MakePrivateDirectory(root)) return std::nullopt;
  // The pid-UUID form is the one RemoveLeftovers recognises as an own folder: digits, a hyphen,
  // then a UUID.
  std::string folder = velto::files::joinPath(root, std::to_string(::getpid()) + "-" + velto::uuid::forName());
  if (!MakePrivateDirectory(folder)) return std::nullopt;
  std::string lockPath = velto::files::joinPath(folder, ".lock");
  // O_EXCL requires the lock file to be newly created inside the folder that was just made.
  int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) return std::nullopt;
  // Non-blocking exclusive flock. RemoveLeftovers in a later process tries the same lock to tell
  // whether the owner still runs.
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    return std::nullopt;
  }
  state.lock = lock;  // held until the process ends
  state.folder = folder;
  return state.folder;
}

std::string FileNameFor(const std::string& url, const std::string& mimeType) {
  auto parts = velto::url::parse(url);
  // For a URL with an authority only the parsed path counts, so host and query stay out of the
  // name; otherwise the whole text minus its query is used.
  std::string path = parts && parts->hasAuthority ? parts->path : std::string(velto::url::withoutQuery(url));
  std::string name;
  if (!path.empty() && path != "/") {
    name = lastComponent(path);
    if (name == "/") name.clear();
    auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  }
  std::replace(name.begin(), name.end(), ':', '-');
  std::replace(name.begin(), name.end(), '/', '-');
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  name.erase(name.begin(), std::find_if(name.begin(), name.end(), notSpace));
  name.erase(std::find_if(name.rbegin(), name.rend(), notSpace).base(), name.end());
  if (name.empty() || name == "." || name == "..") name = "Image";
  // The cut happens before the extension is added, so the extension is never shortened.
  name = velto_web_view::CutText(name, 80);
  std::string type = mimeType;
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  // Any other type, including an empty one, gets "jpg".
  const char* extension = type == "image/gif" ? "gif" : type == "image/png" ? "png" : type == "image/webp" ? "webp" : "jpg";
  return name + "." + extension;
}

std::optional<std::string> Save(const std::string& name, const std::string& mimeType, std::string_view bytes) {
  (void)mimeType;
  auto folder = OwnFolder();
  if (!folder) return std::nullopt;
  // The own folder is opened again, without following links, so it can be listed and pruned
  // through a descriptor.
  int ownFD = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (ownFD < 0) return std::nullopt;
  // Keep the nine newest earlier shares.
  struct Share {
    std::string name;
    struct timespec born;
  };
  std::vector<Share> shares;
  for (const auto& entry : entriesOf(ownFD)) {
    struct stat st {};
    // Only UUID-named entries count as shares, so ".lock" is skipped; an entry whose stat fails is
    // skipped too.
    if (!velto::uuid::isUUID(entry) || ::fstatat(ownFD, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    shares.push_back({entry, st.st_ctim});
  }
  if (shares.size() > kKeptEarlier) {
    // Oldest first by status-change time, with nanoseconds breaking ties within a second.
    std::sort(shares.begin(), shares.end(), [](const Share& a, const Share& b) {
      return a.born.tv_sec != b.born.tv_sec ? a.born.tv_sec < b.born.tv_sec : a.born.tv_nsec < b.born.tv_nsec;
    });
    // Removes the oldest surplus: with 12 shares i runs 0 to 2, leaving 9. A failed removal is
    // ignored.
    for (size_t i = 0; i < shares.size() - kKeptEarlier; ++i) removeShareFolderAt(ownFD, shares[i].name);
  }
  ::close(ownFD);

  std::string shareFolder = velto::files::joinPath(*folder, velto::uuid::forName());
  if (!MakePrivateDirectory(shareFolder)) return std::nullopt;
  std::string file = velto::files::joinPath(shareFolder, name);
  auto written = velto::files::atomicReplace(file, bytes, 0600);
  if (!written.ok()) {
    // A failed write removes the just-made share folder again.
    RemoveShareFolder(shareFolder);
    return std::nullopt;
  }
  std::string url = FileURL(file);
  // The timer captures the URL and goes through RemoveSharedImage, which only acts on folders
  // directly inside this process's own folder.
  dispatch::Queue::main().after(kShareLife, [url] { RemoveSharedImage(url); });
  return url;
}

void RemoveSharedImage(const std::string& fileURL) {
  auto path = PathOfFileURL(fileURL);
  // Nothing is removed when OwnFolder never succeeded in this process.
  if (!path || !own().folder) return;
  std::string normal = std::filesystem::path(*path).lexically_normal().string();
  std::string folder = parentOf(normal);
  // The file's grandparent must equal the own folder text exactly: "<own>/<UUID>/cat.png" passes,
  // while a deeper or foreign path is ignored.
  if (parentOf(folder) != *own().folder) return;
  RemoveShareFolder(folder);
}

void RemoveLeftovers(const std::string& root) {
  if (!IsPrivateDirectory(root)) return;
  int rootFD = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (rootFD < 0) return;
  for (const auto& entry : entriesOf(rootFD)) {
    // A loose UUID folder directly under the root is removed as a share folder.
    if (velto::uuid::isUUID(entry)) {
      removeShareFolderAt(rootFD, entry);
      continue;
    }
    // Other entries must be digits, a hyphen, then a UUID. The first hyphen ends the pid, so
    // "1234-<uuid>" qualifies and "-<uuid>" or "ab-<uuid>" is skipped.
    auto hyphen = entry.find('-');
    if (hyphen == std::string::npos || hyphen == 0 || !velto::uuid::isUUID(entry.substr(hyphen + 1)) ||
        !std::all_of(entry.begin(), entry.begin() + static_cast<long>(hyphen), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    int folder = ::openat(rootFD, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    struct stat st {};
    if (::fstat(folder, &st) != 0 || !privateDirectoryStatus(st)) {
      ::close(folder);
      continue;
    }
    int lock = ::openat(folder, ".lock", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat ls {};
    // The lock is only taken when no open lock on that file is held, including this process's own
    // separate open, so live folders are kept. A folder without a regular .lock is left as well.
    if (lock >= 0 && ::fstat(lock, &ls) == 0 && S_ISREG(ls.st_mode) && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      bool all = true;
      for (const auto& inner : entriesOf(folder))
        if (inner != ".lock" && !removeShareFolderAt(folder, inner)) all = false;
      // The .lock is unlinked only once all shares are gone, and the folder removal fails if
      // anything else is still inside.
      if (all && ::unlinkat(folder, ".lock", 0) == 0) ::unlinkat(rootFD, entry.c_str(), AT_REMOVEDIR);
    }
    if (lock >= 0) ::close(lock);
    ::close(folder);
  }
  ::close(rootFD);
}

void RemoveSharedImages() {
  std::string root = Root();
  // Root() is resolved on the calling thread and passed as text; a testing root override does not
  // apply here.
  dispatch::Queue::global(dispatch::QoS::utility).async([root] { RemoveLeftovers(root); });
}

std::string FileURL(const std::string& path) { return velto::strings::fileURL(path); }

std::optional<std::string> PathOfFileURL(const std::string& url) { return velto::strings::fileURLPath(url); }

namespace testing {
// Closing the held descriptor releases the flock. The state is then reset so the next OwnFolder
// tries again under the new root; the old folder stays on disk.
void UseRoot(std::optional<std::string> root) {
  Own& state = own();
  if (state.lock >= 0) ::close(state.lock);
  state = Own{};
  state.rootOverride = std::move(root);
}
}  // namespace testing

}  // namespace velto_shared_images
