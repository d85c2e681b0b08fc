/*
 * Path helpers without state: standardized cleans a path as text, isInside compares cleaned paths
 * whole component by component, and the cloud drive and sync data checks build on them and on the
 * file system.
 */
#include "sync/sync_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "platform/foundation/process_info.h"
#include "sync/sync_keys.h"

namespace sync_app::SyncFolder {

std::string standardized(const std::string& path) {
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  for (auto& part : velto::strings::split(path, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." drops the last real component; with none left, a relative path keeps it ("a/../../b"
      // gives "../b") and an absolute one drops it ("/.." gives "/").
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back("..");
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  // Nothing left gives "/" for an absolute path and "." for a relative or empty one.
  if (out.empty()) out = absolute ? "/" : ".";
  return out;
}

bool isInside(const std::string& path, const std::string& folder) {
  std::string p = standardized(path), f = standardized(folder);
  if (p == f) return true;
  // Every absolute path lies inside the root, which needs its own case because the root already
  // ends in "/".
  if (f == "/") return !p.empty() && p[0] == '/';
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

std::string cloudDrive() {
  return velto::files::joinPath(foundation::ProcessInfo::processInfo().homeDirectory(), kCloudDrivePath);
}

bool cloudDriveAvailable() { return velto::files::isFolder(cloudDrive()); }

bool isInCloudDrive(const std::string& folder) { return isInside(folder, cloudDrive()); }

bool hasSyncData(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    if (isTag(e->d_name)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace sync_app::SyncFolder
