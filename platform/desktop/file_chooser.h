// The desktop's file chooser (GTK's native chooser, which is the desktop portal's where one runs):
// opening files or folders, or naming a file to save. It needs the display (display::open()); the
// answer comes on the main thread, the chosen paths or none for a cancel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace desktop {

struct FileChooserRequest {
  enum class Kind { open, save };
  Kind kind = Kind::open;
  std::string title, acceptLabel;
  std::string folder;       // start in this folder (a path), when given
  std::string currentName;  // the proposed name of a file to save
  bool folders = false;     // open: choose folders rather than files
  bool multiple = false;
  bool confirmOverwrite = true;
  std::vector<std::string> mimeTypes;  // offered files; empty: any
  bool allowOthers = false;            // a second filter showing every file
};

class FileChooser {
 public:
  using Done = std::function<void(std::vector<std::string> paths)>;
  // Shows the chooser without waiting; false (and `done` never runs) when there is no display.
  static bool show(const FileChooserRequest& request, Done done, uint64_t* handle = nullptr);
  // Shows it and waits for the answer in a nested loop; none without a display or on cancel.
  static std::vector<std::string> run(const FileChooserRequest& request);
  // Closes a shown chooser; its `done` gets no paths.
  static void dismiss(uint64_t handle);
};

}  // namespace desktop
