// Staging the former data folder inside the new one, checking the copy, and publishing it.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/crypto.h"
#include "base/files.h"
#include "base/strings.h"
#include "sync/migration/document_rewriter.h"
#include "sync/migration/legacy_migrator.h"
#include "sync/migration/migration_files.h"
#include "sync/migration/migration_files_testing.h"
#include "sync/migration/paths.h"

namespace {

using MigrationPaths::exists;
using MigrationPaths::isLink;
using MigrationPaths::resolved;

namespace fs = std::filesystem;
using velto::files::joinPath;

// Lock files of the old browser engine, removed from the staged copy in stage and skipped by
// verify.
constexpr const char* kEngineLocks[] = {"SingletonLock", "SingletonSocket", "SingletonCookie"};

bool isRegular(const std::string& path) {
  struct stat status {};
  // Uses lstat, so a link to a regular file doesn't count as one.
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Wraps an errno value as a generic-category system_error, with what naming the step that failed.
[[noreturn]] void fail(const std::string& what, int error) {
  throw std::system_error(error, std::generic_category(), what);
}

// Names in a folder, sorted; a folder that can't be listed has none.
std::vector<std::string> listed(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void copyFile(const std::string& from, const std::string& to, mode_t mode) {
  // A test hook that can inject an errno for the copy of this destination.
  if (int error = MigrationFiles::testing::injected(MigrationFiles::testing::Operation::copy, to))
    fail("copying " + from, error);
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) fail("copying " + from, errno);
  // O_EXCL makes an existing destination an error rather than something overwritten, and
  // O_NOFOLLOW on both ends refuses a link in place of the file.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
  if (out < 0) {
    int error = errno;
    ::close(in);
    fail("copying " + from, error);
  }
  std::vector<char> piece(1 << 16);
  int error = 0;
  for (;;) {
    ssize_t n = ::read(in, piece.data(), piece.size());
    // Interrupted reads and writes are retried; other errors stop the copy with their errno.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, piece.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write that makes no progress is reported as ENOSPC, so the loop can't spin forever.
      if (w <= 0) {
        error = w < 0 ? errno : ENOSPC;
        break;
      }
      done += w;
    }
    if (error) break;
  }
  // The mode given to open is reduced by the umask, so it is set again explicitly once the data is
  // written.
  if (!error && ::fchmod(out, mode & 07777) != 0) error = errno;
  ::close(in);
  // A failing close of the destination can be the first report of a write error, so it counts when
  // nothing failed earlier.
  if (::close(out) != 0 && !error) error = errno;
  if (error) fail("copying " + from, error);
}

}  // namespace

// Copies a file, link or folder to a destination that must not exist yet. Links are recreated with
// the same target rather than followed; entries that are neither a link, a folder nor a regular
// file are skipped without error. Any failure throws.
void LegacyMigrator::copyTree(const std::string& from, const std::string& to) {
  struct stat status {};
  if (::lstat(from.c_str(), &status) != 0) fail("reading " + from, errno);
  if (S_ISLNK(status.st_mode)) {
    std::vector<char> target(PATH_MAX + 1);
    ssize_t n = ::readlink(from.c_str(), target.data(), target.size() - 1);
    if (n < 0) fail("reading " + from, errno);
    if (::symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(), to.c_str()) != 0)
      fail("copying " + from, errno);
  } else if (S_ISDIR(status.st_mode)) {
    // The folder is created owner-writable first and gets its real mode only after its children
    // are in, so a read-only source folder can still be filled.
    if (::mkdir(to.c_str(), 0700) != 0) fail("copying " + from, errno);
    DIR* dir = ::opendir(from.c_str());
    if (!dir) fail("listing " + from, errno);
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    // Recursion depth follows the depth of the source tree.
    for (const auto& name : names) LegacyMigrator::copyTree(joinPath(from, name), joinPath(to, name));
    if (::chmod(to.c_str(), status.st_mode & 07777) != 0) fail("copying " + from, errno);
  } else if (S_ISREG(status.st_mode)) {
    copyFile(from, to, status.st_mode);
  }
}

namespace {

bool sameContents(const std::string& a, const std::string& b) {
  auto digest = [](const std::string& path) -> std::optional<velto::crypto::Bytes> {
    // Opened without following links. Either file failing to open or hash makes the two compare as
    // different.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    auto hash = velto::crypto::sha256Of(fd);
    ::close(fd);
    if (!hash) return std::nullopt;
    return std::move(hash.value());
  };
  auto first = digest(a);
  auto second = digest(b);
  return first && second && *first == *second;
}

}  // namespace

std::string LegacyMigrator::stagingFolder() const { return joinPath(context_.newData, ".legacy-migration-staging"); }
std::string LegacyMigrator::replacedFolder() const { return joinPath(context_.newData, ".legacy-migration-replaced"); }

void LegacyMigrator::removeStaging() const {
  std::error_code ignored;
  fs::remove_all(stagingFolder(), ignored);
}

bool LegacyMigrator::hasData(const std::string& folder) {
  // Either marker file counts as data.
  return exists(joinPath(folder, "session.json")) || exists(joinPath(folder, "Chromium/Local State"));
}

std::vector<std::pair<std::string, std::string>> LegacyMigrator::expandedRenames(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [from, to] : Renamed::paths()) {
    auto oldParts = velto::strings::split(from, "/");
    auto newParts = velto::strings::split(to, "/");
    // Empty components are dropped, so leading, trailing or doubled slashes don't produce empty
    // names in the joined result.
    std::erase(oldParts, "");
    std::erase(newParts, "");
    auto star = std::find(oldParts.begin(), oldParts.end(), "*");
    // Renames without a star pass through exactly as written.
    if (star == oldParts.end()) {
      out.emplace_back(from, to);
      continue;
    }
    std::vector<std::string> before(oldParts.begin(), star);
    for (const auto& name : listed(joinPath(folder, velto::strings::join(before, "/")))) {
      auto fill = [&](std::vector<std::string> parts) {
        for (auto& part : parts)
          if (part == "*") part = name;
        return velto::strings::join(parts, "/");
      };
      out.emplace_back(fill(oldParts), fill(newParts));
    }
  }
  return out;
}

std::vector<std::string> LegacyMigrator::documents(const std::string& folder) {
  // Relative paths of the documents the rewriter handles: top-level regular .json files, plus each
  // Chromium subfolder's Bookmarks and Bookmarks.bak.
  std::vector<std::string> out;
  for (const auto& name : listed(folder))
    if (name.ends_with(".json") && isRegular(joinPath(folder, name))) out.push_back(name);
  for (const auto& name : listed(joinPath(folder, "Chromium"))) {
    for (const char* document : {"Bookmarks", "Bookmarks.bak"}) {
      std::string relative = "Chromium/" + name + "/" + document;
      if (isRegular(joinPath(folder, relative))) out.push_back(relative);
    }
  }
  return out;
}

// "name" if free, otherwise "name 2", "name 3", and so on, stopping at the first number not taken.
std::string LegacyMigrator::uniquePath(const std::string& path) {
  if (!exists(path)) return path;
  for (int n = 2;; ++n) {
    std::string candidate = path + " " + std::to_string(n);
    if (!exists(candidate)) return candidate;
  }
}

// Builds a fresh copy of the old data folder inside the new one, renames and rewrites within that
// copy, then verifies it against the original; the result is the number of regular files verified.
// Any failure throws.
int64_t LegacyMigrator::stage() const {
  std::string staging = stagingFolder();
  if (exists(staging)) {
    std::error_code error;
    fs::remove_all(staging, error);
    if (error) throw std::system_error(error, "removing " + staging);
  }
  // The resolved old folder is copied, so an old folder reached through a link is copied as its
  // target.
  copyTree(resolved(context_.oldData).value_or(context_.oldData), staging);
  // Happens when the old folder is a link that couldn't be resolved and copyTree reproduced the
  // link itself.
  if (isLink(staging)) throw MigrationError(context_.oldData + " copied as a link");

  auto stagingResolved = resolved(staging);
  // Every change of this step stays inside the copy: an item reached through a link out of the
  // staging folder is never moved, removed or rewritten.
  auto ownCopy = [&](const std::string& path) {
    // Checks the resolved parent folder, so a path whose final name is a link still counts as
    // inside while its parent is.
    auto parent = resolved(MigrationPaths::folderOf(path));
    return stagingResolved && parent && MigrationPaths::below(*parent, *stagingResolved, true);
  };

  for (const char* name : kEngineLocks) {
    std::string lock = joinPath(staging, std::string("Chromium/") + name);
    if (ownCopy(lock)) ::unlink(lock.c_str());
  }

  std::map<std::string, std::string> renamed;
  for (const auto& [from, to] : expandedRenames(staging)) {
    std::string source = joinPath(staging, from), target = joinPath(staging, to);
    // A rename is skipped when its source is absent or its target is already taken, so nothing in
    // the copy is overwritten; only the renames actually done are recorded for verify.
    if (!exists(source) || exists(target) || !ownCopy(source) || !ownCopy(target)) continue;
    if (::rename(source.c_str(), target.c_str()) != 0) fail("renaming " + from, errno);
    renamed[from] = to;
  }

  std::vector<std::string> aliases;
  // Gives the rewriter the resolved old path too, so references written with either form are
  // rewritten.
  if (auto real = resolved(context_.oldData)) aliases.push_back(*real);
  DocumentRewriter rewriter(context_.oldData, context_.newData, aliases);
  std::set<std::string> rewritten;
  // Runs after the renames, so the relative paths recorded as rewritten use the new names, the
  // same form verify maps each file to.
  for (const auto& relative : documents(staging)) {
    std::string path = joinPath(staging, relative);
    if (ownCopy(path) && !isLink(path)) {
      if (rewriter.rewriteFile(path)) rewritten.insert(relative);
    } else {
      log("left " + relative + " as it is: it's reached through a link out of the folder");
    }
  }
  return verify(renamed, rewritten);
}

// Walks the original old folder and checks that every regular file has a regular counterpart in
// the staging copy. Rewritten documents only have to parse; every other file must match in size
// and SHA-256. The first mismatch throws, and the result is the number of files checked.
int64_t LegacyMigrator::verify(const std::map<std::string, std::string>& renamed,
                               const std::set<std::string>& rewritten) const {
  std::string root = fs::path(resolved(context_.oldData).value_or(context_.oldData)).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::error_code error;
  // With no directory options, links to folders are not descended into.
  fs::recursive_directory_iterator walk(root, fs::directory_options::none, error);
  if (error) throw MigrationError("can't list " + root);
  int64_t count = 0;
  for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    if (error) throw std::system_error(error, "listing " + root);
    fs::file_status status = walk->symlink_status(error);
    if (error) throw std::system_error(error, "reading " + walk->path().string());
    // Links and other non-regular entries aren't checked; copyTree recreates links without
    // following them.
    if (!fs::is_regular_file(status)) continue;
    std::string source = walk->path().lexically_normal().string();
    std::string relative = source.substr(root.size() + 1);
    // The engine lock files were removed from the copy on purpose.
    if (relative.rfind("Chromium/Singleton", 0) == 0) continue;
    // Maps the path through the first recorded rename it falls under; for example, with
    // {"Old":"New"}, "Old/f" becomes "New/f".
    for (const auto& [from, to] : renamed) {
      if (MigrationPaths::below(relative, from, true)) {
        relative = to + relative.substr(from.size());
        break;
      }
    }
    std::string staged = joinPath(stagingFolder(), relative);
    struct stat copied {};
    if (::lstat(staged.c_str(), &copied) != 0 || !S_ISREG(copied.st_mode))
      throw MigrationError(relative + " didn't copy");
    if (rewritten.count(relative)) {
      if (!DocumentRewriter::parses(staged)) throw MigrationError(relative + " doesn't parse after rewriting");
    } else {
      // The cheap size check runs before the hash.
      uintmax_t size = walk->file_size(error);
      if (error) throw std::system_error(error, "reading " + source);
      if (size != static_cast<uintmax_t>(copied.st_size)) throw MigrationError(relative + " copied short");
      // Same size is not enough: a copy damaged in place would pass it.
      if (!sameContents(source, staged)) throw MigrationError(relative + " copied differently");
    }
    ++count;
  }
  if (error) throw std::system_error(error, "listing " + root);
  return count;
}

bool LegacyMigrator::publish() const {
  std::string staging = stagingFolder();
  // Nothing staged means nothing to publish, which is also the case after a finished run.
  if (!exists(staging)) return true;
  DIR* dir = ::opendir(staging.c_str());
  // listed returns nothing for a folder it can't open, so opening is checked first to tell an
  // unreadable staging folder from an empty one.
  if (!dir) fail("listing " + staging, errno);
  ::closedir(dir);
  auto names = listed(staging);
  // Moves each top-level entry of the copy into the new data folder. Entries already moved are
  // gone from staging, so a run interrupted here resumes with what is left.
  for (size_t position = 0; position < names.size(); ++position) {
    // A stop point after exactly one entry has moved, which leaves the folder half published.
    if (position == 1 && stopsAt("moved-one")) return false;
    const std::string& name = names[position];
    std::string source = joinPath(staging, name), target = joinPath(context_.newData, name);
    // An existing entry of the new folder is moved into the replaced folder under a unique name
    // instead of being deleted.
    if (exists(target)) {
      if (!velto::files::makeFolders(replacedFolder())) fail("making " + replacedFolder(), errno ? errno : EIO);
      std::string aside = uniquePath(joinPath(replacedFolder(), name));
      if (::rename(target.c_str(), aside.c_str()) != 0) fail("moving " + name + " aside", errno);
      MigrationFiles::reached("set aside " + name);
    }
    if (::rename(source.c_str(), target.c_str()) != 0) fail("moving " + name + " in", errno);
    MigrationFiles::reached("moved " + name);
  }
  // The moves are flushed before staging is removed; rmdir then fails if anything is still left in
  // it.
  MigrationFiles::flushFolder(context_.newData, true);
  if (::rmdir(staging.c_str()) != 0) fail("removing " + staging, errno);
  return true;
}

// Retries publish for as long as the user answers Try Again; it returns false on Quit, or when
// publish itself stops early.
bool LegacyMigrator::publishOrQuit() const {
  for (;;) {
    try {
      return publish();
    } catch (const std::exception& error) {
      log(std::string("couldn't move the data in: ") + error.what());
      auto answer = context_.ask(LegacyQuestions::publishingFailedTitle(),
                                 LegacyQuestions::publishingFailedMessage(error.what()), {"Try Again", "Quit"});
      if (answer != 0) return false;
    }
  }
}
