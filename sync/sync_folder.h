// Where sync data may live: the cloud drive folder below the home folder (whether it is there,
// whether a folder lies inside it, on a "/" boundary) and whether a folder already holds the
// chain folder of some key set. Stateless; every call looks at the file system afresh.
#pragma once

#include <string>

namespace sync_app::SyncFolder {

inline constexpr const char* kCloudDrivePath = "Library/Mobile Documents/com~apple~CloudDocs";

// The home folder joined with kCloudDrivePath, whether or not it exists.
std::string cloudDrive();
bool cloudDriveAvailable();
// True for the cloud drive folder itself and folders below it ("." and ".." resolved).
bool isInCloudDrive(const std::string& folder);
// True when the folder directly holds an entry named like a chain tag.
bool hasSyncData(const std::string& folder);

// The path with "." and ".." components resolved as text and no trailing "/".
std::string standardized(const std::string& path);
// True when `path` is `folder` or lies below it: compared whole component by component, so
// "/a/bc" is not inside "/a/b".
bool isInside(const std::string& path, const std::string& folder);

}  // namespace sync_app::SyncFolder
