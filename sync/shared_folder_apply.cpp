// The write side of a shared folder: applying the UI's changes, and adopting a folder.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "platform/foundation/process_info.h"
#include "sync/replacement_folder.h"
#include "sync/shared_folder_directory.h"
#include "sync/text.h"

namespace sync_app {

namespace {

using Failure = SharedFolderDirectory::Failure;
// Shared by every path that would leave the root: a missing op or path, an absolute path, a "." or
// ".." component, a file or link in the middle of a path, or a link as the last component.
constexpr const char* kOutside = "A folder change pointed outside the shared folder.";

std::string quoted(const std::string& s) { return "\u201c" + s + "\u201d"; }

// Marked noreturn so callers can end an error branch with it.
[[noreturn]] void posix(int error) { throw std::system_error(error, std::generic_category()); }

// Entries that don't count as contents when removeEmptyDirectory decides whether a folder is
// empty; they are deleted before the folder is removed.
const std::set<std::string>& housekeeping() {
  static const std::set<std::string> names = {".velto-folder.json", "..velto-folder.json.icloud", ".DS_Store"};
  return names;
}

// Compares case-insensitively, so "A.WEBLOC" counts as a link.
bool isLinkName(const std::string& name) {
  return velto::strings::lowerASCII(text::extension(name)) == SharedFolderDirectory::linkExtension;
}

// Empty segments are skipped, so "a//b/" gives ["a", "b"]. A leading "/", any "." or "..", or no
// segments at all gives nothing, so no path can name the root itself or climb out of it.
std::optional<std::vector<std::string>> parts(const std::string& path) {
  if (text::startsWith(path, "/")) return std::nullopt;
  std::vector<std::string> out;
  for (auto& p : velto::strings::split(path, "/")) {
    if (p.empty()) continue;
    if (p == "." || p == "..") return std::nullopt;
    out.push_back(p);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// errno is passed only when fstatat failed; kind does the classifying. A link is reported as
// itself and never followed.
SharedFolderDirectory::Kind statusOf(int dirfd, const std::string& name, struct stat& st) {
  int rc = ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  return SharedFolderDirectory::kind(rc, rc == 0 ? 0 : errno, st);
}

// Writes the bytes under `name` in a fresh replacement folder; answers the file's path.
std::string stage(const ReplacementFolder& folder, const std::string& name, const std::string& bytes) {
  std::string path = folder.path() + "/" + name;
  // A non-zero result is an errno value and is thrown as a system_error.
  if (int error = velto::files::writeNewFile(path, bytes, 0644)) posix(error);
  return path;
}

}  // namespace

// Walks every component but the last, opening each with O_NOFOLLOW and O_DIRECTORY and closing the
// one before. A missing folder answers nothing, which callers treat as a conflict or as already
// done. A file or link on the way throws kOutside.
std::optional<std::unique_ptr<SharedFolderDirectory::Folder>> SharedFolderDirectory::parentOf(
    const std::vector<std::string>& components, const Folder& root) const {
  // The walk closes each descriptor it leaves, so it starts from a duplicate; otherwise it would
  // close root.fd.
  int current = ::fcntl(root.fd, F_DUPFD_CLOEXEC, 0);
  if (current < 0) posix(errno);
  std::string path = root.path;
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    int next = ::openat(current, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is saved first because close may overwrite it.
    int e = errno;
    ::close(current);
    if (next < 0) {
      if (e == ENOENT) return std::nullopt;
      if (e == ENOTDIR || e == ELOOP) throw Failure(kOutside);
      posix(e);
    }
    current = next;
    path += "/" + components[i];
  }
  // Wrapped before the final check so the throw below still closes the descriptor.
  auto folder = std::make_unique<Folder>(current, path);
  struct stat st;
  // Only a link as the last component is refused; a missing entry or any other kind passes.
  if (::fstatat(current, components.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    throw Failure(kOutside);
  return folder;
}

// The changes must be a JSON array of objects, or the call throws before the root is opened. They
// are applied in order, and applying stops at the first conflict, answering {"conflict":[path]}.
// Changes made before that conflict stay made, and an empty array answers an empty conflict list.
velto::Value SharedFolderDirectory::apply(const std::string& json) const {
  auto parsed = velto::parseJSON(json, velto::JSONTop::Fragment);
  if (!parsed.ok()) throw std::runtime_error("The data couldn\u2019t be read because it isn\u2019t in the correct format.");
  bool allObjects = parsed->isArray();
  // An empty array passes this check.
  if (allObjects)
    for (const auto& c : parsed->asArray()) allObjects = allObjects && c.isObject();
  if (!allObjects) throw Failure("The folder changes couldn\u2019t be read.");
  Opened opened = openRoot();
  switch (opened.kind) {
    case OpenedKind::failed:
      throw Failure("Can\u2019t open " + quoted(rootName()) + ": " + text::errnoText(opened.error));
    case OpenedKind::missing: throw Failure("The folder " + quoted(rootName()) + " is missing.");
    case OpenedKind::replaced: throw Failure(quoted(rootName()) + " isn\u2019t the folder Velto added any more.");
    case OpenedKind::opened: break;
  }
  for (const auto& change : parsed->asArray()) {
    std::optional<std::string> conflict;
    try {
      conflict = applyOne(change.asObject(), *opened.folder);
    } catch (const SyncCoordination::TimedOut&) {
      throw Failure("The folder " + quoted(rootName()) + " didn\u2019t answer in time.");
    }
    if (conflict) return velto::Value::object({{"conflict", velto::Value::array({*conflict})}});
  }
  return velto::Value::object({{"conflict", velto::Value::array()}});
}

std::optional<std::string> SharedFolderDirectory::applyOne(const velto::Value::Object& change,
                                                           const Folder& root) const {
  // op and path must both be strings, or the change throws.
  const velto::Value* op = change.find("op");
  const velto::Value* pathValue = change.find("path");
  if (!op || !op->isString() || !pathValue || !pathValue->isString()) throw Failure(kOutside);
  const std::string& path = pathValue->asString();
  auto components = parts(path);
  if (!components) throw Failure(kOutside);
  const std::string name = components->back();
  // The parent is resolved before the op is looked at, so an unsafe path throws for every op.
  auto parent = parentOf(*components, root);
  const std::string& kind = op->asString();

  if (kind == "write") {
    const velto::Value* textValue = change.find("text");
    // Only link files and the manifest may be written, and only with string text.
    if (!textValue || !textValue->isString() || !(isLinkName(name) || name == manifestName))
      throw Failure("Only links and the folder\u2019s order are written.");
    if (!parent) return path;
    const velto::Value* c = change.find("create");
    // create defaults to true. expect, when given, is the URL the existing link must still hold.
    bool create = c && c->isBool() ? c->asBool() : true;
    const velto::Value* e = change.find("expect");
    std::optional<std::string> expect = e && e->isString() ? std::optional(e->asString()) : std::nullopt;
    const Folder& p = **parent;
    // The bytes go into a temporary folder first and are renamed into place, so the target never
    // holds a partly written file.
    ReplacementFolder temporary(root_);
    std::string staged = stage(temporary, name, textValue->asString());
    bool written = false;
    SyncCoordination::write(coordination_, p.path + "/" + name, [&](const std::string&) {
      struct stat st;
      Kind k = statusOf(p.fd, name, st);
      // A missing target with create false and expect set is an update of a link that has since
      // gone, so nothing is written. Otherwise RENAME_NOREPLACE keeps a file that appeared
      // meanwhile; EEXIST leaves written false, which makes a conflict.
      if (k == Kind::missing) {
        if (!create && expect) return;
        if (::renameat2(AT_FDCWD, staged.c_str(), p.fd, name.c_str(), RENAME_NOREPLACE) == 0) written = true;
        else if (errno != EEXIST) posix(errno);
      } else if (k == Kind::regularFile) {
        // An existing file conflicts with a create. With expect, its current URL must match
        // exactly; without it, the file is replaced. Directories, links and other kinds are left
        // alone, and that is reported as a conflict.
        if (create) return;
        if (expect) {
          auto url = linkURL(p, name);
          if (!url || *url != *expect) return;
        }
        if (::renameat(AT_FDCWD, staged.c_str(), p.fd, name.c_str()) != 0) posix(errno);
        written = true;
      }
    });
    return written ? std::nullopt : std::optional(path);
  }

  // Only a folder or a link file is moved, and a link's new name must keep the link extension, so
  // "a.webloc" to "a.txt" is refused.
  if (kind == "move") {
    const velto::Value* toValue = change.find("to");
    auto target = toValue && toValue->isString() ? parts(toValue->asString()) : std::nullopt;
    if (!target) throw Failure("A rename pointed outside the shared folder.");
    const std::string& to = toValue->asString();
    // Resolved before the source is checked, so a target reached through a link throws even when
    // the source is gone.
    auto targetParent = parentOf(*target, root);
    bool missing = !parent;
    bool isFolder = false;
    if (parent) {
      struct stat st;
      Kind k = statusOf((*parent)->fd, name, st);
      if (k == Kind::missing) missing = true;
      else if (k == Kind::directory) isFolder = true;
      else if (!(k == Kind::regularFile && isLinkName(name))) throw Failure("Only links and folders are renamed.");
    }
    if (!missing && !isFolder && !isLinkName(target->back())) throw Failure("Only links and folders are renamed.");
    // A source that is already gone is not a conflict.
    if (missing) return std::nullopt;
    if (!targetParent) return to;
    struct stat st;
    // An existing target, or a missing target folder, is a conflict named by the target path.
    if (statusOf((*targetParent)->fd, target->back(), st) != Kind::missing) return to;
    bool moved = false;
    const Folder& from = **parent;
    const Folder& into = **targetParent;
    SyncCoordination::move(coordination_, from.path + "/" + name, into.path + "/" + target->back(),
                           [&](const std::string&, const std::string&) {
                             struct stat again;
                             // Checked again under coordination, because the target may have
                             // appeared since the check above.
                             if (statusOf(into.fd, target->back(), again) != Kind::missing) return;
                             if (::renameat2(from.fd, name.c_str(), into.fd, target->back().c_str(),
                                             RENAME_NOREPLACE) == 0)
                               moved = true;
                             else if (errno != EEXIST) posix(errno);
                           });
    return moved ? std::nullopt : std::optional(to);
  }

  if (kind == "delete") {
    const velto::Value* e = change.find("expect");
    // A delete must name a link and carry the URL it expects that link to hold.
    if (!isLinkName(name) || !e || !e->isString()) throw Failure("Only links are deleted.");
    // A missing parent folder means the link is already gone, so there is no conflict.
    if (!parent) return std::nullopt;
    return deleteLink(**parent, name, e->asString()) ? std::nullopt : std::optional(path);
  }

  if (kind == "mkdir") {
    if (!parent) return path;
    struct stat st;
    Kind k = statusOf((*parent)->fd, name, st);
    // An existing directory counts as done; anything else already at that name is a conflict.
    if (k == Kind::directory) return std::nullopt;
    if (k != Kind::missing) return path;
    // EEXIST is tolerated, and the status check that follows decides: a directory made meanwhile
    // succeeds, while a file made meanwhile is a conflict.
    if (::mkdirat((*parent)->fd, name.c_str(), 0755) != 0 && errno != EEXIST) posix(errno);
    return statusOf((*parent)->fd, name, st) == Kind::directory ? std::nullopt : std::optional(path);
  }

  if (kind == "rmdir") {
    // rmdir never reports a conflict; a folder that isn't empty is left in place.
    if (!parent) return std::nullopt;
    removeEmptyDirectory(**parent, name);
    return std::nullopt;
  }

  throw Failure("Unknown folder change " + quoted(kind) + ".");
}

// Answers false only for a link that is still just a cloud placeholder, or whose status couldn't
// be read; these become conflicts. Otherwise it answers true. The file is unlinked only when its
// URL still equals expect, and a file that vanishes meanwhile (ENOENT) counts as done.
bool SharedFolderDirectory::deleteLink(const Folder& parent, const std::string& name, const std::string& expect) const {
  struct stat st;
  Kind k = statusOf(parent.fd, name, st);
  if (k == Kind::regularFile) {
    SyncCoordination::write(coordination_, parent.path + "/" + name, [&](const std::string&) {
      auto url = linkURL(parent, name);
      if (!url || *url != expect) return;
      if (::unlinkat(parent.fd, name.c_str(), 0) != 0 && errno != ENOENT) posix(errno);
    });
    return true;
  }
  if (k == Kind::missing) {
    struct stat placeholder;
    // Only in the cloud yet: the UI tries again once it is on this device.
    if (statusOf(parent.fd, "." + name + ".icloud", placeholder) == Kind::regularFile) return false;
    return true;
  }
  if (k == Kind::failed) return false;
  return true;
}

void SharedFolderDirectory::removeEmptyDirectory(const Folder& parent, const std::string& name) const {
  struct stat st;
  if (statusOf(parent.fd, name, st) != Kind::directory) return;
  auto folder = openDirectory(parent, name);
  if (!folder) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return;
    posix(errno);
  }
  // The listing stops after 4 entries, one more than the three housekeeping names.
  auto listed = names(*folder, nullptr, 4);
  if (!listed) posix(errno);
  for (auto& n : *listed)
    if (!housekeeping().count(n)) return;
  // The manifest is read before the housekeeping files are deleted, so it can be put back if
  // removing the folder fails, e.g. when a file appears meanwhile (ENOTEMPTY).
  std::optional<std::string> manifest;
  struct stat mst;
  if (statusOf(folder->fd, manifestName, mst) == Kind::regularFile)
    manifest = boundedRead(folder->fd, manifestName, kManifestLimit);
  for (auto& n : housekeeping()) {
    struct stat hst;
    // Failures here are ignored; the directory removal below decides the outcome.
    if (statusOf(folder->fd, n, hst) == Kind::regularFile) ::unlinkat(folder->fd, n.c_str(), 0);
  }
  if (::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) != 0) {
    int e = errno;
    if (manifest) restoreExclusively(*manifest, *folder);
    // A folder that is already gone or no longer empty is left quietly; any other error is thrown
    // once the manifest is back.
    if (e == ENOENT || e == EEXIST || e == ENOTEMPTY) return;
    posix(e);
  }
}

// Best effort: RENAME_NOREPLACE keeps any manifest that reappeared, and every error is swallowed
// because the caller is already handling a failed removal.
void SharedFolderDirectory::restoreExclusively(const std::string& bytes, const Folder& folder) const {
  try {
    ReplacementFolder temporary(root_);
    std::string staged = stage(temporary, manifestName, bytes);
    ::renameat2(AT_FDCWD, staged.c_str(), folder.fd, manifestName, RENAME_NOREPLACE);
  } catch (...) {
  }
}

// ---- adopting a folder -----------------------------------------------------------------------

std::optional<velto::Value::Object> SharedFolderDirectory::identityOf(const std::string& path) {
  struct stat st;
  // stat follows links, unlike the descriptor-based checks elsewhere.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  // st_dev passes through int32_t, the same conversion discard uses, so identities from both
  // compare equal.
  return velto::Value::Object{{"device", int64_t(int32_t(st.st_dev))}, {"inode", int64_t(st.st_ino)}};
}

// Refuses the listed system folders, any "/Users/<name>" or "/home/<name>", and the current home
// folder, all by exact match. Deeper paths such as "/Users/x/Sync" pass.
bool SharedFolderDirectory::refusedFolder(const std::string& resolved) {
  static const std::set<std::string> system = {"/",       "/System", "/Library", "/Applications", "/Users",
                                               "/Volumes", "/bin",    "/sbin",    "/usr",          "/etc",
                                               "/var",     "/tmp",    "/dev",     "/opt",          "/cores",
                                               "/private", "/private/etc", "/private/var", "/private/tmp", "/home",
                                               "/Network"};
  if (system.count(resolved)) return true;
  auto pieces = velto::strings::split(resolved, "/");
  std::vector<std::string> components;
  for (auto& p : pieces)
    if (!p.empty()) components.push_back(p);
  // Any user's home folder: "/Users/<name>", and this system's "/home/<name>".
  if (components.size() == 2 && (components[0] == "Users" || components[0] == "home")) return true;
  char buffer[PATH_MAX];
  std::string home = foundation::ProcessInfo::processInfo().homeDirectory();
  // The home folder is resolved too, so a linked home still matches; if realpath fails, nothing
  // matches here.
  if (::realpath(home.c_str(), buffer) && resolved == buffer) return true;
  return false;
}

velto::Value SharedFolderDirectory::resolve(const std::string& path) {
  std::string name = text::lastComponent(path);
  char buffer[PATH_MAX];
  // realpath resolves links and relative parts first, so the refusal and identity checks apply to
  // the real folder.
  if (!::realpath(path.c_str(), buffer)) {
    if (errno == ENOENT) throw Failure("There\u2019s no folder at " + path + ".");
    throw Failure("Can\u2019t open " + quoted(name) + ": " + text::errnoText(errno));
  }
  std::string resolved = buffer;
  if (refusedFolder(resolved)) throw Refused(resolved + " is a system or home folder; pick a folder inside it.");
  auto identity = identityOf(resolved);
  if (!identity) throw Failure(quoted(name) + " isn\u2019t a folder Velto can sync.");
  // The folder must be both readable and searchable.
  if (::access(resolved.c_str(), R_OK | X_OK) != 0)
    throw Failure("Can\u2019t read " + quoted(name) + ": " + text::errnoText(errno));
  velto::Value::Object out{{"path", resolved}};
  for (auto& [k, v] : *identity) out.set(k, v);
  return velto::Value(std::move(out));
}

// Worked example: "  ../a:b  " becomes "  ..-a-b  " after replacing, "..-a-b" after trimming and
// "-a-b" after the leading dots are stripped. A name that ends up empty becomes "Shared Folder".
std::string SharedFolderDirectory::folderName(const std::string& requested) {
  std::string s = requested;
  for (char& c : s)
    if (c == '/' || c == ':') c = '-';
  size_t b = s.find_first_not_of(" \t\r\n\v\f"), e = s.find_last_not_of(" \t\r\n\v\f");
  s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  size_t dots = s.find_first_not_of('.');
  s = dots == std::string::npos ? std::string() : s.substr(dots);
  // Whole characters only, up to 200 bytes.
  size_t keep = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Length is read from a UTF-8 lead byte: 1 below 0x80, 2 for 110xxxxx, 3 for 1110xxxx and 4
    // for 11110xxx. Any other byte counts as 1.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A character is never split: 199 ASCII bytes followed by a 2-byte character keeps 199 bytes.
    if (i + n > 200) break;
    i += n;
    keep = i;
  }
  s = s.substr(0, keep);
  return s.empty() ? "Shared Folder" : s;
}

velto::Value SharedFolderDirectory::create(const std::string& parent, const Identity& parentIdentity,
                                           const std::string& name) {
  std::string parentName = text::lastComponent(parent);
  // Without a checked identity, the parent folders are made first.
  if (!parentIdentity && !velto::files::makeFolders(parent))
    throw std::system_error(errno ? errno : EEXIST, std::generic_category(), "The folder couldn't be made");
  // With an identity, the parent must not be a link, and its device and inode must still match, or
  // nothing is made.
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (parentIdentity ? O_NOFOLLOW : 0));
  if (fd < 0) throw Failure("Can\u2019t open " + quoted(parentName) + ": " + text::errnoText(errno));
  Folder folder(fd, parent);
  char buffer[PATH_MAX];
  // The answered path uses the resolved parent when realpath succeeds, and the parent as given
  // otherwise.
  std::string parentPath = ::realpath(parent.c_str(), buffer) ? std::string(buffer) : parent;
  if (parentIdentity) {
    auto id = folder.identity();
    if (!id || !(velto::Value(*id) == velto::Value(*parentIdentity)))
      throw Failure(quoted(parentName) + " isn\u2019t the folder that was checked any more; nothing was made.");
  }
  std::string base = folderName(name);
  std::string made = base;
  // Tries the name itself, then "name 2", "name 3" and so on until one is free; any error other
  // than EEXIST throws.
  for (int n = 2; ::mkdirat(fd, made.c_str(), 0755) != 0; ++n) {
    if (errno != EEXIST) posix(errno);
    made = base + " " + std::to_string(n);
  }
  auto child = openDirectory(folder, made);
  auto identity = child ? child->identity() : std::nullopt;
  if (!identity) throw Failure("The new folder " + quoted(made) + " couldn\u2019t be opened.");
  velto::Value::Object out{{"path", velto::files::joinPath(parentPath, made)}};
  for (auto& [k, v] : *identity) out.set(k, v);
  return velto::Value(std::move(out));
}

// Trailing slashes are trimmed, so "/a/b/" splits into "/a" and "b", "/b" into "/" and "b", and
// "b" into "." and "b". The folder is removed only if it is a directory (not a link), matches the
// given identity, and is empty.
bool SharedFolderDirectory::discard(const std::string& path, const velto::Value::Object& identity) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : trimmed.substr(0, slash));
  std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  Folder folder(fd, parent);
  struct stat st;
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return false;
  velto::Value::Object id{{"device", int64_t(int32_t(st.st_dev))}, {"inode", int64_t(st.st_ino)}};
  if (!(velto::Value(id) == velto::Value(identity))) return false;
  return ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace sync_app
