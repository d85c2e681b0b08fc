// Where an installation keeps its files: the user's home folder, the installed app data folder
// (one folder, named after the bundle identifier, whatever bundle the program runs from) and the
// data folders of this launch, whether configured (VELTO_DATA_DIR) or installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto_host {

// The user's home folder as the system reports it.
std::string HomeDirectory();

// Standard tilde expansion of a path: "~", "~/..." and "~name/...".
std::string ExpandTilde(std::string_view path);

// The main bundle's identifier; none when it has none.
std::optional<std::string> BundleIdentifier();
// The main bundle's short version string; empty when it has none.
std::string BundleShortVersion();

// Where installed apps keep their data: $XDG_DATA_HOME, else ~/.local/share.
std::string ApplicationSupportDirectory();

// The identifier used for the installed data folder and the settings suite: the main bundle's,
// or "com.velto.browser" when it has none.
std::string BundleIdentifierOrDefault();

// The installed app data folder: the bundle identifier's folder in Application Support.
std::string InstalledAppDataDirectory();

// The installed engine data folder: "Chromium" inside the installed app data folder.
std::string InstalledDataDirectory();

// The app data folder of this launch: the configured data folder, or the installed one.
std::string AppDataDirectory();

// The engine data folder of this launch: "Chromium" inside the app data folder.
std::string EngineDataDirectory();

}  // namespace velto_host
