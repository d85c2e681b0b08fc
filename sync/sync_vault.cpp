/*
 * Keeps sealed records in a chain folder, named by the keys' chain tag, inside the sync folder.
 * Each scope gets a subfolder named by its scope tag, and each record is one file named by its id.
 * write seals the payload, writes it into a temporary folder made for the sync folder, then moves
 * it into place without replacing any existing name. read lists a scope in sorted order, counts
 * cloud-drive placeholders as present, opens each record and collects failures as damaged; it
 * stops at a coordination timeout. remove and deleteChain gather errors, and each access to a
 * record or the chain goes through SyncCoordination with coordination_.
 */
#include "sync/sync_vault.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "base/files.h"
#include "sync/replacement_folder.h"
#include "sync/text.h"

namespace sync_app {

namespace {

// The largest record the core opens (1 GiB and 4 KiB).
constexpr size_t kRecordLimit = (size_t(1) << 30) + 4096;

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

void makeFolders(const std::string& path) {
  // makeFolders may fail with errno still 0; EEXIST is reported then so the error always carries a
  // code.
  if (!velto::files::makeFolders(path)) throwErrno(errno ? errno : EEXIST, "can't make " + path);
}

// Seconds since the file's last change, 0 when stat fails or the clock is behind the file. For
// example, now at 100.2 s and mtime at 99.7 s gives 0.5.
double ageOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  double age = double(now.tv_sec - st.st_mtim.tv_sec) + double(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
  return age < 0 ? 0 : age;
}

}  // namespace

SyncVault::SyncVault(std::string folder, std::shared_ptr<SyncKeys> keys)
    : folder_(std::move(folder)), keys_(std::move(keys)) {}

// The chain folder is the sync folder joined with the keys' chain tag, so different keys use
// different chains.
std::string SyncVault::chainPath() const { return velto::files::joinPath(folder_, keys_->chainTag()); }

bool SyncVault::chainExists() const { return velto::files::isFolder(chainPath()); }

void SyncVault::createChain() const { makeFolders(chainPath()); }

// Each call gets a fresh file id, which it returns for the caller to store or remove later.
std::string SyncVault::write(const std::string& scope, std::span<const uint8_t> payload) const {
  std::string id = SyncKeys::newFileId();
  write(scope, payload, id);
  return id;
}

void SyncVault::write(const std::string& scope, std::span<const uint8_t> payload, const std::string& fileId) const {
  std::string scopeTag = keys_->scopeTag(scope);
  // Sealing takes the scope tag and the file id along with the payload.
  CoreBytes sealed = keys_->seal(payload, scopeTag, fileId);
  std::string scopeFolder = velto::files::joinPath(chainPath(), scopeTag);
  makeFolders(scopeFolder);
  // The sealed bytes first go to a file in a temporary folder, so a record appears under its final
  // name only once fully written.
  ReplacementFolder temporary(folder_);
  std::string temporaryFile = velto::files::joinPath(temporary.path(), fileId);
  std::string_view sealedText(reinterpret_cast<const char*>(sealed.data()), sealed.size());
  // writeNewFile returns an error number, which is turned into an exception naming the temporary
  // file.
  if (int error = velto::files::writeNewFile(temporaryFile, sealedText, 0644)) throwErrno(error, temporaryFile);
  std::string target = velto::files::joinPath(scopeFolder, fileId + "." + fileExtension);
  SyncCoordination::write(coordination_, target, [&](const std::string& granted) {
    // A record is never replaced: the move fails when the name is taken.
    if (::renameat2(AT_FDCWD, temporaryFile.c_str(), AT_FDCWD, granted.c_str(), RENAME_NOREPLACE) != 0)
      throwErrno(errno, granted);
  });
}

// Records whose ids are in skipping are counted as present but not opened.
SyncVault::Listing SyncVault::read(const std::string& scope, const std::set<std::string>& skipping) const {
  std::string scopeTag = keys_->scopeTag(scope);
  std::string scopeFolder = velto::files::joinPath(chainPath(), scopeTag);
  Listing listing;
  std::vector<std::string> names;
  {
    DIR* dir = ::opendir(scopeFolder.c_str());
    if (!dir) {
      // A missing scope folder, or a file where the folder should be, means there are no records:
      // an empty listing, not an error.
      if (errno == ENOENT || errno == ENOTDIR) return listing;
      throwErrno(errno, scopeFolder);
    }
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  // Sorting makes the order stable. It also puts the "."-prefixed placeholders ahead of record
  // names, so a placeholder's id is seen first.
  std::sort(names.begin(), names.end());
  std::set<std::string> seen;
  const std::string recordEnding = std::string(".") + fileExtension;
  const std::string placeholderEnding = recordEnding + ".icloud";
  for (const std::string& name : names) {
    if (text::startsWith(name, ".") && text::endsWith(name, placeholderEnding)) {
      // For ".<id>.<ext>.icloud" this removes the leading dot and the ending. With
      // ".abc.ext.icloud", the substring from 1 of length 15-1-11=3 is "abc".
      std::string id = name.substr(1, name.size() - 1 - placeholderEnding.size());
      // An id seen twice is counted once. A real record whose placeholder came first is still
      // opened below.
      if (!isTag(id) || seen.count(id)) continue;
      seen.insert(id);
      listing.present.push_back(id);
      // A record the cloud drive hasn't brought down yet; nothing on this system fetches it.
      if (!skipping.count(id)) listing.pending.push_back(id);
      continue;
    }
    if (!text::endsWith(name, recordEnding)) continue;
    std::string id = name.substr(0, name.size() - recordEnding.size());
    if (!isTag(id)) continue;
    if (!seen.count(id)) {
      seen.insert(id);
      listing.present.push_back(id);
    }
    if (skipping.count(id)) continue;
    std::string path = velto::files::joinPath(scopeFolder, name);
    try {
      std::string bytes;
      SyncCoordination::read(coordination_, path, [&](const std::string& granted) {
        // Reads at most kRecordLimit bytes and doesn't follow a link.
        auto read = velto::files::readBounded(granted, kRecordLimit, /*followLinks=*/false);
        if (read.status != velto::files::ReadStatus::ok)
          throwErrno(read.error ? read.error : EIO, std::string("record ") + velto::files::statusName(read.status));
        bytes = std::move(read.contents);
      });
      CoreBytes plain = keys_->open({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, scopeTag, id);
      listing.files.push_back({id, std::move(plain)});
    } catch (const SyncCoordination::TimedOut&) {
      listing.timedOut = true;
      return listing;
    } catch (...) {
      // Every other failure, such as a read error or a record that doesn't open, lists the record
      // as damaged with its file's age.
      listing.damaged.push_back({id, ageOf(path)});
    }
  }
  return listing;
}

void SyncVault::remove(const std::string& scope, const std::vector<std::string>& ids) const {
  std::string scopeTag = keys_->scopeTag(scope);
  // The scope tag is computed even when there are no ids.
  if (ids.empty()) return;
  std::string scopeFolder = velto::files::joinPath(chainPath(), scopeTag);
  RemoveFailed failed;
  for (const std::string& id : ids) {
    // Only names of the record form: an id from the UI never reaches outside the scope folder.
    if (!isTag(id)) {
      failed.ids.push_back(id);
      if (!failed.first)
        failed.first = std::make_exception_ptr(std::system_error(EINVAL, std::generic_category(), "not a file id"));
      continue;
    }
    std::string record = velto::files::joinPath(scopeFolder, id + "." + fileExtension);
    try {
      SyncCoordination::write(coordination_, record, [&](const std::string& granted) {
        if (::unlink(granted.c_str()) != 0) throwErrno(errno, granted);
      });
    } catch (...) {
      auto error = std::current_exception();
      // A record already gone is not a failure. Other errors keep the first exception and every
      // failing id.
      if (!isMissing(error)) {
        failed.ids.push_back(id);
        if (!failed.first) failed.first = error;
      }
    }
    ::unlink(velto::files::joinPath(scopeFolder, "." + id + "." + fileExtension + ".icloud").c_str());
  }
  // All ids are tried before one RemoveFailed is thrown for the ones that failed.
  if (!failed.ids.empty()) throw failed;
}

void SyncVault::deleteChain() const {
  if (!chainExists()) return;
  std::string chain = chainPath();
  // After removing the tree, the chain folder must be gone, or the deletion counts as failed.
  SyncCoordination::write(coordination_, chain, [&](const std::string& granted) {
    removeTree(granted);
    if (velto::files::exists(granted))
      throwErrno(ENOTEMPTY, "The sync chain folder couldn't be removed completely");
  });
}

}  // namespace sync_app
