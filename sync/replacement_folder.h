// A private temporary folder on the same file system as a synced folder, for writing a new file
// whole before it is moved in, so no half-written file ever shows up under its own name. It is a
// hidden folder inside the synced folder itself, so the move never crosses a mount (a sync folder
// at the root of a USB drive or network share), and it is removed with everything in it when the
// value goes.
#pragma once

#include <string>

namespace sync_app {

class ReplacementFolder {
 public:
  // Throws std::system_error when no folder can be made inside the synced folder.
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
