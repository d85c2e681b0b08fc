#include "import/neighbours/source_readers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/crypto.h"
#include "base/json.h"
#include "import/core/velto_import.h"
#include "import/json_fields.h"

namespace velto_import {

namespace fs = std::filesystem;

namespace {
ImportError notYet(const std::string& what) { return ImportError::unsupported(what + " can't be imported yet"); }
}  // namespace

namespace {
// One bookmarks file handed to the native reader as the reader expects its arguments.
struct BookmarkFile {
  enum class State { absent, empty, tooLarge, bytes } state = State::absent;
  std::string bytes;
  size_t size = 0;
};

BookmarkFile openBookmarkFile(const std::string& path) {
  BookmarkFile file;
  // Non-blocking, so a FIFO in the profile can't hang the open; it isn't a regular file anyway.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    file.state = (errno == ENOENT || errno == ENOTDIR) ? BookmarkFile::State::absent : BookmarkFile::State::empty;
    return file;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    file.state = BookmarkFile::State::empty;
    return file;
  }
  if (static_cast<uint64_t>(st.st_size) > 67108864) {
    ::close(fd);
    file.state = BookmarkFile::State::tooLarge;
    file.size = static_cast<size_t>(st.st_size);
    return file;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    file.bytes.append(buffer, static_cast<size_t>(n));
    if (file.bytes.size() > 67108864) break;  // grew while being read
  }
  ::close(fd);
  if (n < 0) {
    file.state = BookmarkFile::State::empty;
    file.bytes.clear();
  } else if (file.bytes.size() > 67108864) {
    file.state = BookmarkFile::State::tooLarge;
    file.size = file.bytes.size();
    file.bytes.clear();
  } else {
    file.state = BookmarkFile::State::bytes;
  }
  return file;
}

const velto_import_bytes* argument(BookmarkFile& file, velto_import_bytes& slot) {
  switch (file.state) {
    case BookmarkFile::State::absent: return nullptr;
    case BookmarkFile::State::empty: slot = {nullptr, 0}; return &slot;
    case BookmarkFile::State::tooLarge: slot = {nullptr, file.size}; return &slot;
    default:
      slot = {reinterpret_cast<uint8_t*>(file.bytes.data()), file.bytes.size()};
      return &slot;
  }
}
}  // namespace

ChromiumBookmarksRead ChromiumBookmarks::read(const std::string& profile) {
  BookmarkFile main = openBookmarkFile(profile + "/Bookmarks");
  BookmarkFile account = openBookmarkFile(profile + "/AccountBookmarks");
  velto_import_bytes a, b, out{nullptr, 0};
  velto_import_status status = velto_import_chromium_bookmarks(argument(main, a), argument(account, b), &out);
  std::string text(reinterpret_cast<const char*>(out.ptr), out.len);
  velto_import_buf_free(&out);
  ImportCoreRead core;
  using O = ImportCoreRead::Outcome;
  auto unreadable = [&] {
    core.outcome = O::unreadable;
    return ChromiumBookmarksRead{ImportError::unreadable("Bookmarks file is not Chromium bookmarks JSON"), core};
  };
  switch (status) {
    case VELTO_IMPORT_OK: {
      auto parsed = velto::parseJSON(text, velto::JSONTop::ObjectOrArray);
      if (!parsed) return unreadable();
      try {
        core.outcome = O::ok;
        return {fromJSON<BookmarkNode>(parsed.value()), core};
      } catch (const JSONReadError&) {
        return unreadable();
      }
    }
    case VELTO_IMPORT_NOT_FOUND:
      core.outcome = O::notFound;
      return {ImportError::notFound("No bookmarks in this profile"), core};
    case VELTO_IMPORT_TOO_LARGE:
      core.outcome = O::tooLarge;
      return {ImportError::unreadable("Bookmarks file is over 64 MB"), core};
    case VELTO_IMPORT_ARGUMENT:
      core.outcome = O::argument;
      return {ImportError::unreadable("Bookmarks file is not Chromium bookmarks JSON"), core};
    default: return unreadable();
  }
}

std::vector<Firefox::Profile> Firefox::profiles(const std::string& ini) {
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
    std::optional<std::string> get(const std::string& k) const {
      for (const auto& [key, value] : keys) {
        if (key == k) return value;
      }
      return std::nullopt;
    }
  };
  std::vector<Section> sections;
  std::istringstream in(ini);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      sections.push_back({line.substr(1, line.size() - 2), {}});
    } else if (size_t eq = line.find('='); eq != std::string::npos && !sections.empty()) {
      sections.back().keys.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
  }
  std::vector<std::string> installDefaults;
  for (const auto& s : sections) {
    if (s.name.starts_with("Install")) {
      if (auto d = s.get("Default"); d && !d->empty()) installDefaults.push_back(*d);
    }
  }
  std::vector<Profile> defaults, others;
  for (const auto& s : sections) {
    if (!s.name.starts_with("Profile")) continue;
    auto path = s.get("Path");
    if (!path || path->empty()) continue;
    Profile p;
    p.path = *path;
    auto name = s.get("Name");
    p.name = name && !name->empty() ? *name : *path;
    p.isDefault = installDefaults.empty()
                      ? s.get("Default") == std::optional<std::string>("1")
                      : std::find(installDefaults.begin(), installDefaults.end(), *path) != installDefaults.end();
    (p.isDefault ? defaults : others).push_back(p);
  }
  defaults.insert(defaults.end(), others.begin(), others.end());
  return defaults;
}
std::vector<ImportedFavicon> FirefoxFavicons::sessionIcons(const std::vector<ImportedFavicon>& icons,
                                                           const std::vector<std::string>& pages) {
  std::vector<ImportedFavicon> out;
  for (const auto& icon : icons) {
    if (std::find(pages.begin(), pages.end(), icon.page) != pages.end()) out.push_back(icon);
  }
  return out;
}
std::vector<ImportedFavicon> FirefoxFavicons::merged(const std::string&, const std::vector<std::string>&,
                                                     const std::vector<ImportedFavicon>& known, SQLiteSnapshots&,
                                                     const Cancellation& cancellation) {
  cancellation.check();
  return known;
}

ZenSidebar ZenSidebar::load(const std::string&, const std::string&, const Cancellation&) {
  throw ImportError::notFound("No Zen session in this profile");
}
std::vector<std::string> ZenSidebar::sessionFiles(const std::string&) { return {}; }

ArcSidebar ArcSidebar::parse(const std::vector<uint8_t>&) {
  throw ImportError::unreadable("StorableSidebar.json is not an Arc sidebar");
}
std::optional<std::vector<uint8_t>> ArcExtras::boundedRead(const std::string&, const std::string&, size_t) {
  return std::nullopt;
}

DiaSidebar DiaSidebar::load(const std::string&, const std::string&, const velto::SecretBytes&) {
  throw ImportError::notFound("Dia keeps no sidebar file in this profile");
}
std::string DiaTabsFetch::readJSON(const std::string&, const std::optional<std::string>&) {
  throw ImportError::notRunning("Dia isn't running");
}

Value SafariExport::toJSON() const {
  using velto_import::toJSON;
  Value::Object o;
  if (bookmarks) json::put(o, "bookmarks", toJSON(*bookmarks));
  json::put(o, "credentials", toJSON(credentials));
  json::put(o, "profiles", Value::array());
  json::put(o, "tabs", toJSON(tabs));
  json::put(o, "warnings", toJSON(warnings));
  json::putOptional(o, "vaultToken", vaultToken);
  json::put(o, "cookieCount", static_cast<int64_t>(cookies.size()));
  json::put(o, "cardCount", static_cast<int64_t>(cards.size()));
  return Value(std::move(o));
}
SafariExport SafariExport::load(const std::string&, const Cancellation&) { throw notYet("A Safari export"); }
SafariExport SafariDirect::load(const std::string&, const Cancellation&) { throw notYet("Safari's own data"); }
bool SafariDirect::hasAccess(const std::string& home) {
  for (const char* name : {"/Library/Safari/Bookmarks.plist", "/Library/Safari/History.db"}) {
    int fd = ::open((home + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

}  // namespace velto_import
