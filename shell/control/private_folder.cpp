/*
 * Uses stat, statfs and POSIX access lists to decide whether a folder, the folders above it and
 * files in it belong to the user alone, and can tighten a file to that state. openFolder opens
 * without following links and then runs problem. ancestorProblem recovers the open folder's path
 * through /proc and runs replaceableBySomeoneElse on each parent up to the root. verdictOf and
 * classify turn an access list into an Access verdict for both folders and files.
 */
#include "shell/control/private_folder.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace control::PrivateFolder {
namespace {

std::string errorText(int error) { return std::strerror(error); }

// File systems whose files all belong to whoever mounted them, whatever their owner bits say.
bool ignoresOwnership(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case MSDOS_SUPER_MAGIC:
    case 0x2011BAB0UL:  // exFAT
    case 0x5346544eUL:  // NTFS
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case SMB_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// The verdict on an access list: the mode-bit entries (owner, owning group, others) and the mask
// are the mode's business; every named entry is extended. An entry for the user's own id is
// harmless; with `modifyingOnly`, so is one that grants no write.
Access classify(acl_t acl, bool modifyingOnly) {
  // Walks every entry; any libacl error ends the walk as allowsOthers, so a list that can't be
  // read counts as open to others.
  uid_t me = ::geteuid();
  bool any = false;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY;; which = ACL_NEXT_ENTRY) {
    int got = acl_get_entry(acl, which, &entry);
    if (got == 0) break;
    if (got < 0) return Access::allowsOthers;
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) return Access::allowsOthers;
    if (tag == ACL_USER_OBJ || tag == ACL_GROUP_OBJ || tag == ACL_OTHER || tag == ACL_MASK) continue;
    any = true;
    // A tag that is neither a mode-bit tag nor a named user or group is treated as open to others.
    if (tag != ACL_USER && tag != ACL_GROUP) return Access::allowsOthers;
    if (modifyingOnly) {
      acl_permset_t perms;
      if (acl_get_permset(entry, &perms) != 0) return Access::allowsOthers;
      int writes = acl_get_perm(perms, ACL_WRITE);
      if (writes < 0) return Access::allowsOthers;
      if (writes == 0) continue;
    }
    // Past this point a named group entry fails whatever group it names, and a named user entry
    // passes only for the effective uid.
    if (tag == ACL_GROUP) return Access::allowsOthers;
    void* qualifier = acl_get_qualifier(entry);
    if (!qualifier) return Access::allowsOthers;
    // The qualifier comes back in allocated memory that acl_free releases once the uid is read.
    uid_t who = *static_cast<uid_t*>(qualifier);
    acl_free(qualifier);
    if (who != me) return Access::allowsOthers;
  }
  // denyOnly means extended entries existed and every one passed; none means only mode-bit entries
  // were present.
  return any ? Access::denyOnly : Access::none;
}

Access verdictOf(acl_t acl, bool modifyingOnly) {
  // A null list with ENOENT, ENOTSUP or EOPNOTSUPP counts as no extended entries; any other error
  // gives unknown.
  if (!acl) return errno == ENOENT || errno == ENOTSUP || errno == EOPNOTSUPP ? Access::none : Access::unknown;
  Access access = classify(acl, modifyingOnly);
  acl_free(acl);
  return access;
}

}  // namespace

Access extendedAccess(int fd) { return verdictOf(acl_get_fd(fd), false); }

Access othersCanModify(const std::string& path) {
  // libacl follows a final link; a link among the ancestors fails the folder test before this.
  struct stat st;
  // A missing path or a final symlink gives unknown, which the caller reports as an access list it
  // couldn't read.
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return Access::unknown;
  return verdictOf(acl_get_file(path.c_str(), ACL_TYPE_ACCESS), true);
}

Access othersCanModify(int fd) { return verdictOf(acl_get_fd(fd), true); }

std::pair<int, std::optional<std::string>> openFolder(const std::string& path) {
  // O_NOFOLLOW fails a symlinked final component with ELOOP and O_DIRECTORY fails a non-folder
  // with ENOTDIR; both get the not-a-real-folder message.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (error == ELOOP || error == ENOTDIR) return {-1, "The data folder " + path + " isn't a real folder."};
    return {-1, "Couldn't read the data folder " + path + " (" + errorText(error) + ")."};
  }
  // The descriptor is closed on a problem, so the caller owns one only when no message comes back.
  if (auto found = problem(fd, path)) {
    ::close(fd);
    return {-1, found};
  }
  return {fd, std::nullopt};
}

std::optional<std::string> problem(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return "Couldn't read the data folder " + path + " (" + errorText(errno) + ").";
  if (!S_ISDIR(st.st_mode)) return "The data folder " + path + " isn't a real folder.";
  if (st.st_uid != ::geteuid()) return "The data folder " + path + " belongs to another user.";
  // Only group and other write bits fail the folder; read and search bits, as in 0755, are
  // allowed.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "Others can write to the data folder " + path + ".";
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0)
    return "Couldn't read the disk the data folder " + path + " is on (" + errorText(errno) + ").";
  if (ignoresOwnership(fs))
    return "The data folder " + path + " is on a disk that ignores ownership, so anyone could use the socket there.";
  switch (extendedAccess(fd)) {
    case Access::none:
    case Access::denyOnly:
      return std::nullopt;
    case Access::unknown:
      return "Couldn't read the data folder " + path + "'s access list.";
    case Access::allowsOthers:
      return "The data folder " + path + " has an access list that lets someone else in.";
  }
  return std::nullopt;
}

std::optional<std::string> replaceableBySomeoneElse(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "Couldn't read " + path + " (" + errorText(errno) + ").";
  if (!S_ISDIR(st.st_mode)) return path + ", which holds the data folder, isn't a real folder.";
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return path + ", which holds the data folder, belongs to another user, who could swap it.";
  // The sticky bit lets a writable parent pass, because others then can't rename or remove entries
  // they don't own; /tmp at 01777 passes this way.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
    return "Others can write to " + path + ", which holds the data folder, so they could swap it.";
  switch (othersCanModify(path)) {
    case Access::none:
    case Access::denyOnly:
      return std::nullopt;
    case Access::unknown:
      return "Couldn't read the access list of " + path + ", which holds the data folder.";
    case Access::allowsOthers:
      return path + ", which holds the data folder, has an access list that lets someone else change it.";
  }
  return std::nullopt;
}

std::optional<std::string> ancestorProblem(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string path(4096, '\0');
  // readlink doesn't terminate the buffer, and a result filling all 4096 bytes may have been cut,
  // so it is rejected along with one not starting with '/'.
  ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size() || path[0] != '/')
    return "Couldn't tell where the data folder is (" + errorText(n < 0 ? errno : ENAMETOOLONG) + ").";
  path.resize(static_cast<size_t>(n));
  // Example: for /tmp/x/data the loop checks /tmp/x, then /tmp, then /, and stops after /.
  while (true) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    if (auto found = replaceableBySomeoneElse(parent)) return found;
    if (parent == "/") return std::nullopt;
    path = parent;
  }
}

bool privateFile(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return false;
  Access access = extendedAccess(fd);
  return access == Access::none || access == Access::denyOnly;
}

bool onlyOwnerCanRead(int fd) {
  // The mode is set first; extended entries that remain after it are replaced with the plain list
  // that acl_from_mode builds for 0600.
  if (::fchmod(fd, 0600) != 0) return false;
  Access access = extendedAccess(fd);
  if (access != Access::none) {
    // Back to the bare mode bits: owner read and write, nothing for the group or others.
    acl_t bare = acl_from_mode(0600);
    if (!bare) return false;
    int set = acl_set_fd(fd, bare);
    acl_free(bare);
    // A file system without access lists may refuse the set; extendedAccess is checked again right
    // after either way.
    if (set != 0 && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
    if (extendedAccess(fd) != Access::none) return false;
  }
  struct stat st;
  // Masking with 07777 also covers the setuid, setgid and sticky bits, so the mode must be exactly
  // 0600.
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0600;
}

}  // namespace control::PrivateFolder
