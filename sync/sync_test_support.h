// What the sync app side's tests share: a scratch folder and fixed key sets.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sync/sync_keys.h"

namespace sync_app::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/velto-sync-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A folder that is the root of a file system of its own (a tmpfs mounted on it), as a sync
// folder at the root of a USB drive or network share is: a rename from beside it crosses a mount.
// Mounting needs the right to mount; `mounted()` says whether it worked.
class MountedFolder {
 public:
  explicit MountedFolder(const std::filesystem::path& path) : path_(path) {
    std::filesystem::create_directories(path_);
    mounted_ = ::mount("velto-test", path_.c_str(), "tmpfs", 0, "size=4m") == 0;
  }
  ~MountedFolder() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  MountedFolder(const MountedFolder&) = delete;
  MountedFolder& operator=(const MountedFolder&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

inline std::shared_ptr<SyncKeys> keysOf(uint8_t fill) {
  std::array<uint8_t, 32> entropy;
  entropy.fill(fill);
  return SyncKeys::make(entropy);
}

inline std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeAll(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace sync_app::testing
