// Source browsers' app icons for the import screen. On Linux an installed browser is found by
// its desktop entry (the freedesktop applications folders), and its icon is the entry's Icon=
// looked up in the hicolor icon theme and pixmaps; the PNG is copied, as the theme has it (the
// 128-pixel size first), into the icon folder as "<id>-<stamp>.png", the stamp being the desktop
// entry's modification time. Nothing is drawn or scaled.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velto_import::AppIcons {

// The desktop entry of the first bundle identifier that has one installed.
std::optional<std::string> locate(const std::vector<std::string>& bundleIds);
// The path of the icon file, or none when it can't be made.
std::optional<std::string> png(const std::string& app, const std::string& id, const std::string& directory);

// The folders searched, for tests: $XDG_DATA_HOME (else ~/.local/share) then $XDG_DATA_DIRS
// (else /usr/local/share:/usr/share).
std::vector<std::string> dataFolders();

}  // namespace velto_import::AppIcons
