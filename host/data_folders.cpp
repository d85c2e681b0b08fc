/*
 * Works out the folders an installation uses: the home folder, tilde expansion of paths, the data
 * home and the app and engine data folders built on top of it. The app data folder is named after
 * the main bundle's identifier, or a fixed default when the bundle has none. AppDataDirectory and
 * EngineDataDirectory prefer the launch configuration's data folder when one is set. The Installed
 * functions ignore that setting and always build from the data home.
 */
#include "host/data_folders.h"

#include <pwd.h>

#include "base/files.h"
#include "host/launch_config.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/process_info.h"

namespace velto_host {

std::string HomeDirectory() { return foundation::ProcessInfo::processInfo().homeDirectory(); }

std::string ExpandTilde(std::string_view path) {
  if (path.empty() || path[0] != '~') return std::string(path);
  size_t slash = path.find('/');
  // For "~name/docs" the user is "name"; for "~" or "~/docs" it is empty, so the process's own
  // home folder is used and the password database is not consulted.
  std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  if (user.empty()) return velto::files::expandTilde(path, HomeDirectory());
  struct passwd* entry = getpwnam(std::string(user).c_str());
  // An unknown user, or an entry with no home folder, leaves the path exactly as given rather than
  // failing.
  if (!entry || !entry->pw_dir) return std::string(path);
  std::string out = entry->pw_dir;
  // Whatever follows the user name, starting at its slash, is kept; "~name" alone becomes just
  // that user's home folder.
  if (slash != std::string_view::npos) out += path.substr(slash);
  return out;
}

std::optional<std::string> BundleIdentifier() {
  std::string identifier = foundation::Bundle::main().bundleIdentifier();
  if (identifier.empty()) return std::nullopt;
  return identifier;
}

std::string BundleShortVersion() { return foundation::Bundle::main().shortVersionString(); }

std::string ApplicationSupportDirectory() {
  auto dataHome = foundation::ProcessInfo::processInfo().environmentValue("XDG_DATA_HOME");
  // Only an absolute value is taken; an unset, empty or relative XDG_DATA_HOME falls back to
  // ~/.local/share under the home folder.
  if (dataHome && !dataHome->empty() && (*dataHome)[0] == '/') return *dataHome;
  return velto::files::joinPath(HomeDirectory(), ".local/share");
}

std::string BundleIdentifierOrDefault() { return BundleIdentifier().value_or("com.velto.browser"); }

std::string InstalledAppDataDirectory() {
  return velto::files::joinPath(ApplicationSupportDirectory(), BundleIdentifierOrDefault());
}

std::string InstalledDataDirectory() { return velto::files::joinPath(InstalledAppDataDirectory(), "Chromium"); }

std::string AppDataDirectory() {
  const auto& data = VeltoLaunchConfig::shared().dataDirectory();
  return data ? *data : InstalledAppDataDirectory();
}

std::string EngineDataDirectory() { return velto::files::joinPath(AppDataDirectory(), "Chromium"); }

}  // namespace velto_host
