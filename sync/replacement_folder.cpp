#include "sync/replacement_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace sync_app {

namespace {

std::string parentOf(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

bool makeIn(const std::string& folder, std::string& out) {
  std::string pattern = folder + (folder.ends_with("/") ? "" : "/") + ".velto-replace-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) return false;
  out = buffer.data();
  return true;
}

void removeBelow(int dirfd) {
  DIR* dir = ::fdopendir(dirfd);
  if (!dir) {
    ::close(dirfd);
    return;
  }
  std::vector<std::pair<std::string, bool>> names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    names.push_back({name, S_ISDIR(st.st_mode)});
  }
  for (auto& [name, isDir] : names) {
    if (isDir) {
      int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) removeBelow(sub);
      ::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

}  // namespace

ReplacementFolder::ReplacementFolder(const std::string& syncedFolder) {
  if (makeIn(parentOf(syncedFolder), path_)) return;
  const char* tmp = std::getenv("TMPDIR");
  if (makeIn(tmp && *tmp ? tmp : "/tmp", path_)) return;
  throw std::system_error(errno, std::generic_category(), "no temporary folder for " + syncedFolder);
}

ReplacementFolder::~ReplacementFolder() { removeTree(path_); }

void removeTree(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    removeBelow(fd);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

}  // namespace sync_app
