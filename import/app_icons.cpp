/*
 * Finds an installed browser's freedesktop desktop entry and copies the PNG named by its Icon= key
 * into an icon folder. locate maps each bundle identifier through the desktopEntries table and
 * probes the applications folder of each data folder in turn, so the user's folder is tried before
 * the system ones. png first reuses a file already named after the entry's modification time;
 * otherwise it reads the entry, resolves the icon through the hicolor sizes and then pixmaps,
 * checks the PNG signature, removes the id's older copies and writes the new one. dataFolders
 * reads the environment anew on each call.
 */
#include "import/app_icons.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "base/files.h"

namespace velto_import::AppIcons {

namespace fs = std::filesystem;

namespace {
// The desktop entries the browsers' Linux packages install, by the bundle identifier of the
// same browser elsewhere.
const std::map<std::string, std::vector<std::string>>& desktopEntries() {
  // Each identifier lists its entry file names in the order tried; locate checks every name in one
  // data folder before moving to the next folder.
  static const std::map<std::string, std::vector<std::string>> table = {
      {"com.google.Chrome", {"google-chrome.desktop", "com.google.Chrome.desktop"}},
      {"com.google.Chrome.beta", {"google-chrome-beta.desktop"}},
      {"com.google.Chrome.dev", {"google-chrome-unstable.desktop"}},
      {"com.google.Chrome.canary", {"google-chrome-canary.desktop"}},
      {"org.chromium.Chromium", {"chromium.desktop", "chromium-browser.desktop", "org.chromium.Chromium.desktop"}},
      {"org.mozilla.firefox", {"firefox.desktop", "firefox-esr.desktop", "org.mozilla.firefox.desktop"}},
      {"app.zen-browser.zen", {"zen.desktop", "app.zen_browser.zen.desktop"}},
      {"com.microsoft.edgemac", {"microsoft-edge.desktop"}},
      {"com.microsoft.edgemac.Beta", {"microsoft-edge-beta.desktop"}},
      {"com.microsoft.edgemac.Dev", {"microsoft-edge-dev.desktop"}},
      {"com.brave.Browser", {"brave-browser.desktop", "com.brave.Browser.desktop"}},
      {"com.brave.Browser.beta", {"brave-browser-beta.desktop"}},
      {"com.brave.Browser.nightly", {"brave-browser-nightly.desktop"}},
      {"com.operasoftware.Opera", {"opera.desktop"}},
      {"com.vivaldi.Vivaldi", {"vivaldi-stable.desktop", "com.vivaldi.Vivaldi.desktop"}},
      {"com.vivaldi.Vivaldi.snapshot", {"vivaldi-snapshot.desktop"}},
      {"net.imput.helium", {"helium.desktop", "net.imput.helium.desktop"}},
  };
  return table;
}

// A missing or unreadable path comes back as false through the error code instead of as an
// exception.
bool isFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<std::string> iconName(const std::string& desktop) {
  // Entries over 1 MiB, or ones that can't be read, give no icon name.
  auto read = velto::files::readBounded(desktop, 1024 * 1024);
  if (read.status != velto::files::ReadStatus::ok) return std::nullopt;
  std::istringstream in(read.contents);
  std::string line;
  bool inEntry = false;
  while (std::getline(in, line)) {
    // Every section header resets the state, so only keys inside the [Desktop Entry] group count
    // and an Icon= under a [Desktop Action ...] group is ignored.
    if (!line.empty() && line.front() == '[') {
      inEntry = line.rfind("[Desktop Entry]", 0) == 0;
    } else if (inEntry && line.rfind("Icon=", 0) == 0) {
      // Skips the five characters of "Icon="; trailing spaces and a carriage return from CRLF
      // files are dropped, and an empty value lets the scan go on to a later Icon= line.
      std::string name = line.substr(5);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
      if (!name.empty()) return name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> iconFile(const std::string& name) {
  // An absolute value is used directly only when it is an existing .png file; name is never empty
  // here because iconName returns only non-empty names.
  if (name.front() == '/') return name.ends_with(".png") && isFile(name) ? std::optional(name) : std::nullopt;
  // A relative name must be a bare theme name, so any slash or ".." is refused to keep the lookup
  // inside the icon folders.
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return std::nullopt;
  for (const std::string& base : dataFolders()) {
    // Sizes are tried 128 first, then larger, then smaller, all within one data folder and before
    // its pixmaps; with both 256x256 and 128x128 files present, the 128 one is returned.
    for (const char* size : {"128x128", "256x256", "512x512", "96x96", "64x64", "48x48"}) {
      std::string path = base + "/icons/hicolor/" + size + "/apps/" + name + ".png";
      if (isFile(path)) return path;
    }
    if (isFile(base + "/pixmaps/" + name + ".png")) return base + "/pixmaps/" + name + ".png";
  }
  return std::nullopt;
}
}  // namespace

std::vector<std::string> dataFolders() {
  std::vector<std::string> folders;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // An unset or empty XDG_DATA_HOME falls back to ~/.local/share; with neither variable set, no
  // user folder is searched.
  if (dataHome && *dataHome) {
    folders.push_back(dataHome);
  } else if (home && *home) {
    folders.push_back(std::string(home) + "/.local/share");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // An empty XDG_DATA_DIRS counts as unset; empty parts, as in "a::b", are skipped.
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::stringstream split(list);
  std::string part;
  while (std::getline(split, part, ':')) {
    if (!part.empty()) folders.push_back(part);
  }
  return folders;
}

// Identifiers are tried in the caller's order and ones missing from the table are skipped; an
// empty list gives none.
std::optional<std::string> locate(const std::vector<std::string>& bundleIds) {
  for (const std::string& id : bundleIds) {
    auto entries = desktopEntries().find(id);
    if (entries == desktopEntries().end()) continue;
    for (const std::string& base : dataFolders()) {
      for (const std::string& entry : entries->second) {
        std::string path = base + "/applications/" + entry;
        if (isFile(path)) return path;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> png(const std::string& app, const std::string& id, const std::string& directory) {
  struct stat st;
  // A failed stat gives stamp 0; for example id "edge" with mtime 1700 gives "edge-1700.png".
  long long stamp = ::stat(app.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : 0;
  std::string target = directory + "/" + id + "-" + std::to_string(stamp) + ".png";
  // A file with this stamp is returned without reading the entry again; a changed mtime gives a
  // new name and so a fresh copy.
  if (isFile(target)) return target;
  auto name = iconName(app);
  if (!name) return std::nullopt;
  auto source = iconFile(*name);
  if (!source) return std::nullopt;
  auto bytes = velto::files::readBounded(*source, 16 * 1024 * 1024);
  // Sources over 16 MiB or lacking the 8-byte PNG signature are refused; accepted bytes are copied
  // unchanged.
  if (bytes.status != velto::files::ReadStatus::ok || !bytes.contents.starts_with("\x89PNG\r\n\x1A\n"))
    return std::nullopt;
  // The folder is made only after every check, so a failed lookup creates nothing; it fails when a
  // path component is a regular file.
  if (!velto::files::makeFolders(directory)) return std::nullopt;
  std::error_code ec;
  std::vector<fs::path> stale;
  // Iteration errors end the scan quietly and removal errors are ignored, so a stale file that
  // can't be removed does not stop the write.
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(id + "-")) stale.push_back(it->path());
  }
  for (const auto& path : stale) fs::remove(path, ec);
  auto written = velto::files::atomicReplace(target, bytes.contents);
  // A failed write gives none even though the stale copies are already gone.
  if (!written) return std::nullopt;
  return target;
}

}  // namespace velto_import::AppIcons
