// A private temporary folder on the same file system as a synced folder, for writing a new file
// whole before it is moved in, so no half-written or temporary file ever shows up in the synced
// folder. It lies beside the synced folder (else in the system's temporary folder) and is
// removed with everything in it when the value goes.
#pragma once

#include <string>

namespace sync_app {

class ReplacementFolder {
 public:
  // Throws std::system_error when no folder can be made.
  explicit ReplacementFolder(const std::string& syncedFolder);
  ~ReplacementFolder();
  ReplacementFolder(const ReplacementFolder&) = delete;
  ReplacementFolder& operator=(const ReplacementFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Removes a folder with everything in it, without following links; errors are ignored.
void removeTree(const std::string& path);

}  // namespace sync_app
