/*
 * Creates a uniquely named hidden folder inside the synced folder with mkdtemp, and removes it
 * with its contents when the ReplacementFolder is destroyed.
 */
#include "sync/replacement_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/files.h"

namespace sync_app {

namespace {

bool makeIn(const std::string& folder, std::string& out) {
  // A slash is added only when the path lacks one; mkdtemp replaces the six X's and creates the
  // folder accessible only to its owner.
  std::string pattern = folder + (folder.ends_with("/") ? "" : "/") + ".velto-replace-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) return false;
  out = buffer.data();
  return true;
}

}  // namespace

ReplacementFolder::ReplacementFolder(const std::string& syncedFolder) {
  if (makeIn(syncedFolder, path_)) return;
  // errno is the one left by the failed mkdtemp.
  throw std::system_error(errno, std::generic_category(), "no temporary folder for " + syncedFolder);
}

ReplacementFolder::~ReplacementFolder() { removeTree(path_); }

void removeTree(const std::string& path) {
  // O_NOFOLLOW and O_DIRECTORY make open fail on a link or a plain file; such a path is then
  // unlinked itself rather than followed.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    velto::files::removeContentsBelow(fd);
    ::close(fd);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

}  // namespace sync_app
