// The read side of a shared folder: opening the root, the bounded scan and the text of links.
#include <dirent.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/strings.h"
#include "base/utf8.h"
#include "sync/shared_folder_directory.h"
#include "sync/sync_folder.h"
#include "sync/text.h"

namespace sync_app {

namespace {

constexpr const char* kOpenQuote = "\u201c";
constexpr const char* kCloseQuote = "\u201d";

// Wraps a name in curly double quotes for the messages that read() and level() show to the user.
std::string quoted(const std::string& s) { return kOpenQuote + s + kCloseQuote; }

// A level that could not be read: it has the same keys as a normal level(), with no entries and
// the manifest pending, plus the message. level() passes a child's message up unchanged, so the
// first failure anywhere becomes the error of the whole tree.
velto::Value errorLevel(const std::string& message) {
  return velto::Value::object({{"entries", velto::Value::array()},
                               {"manifest", nullptr},
                               {"manifestPending", true},
                               {"error", message}});
}

// The same shape with no error key. Callers that get it check budget.exceeded() instead, and
// read() turns that into its size message.
velto::Value exceededLevel() {
  return velto::Value::object({{"entries", velto::Value::array()}, {"manifest", nullptr}, {"manifestPending", true}});
}

// An entry that is listed but not read; the reason is download or unreadable.
velto::Value pending(const std::string& name, const char* reason) {
  return velto::Value::object({{"kind", "pending"}, {"file", name}, {"reason", reason}});
}

// Folds a name to Unicode composed form (NFC) for sorting only, so an e followed by a combining
// accent sorts like the single accented letter. If ICU can't load or normalize, the name is
// returned unchanged.
std::string composed(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return s;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  icu::UnicodeString n = nfc->normalize(u, status);
  if (U_FAILURE(status)) return s;
  std::string out;
  n.toUTF8String(out);
  return out;
}

// A link file of the folder that is a cloud item still downloading; nothing on this system is.
std::optional<std::string> waitingFor(const std::string&) { return std::nullopt; }

}  // namespace

// A Folder owns its descriptor and closes it when it goes out of scope, including the child
// Folders made in level().
SharedFolderDirectory::Folder::~Folder() {
  if (fd >= 0) ::close(fd);
}

// Returns the device and inode of the open descriptor, in the object form that openRoot compares
// with identity_ by value. The device passes through int32_t first, so a large device number is
// stored as a negative one; both sides must be built the same way to match. Returns nothing when
// fstat fails.
std::optional<velto::Value::Object> SharedFolderDirectory::Folder::identity() const {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return velto::Value::Object{{"device", int64_t(int32_t(st.st_dev))}, {"inode", int64_t(st.st_ino)}};
}

SharedFolderDirectory::SharedFolderDirectory(std::string root, Identity identity,
                                             std::shared_ptr<SyncCoordination> coordination)
    : root_(SyncFolder::standardized(root)), identity_(std::move(identity)), coordination_(std::move(coordination)) {}

// One coordination object, made on the first call and shared by every caller. A local static is
// initialised only once, even across threads.
std::shared_ptr<SyncCoordination> SharedFolderDirectory::sharedCoordination() {
  static std::shared_ptr<SyncCoordination> c = SyncCoordination::make(20);
  return c;
}

std::string SharedFolderDirectory::rootName() const { return text::lastComponent(root_); }

// Classifies the root as opened, missing, replaced or failed. With an identity, the root is opened
// with O_NOFOLLOW, so a symbolic link in its place fails with ELOOP or ENOTDIR instead of being
// followed. Without an identity, links are followed, and a missing path or a non-folder both count
// as missing.
SharedFolderDirectory::Opened SharedFolderDirectory::openRoot() const {
  Opened out;
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (identity_ ? O_NOFOLLOW : 0);
  int fd = ::open(root_.c_str(), flags);
  if (fd < 0) {
    int e = errno;
    out.error = e;
    if (!identity_) {
      out.kind = (e == ENOENT || e == ENOTDIR) ? OpenedKind::missing : OpenedKind::failed;
      return out;
    }
    if (e == ENOENT) {
      out.kind = OpenedKind::missing;
    } else if (e == ENOTDIR || e == ELOOP) {
      // lstat tells a link in the root's place (replaced) from a plain file (ENOTDIR, treated as
      // missing). An ELOOP that turns out not to be a link stays a failure.
      struct stat st;
      if (::lstat(root_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) out.kind = OpenedKind::replaced;
      else out.kind = e == ENOTDIR ? OpenedKind::missing : OpenedKind::failed;
    } else {
      out.kind = OpenedKind::failed;
    }
    return out;
  }
  out.folder = std::make_unique<Folder>(fd, root_);
  // The folder opened, but its device or inode differs, so it was deleted and made again or
  // swapped. Resetting the Folder closes the descriptor before replaced is reported.
  if (identity_) {
    auto id = out.folder->identity();
    if (!id || !(velto::Value(*id) == velto::Value(*identity_))) {
      out.folder.reset();
      out.kind = OpenedKind::replaced;
      return out;
    }
  }
  out.kind = OpenedKind::opened;
  return out;
}

// Opens the root, then scans it with one ScanBudget shared by every level, so the entry and byte
// counts are totals over the whole tree. If the budget runs over anywhere, the scan is discarded
// and the result only says the folder is too big.
velto::Value SharedFolderDirectory::read() const {
  Opened opened = openRoot();
  switch (opened.kind) {
    case OpenedKind::missing: return velto::Value::object({{"exists", false}});
    case OpenedKind::replaced:
      return velto::Value::object(
          {{"exists", false}, {"error", quoted(rootName()) + " isn\u2019t the folder Velto added any more."}});
    case OpenedKind::failed:
      return velto::Value::object(
          {{"exists", false},
           {"error", "Can\u2019t open " + quoted(rootName()) + ": " + text::errnoText(opened.error)}});
    case OpenedKind::opened: break;
  }
  ScanBudget budget;
  velto::Value root = level(*opened.folder, 0, budget);
  // kByteLimit is in bytes; dividing by 1048576 gives whole megabytes, so a limit of 33554432
  // reads as 32 MB.
  if (budget.exceeded())
    return velto::Value::object({{"exists", false},
                                 {"error", quoted(rootName()) + " holds more than " + std::to_string(kEntryLimit) +
                                               " items or " + std::to_string(kByteLimit / 1048576) +
                                               " MB of links; Velto syncs smaller folders."}});
  return velto::Value::object({{"exists", true}, {"root", std::move(root)}});
}

// Lists a folder's names, leaving out . and .. in the loop below.
std::optional<std::vector<std::string>> SharedFolderDirectory::names(const Folder& folder, ScanBudget* budget,
                                                                     int64_t stopAfter) {
  // The descriptor is duplicated because closedir closes the descriptor that fdopendir was given,
  // and folder.fd must stay open. The duplicate shares its read position with folder.fd, which is
  // why the listing is rewound: a folder listed before is then read from its start.
  int dup = ::fcntl(folder.fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return std::nullopt;
  DIR* dir = ::fdopendir(dup);
  if (!dir) {
    ::close(dup);
    return std::nullopt;
  }
  ::rewinddir(dir);
  std::vector<std::string> out;
  // A stopAfter of zero or less gives an empty list without reading anything.
  if (stopAfter <= 0) {
    ::closedir(dir);
    return out;
  }
  bool failed = false;
  for (;;) {
    // readdir returns null both at the end of the folder and on error; only a set errno tells the
    // two apart, so errno is cleared before each call.
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) {
      failed = errno != 0;
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    out.push_back(name);
    // Every name counts against the budget, hidden ones included. When the budget runs over, the
    // names read so far are returned and the caller checks exceeded().
    if (budget) {
      budget->entries += 1;
      if (budget->exceeded()) break;
    }
    // With a stopAfter of 3, the loop ends as soon as three names are held.
    if (int64_t(out.size()) >= stopAfter) break;
  }
  ::closedir(dir);
  if (failed) return std::nullopt;
  return out;
}

// Maps an fstatat result to a Kind. A failed stat with ENOENT means the item vanished after it was
// listed.
SharedFolderDirectory::Kind SharedFolderDirectory::kind(int statResult, int error, const struct stat& st) {
  if (statResult != 0) return error == ENOENT ? Kind::missing : Kind::failed;
  if (S_ISREG(st.st_mode)) return Kind::regularFile;
  if (S_ISDIR(st.st_mode)) return Kind::directory;
  if (S_ISLNK(st.st_mode)) return Kind::symbolicLink;
  return Kind::otherType;
}

// Opens a child folder by name, relative to the parent's descriptor, and refuses a symbolic link;
// returns null on any failure.
std::unique_ptr<SharedFolderDirectory::Folder> SharedFolderDirectory::openDirectory(const Folder& folder,
                                                                                   const std::string& name) {
  int fd = ::openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<Folder>(fd, folder.path + "/" + name);
}

// Reads one regular file of at most limit bytes. O_NOFOLLOW refuses a link, and O_NONBLOCK stops
// the open of a FIFO or device from waiting before fstat rejects it.
std::optional<std::string> SharedFolderDirectory::boundedRead(int dirfd, const std::string& name, size_t limit) {
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  // Asks for one byte more than the limit, so an oversize file can be told from one exactly at the
  // limit. With a limit of 4, a 4-byte file gives got 4 and is returned; a 5-byte file fills all 5
  // bytes and is refused.
  out.resize(limit + 1);
  size_t got = 0;
  while (got < limit + 1) {
    ssize_t n = ::read(fd, out.data() + got, limit + 1 - got);
    // A read cut short by a signal is retried, and short reads loop until end of file or a full
    // buffer.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  if (got > limit) return std::nullopt;
  out.resize(got);
  return out;
}

// Gives the text of a link file. A binary property list (starting with bplist) is converted to its
// XML text; any other bytes are kept as they are. Either way the result must be valid UTF-8, and
// empty input gives nothing.
std::optional<std::string> SharedFolderDirectory::linkText(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  if (text::startsWith(bytes, "bplist")) {
    plist_t plist = nullptr;
    // plist stays null when the bytes can't be parsed.
    plist_from_bin(bytes.data(), uint32_t(bytes.size()), &plist);
    if (!plist) return std::nullopt;
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(plist, &xml, &length);
    plist_free(plist);
    if (!xml) return std::nullopt;
    // The XML is copied by its length, and the library's buffer is then freed.
    std::string out(xml, length);
    plist_to_xml_free(xml);
    if (!velto::utf8::isValid(out)) return std::nullopt;
    return out;
  }
  if (!velto::utf8::isValid(bytes)) return std::nullopt;
  return bytes;
}

// Reads inside a coordinated read of the item's path. The callback reads through the folder's
// descriptor, so the path serves only as the key for coordination. Any exception from coordination
// gives nothing, just like a failed read.
std::optional<std::string> SharedFolderDirectory::readText(const Folder& folder, const std::string& name,
                                                           size_t limit) const {
  std::optional<std::string> bytes;
  try {
    SyncCoordination::read(coordination_, folder.path + "/" + name,
                           [&](const std::string&) { bytes = boundedRead(folder.fd, name, limit); });
  } catch (...) {
    return std::nullopt;
  }
  if (!bytes) return std::nullopt;
  return linkText(*bytes);
}

// Reads the URL of a link without coordination, limited to kLinkLimit bytes.
std::optional<std::string> SharedFolderDirectory::linkURL(const Folder& folder, const std::string& name) {
  auto bytes = boundedRead(folder.fd, name, kLinkLimit);
  if (!bytes) return std::nullopt;
  return urlOfLink(*bytes);
}

// Parses the bytes as a property list in any format and returns the string under URL in a
// top-level dict, trimmed of ASCII white space at both ends. A non-dict, a missing key or a
// non-string value give nothing. A URL made only of white space gives an empty string, not
// nothing.
std::optional<std::string> SharedFolderDirectory::urlOfLink(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > kLinkLimit) return std::nullopt;
  plist_t plist = nullptr;
  plist_from_memory(bytes.data(), uint32_t(bytes.size()), &plist);
  if (!plist) return std::nullopt;
  std::optional<std::string> out;
  if (plist_get_node_type(plist) == PLIST_DICT) {
    plist_t url = plist_dict_get_item(plist, "URL");
    if (url && plist_get_node_type(url) == PLIST_STRING) {
      // Through the pointer and its length: a text with a NUL in it trips the copying getter.
      uint64_t length = 0;
      const char* value = plist_get_string_ptr(url, &length);
      if (value) {
        std::string s(value, size_t(length));
        size_t b = s.find_first_not_of(" \t\r\n\v\f"), e = s.find_last_not_of(" \t\r\n\v\f");
        out = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
      }
    }
  }
  plist_free(plist);
  return out;
}

// Builds one folder's result: its entries in sorted order, the manifest text or null, and whether
// the manifest is pending. It recurses into child folders with depth + 1. An early return through
// errorLevel or exceededLevel also ends the scan of every level above.
velto::Value SharedFolderDirectory::level(const Folder& folder, int depth, ScanBudget& budget) const {
  std::string folderName = text::lastComponent(folder.path);
  auto listed = names(folder, &budget, INT64_MAX);
  if (!listed) return errorLevel("Can\u2019t read " + quoted(folderName) + ": " + text::errnoText(errno));
  if (budget.exceeded()) return exceededLevel();
  // Holds every listed name, so a cloud placeholder is reported only when the item itself isn't
  // also on disk.
  std::set<std::string> present(listed->begin(), listed->end());
  std::vector<std::pair<std::string, std::string>> sorted;
  // Pairs sort by the composed key first and then by the stored name, so two names that compose
  // the same keep a fixed order. The comparison is by bytes, so a leading dot sorts before
  // uppercase, and uppercase before lowercase.
  for (auto& n : *listed) sorted.push_back({composed(n), n});
  std::sort(sorted.begin(), sorted.end());
  velto::Value::Array entries;
  velto::Value manifest;
  bool manifestPending = false;
  for (auto& [key, name] : sorted) {
    struct stat st{};
    // AT_SYMLINK_NOFOLLOW makes a link count as a link, not as what it points to; errno is read
    // only when the call failed.
    int rc = ::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    Kind k = kind(rc, rc == 0 ? 0 : errno, st);
    // The manifest is read only when it is a regular file that isn't downloading. Otherwise, or
    // when it can't be read, it is marked pending instead of failing the level.
    if (name == manifestName) {
      if (k != Kind::regularFile || waitingFor(folder.path + "/" + name)) {
        manifestPending = true;
        continue;
      }
      auto t = readText(folder, name, kManifestLimit);
      if (!t) {
        manifestPending = true;
        continue;
      }
      // Manifest bytes count toward the same byte budget as link text.
      budget.bytes += int64_t(t->size());
      if (budget.exceeded()) return exceededLevel();
      manifest = *t;
      continue;
    }
    if (text::startsWith(name, ".") && text::endsWith(name, ".icloud")) {
      if (k != Kind::regularFile) continue;
      // Strips the leading dot and the seven-character .icloud suffix: .x.webloc.icloud has 16
      // bytes, so substr(1, 8) gives x.webloc.
      std::string item = name.substr(1, name.size() - 1 - 7);
      // This sets manifestPending even when the manifest itself is read, because nothing ever
      // clears the flag.
      if (item == manifestName) manifestPending = true;
      else if (velto::strings::lowerASCII(text::extension(item)) == linkExtension && !present.count(item))
        entries.push_back(pending(item, "download"));
      continue;
    }
    // Any other hidden name is skipped without an entry, although it already counted against the
    // budget in names().
    if (text::startsWith(name, ".")) continue;
    switch (k) {
      // The item is gone since it was listed, so it is dropped silently.
      case Kind::missing: continue;
      // Any other stat failure fails this level and every level above it.
      case Kind::failed:
        return errorLevel("Can\u2019t read " + quoted(name) + " in " + quoted(folderName) + ".");
      case Kind::regularFile: {
        // Only files with the link extension and no larger than kLinkLimit are read. st_size comes
        // from the stat taken before the read, and boundedRead checks the size again against what
        // it actually reads.
        if (velto::strings::lowerASCII(text::extension(name)) != linkExtension || size_t(st.st_size) > kLinkLimit) {
          entries.push_back(pending(name, "unreadable"));
          continue;
        }
        if (auto w = waitingFor(folder.path + "/" + name)) {
          entries.push_back(pending(name, "download"));
          continue;
        }
        auto t = readText(folder, name, kLinkLimit);
        if (!t) {
          entries.push_back(pending(name, "unreadable"));
          continue;
        }
        budget.bytes += int64_t(t->size());
        if (budget.exceeded()) return exceededLevel();
        entries.push_back(velto::Value::object({{"kind", "link"}, {"file", name}, {"text", *t}}));
        continue;
      }
      case Kind::directory: {
        // A package is a folder whose name says it is one bundle to the user.
        static const std::set<std::string> packages = {"app", "bundle", "framework", "plugin", "pkg", "kext"};
        // Packages are never entered. A folder is entered only when the level listing it has a
        // depth below kDepthLimit; otherwise it is listed as unreadable.
        if (packages.count(velto::strings::lowerASCII(text::extension(name))) || depth >= kDepthLimit) {
          entries.push_back(pending(name, "unreadable"));
          continue;
        }
        // Opened with O_NOFOLLOW again, because the item may have changed since fstatat. A link
        // now gives ELOOP and a file gives ENOTDIR, both shown as unreadable; a removed folder is
        // skipped, and any other error fails the level.
        int fd = ::openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
          int e = errno;
          if (e == ELOOP || e == ENOTDIR) entries.push_back(pending(name, "unreadable"));
          else if (e == ENOENT) continue;
          else return errorLevel("Can\u2019t read " + quoted(name) + ": " + text::errnoText(e));
          continue;
        }
        velto::Value sub;
        {
          // The child Folder lives in its own scope, so its descriptor closes before the next
          // entry; at most one descriptor is open per level of depth.
          Folder child(fd, folder.path + "/" + name);
          sub = level(child, depth + 1, budget);
        }
        if (budget.exceeded()) return exceededLevel();
        // A child's error becomes this level's error, so it reaches the root unchanged.
        if (const velto::Value* error = sub.find("error")) return errorLevel(error->asString());
        entries.push_back(velto::Value::object({{"kind", "dir"}, {"file", name}, {"level", std::move(sub)}}));
        continue;
      }
      case Kind::symbolicLink:
      case Kind::otherType: entries.push_back(pending(name, "unreadable")); continue;
    }
  }
  return velto::Value::object(
      {{"entries", velto::Value::array(std::move(entries))}, {"manifest", manifest}, {"manifestPending", manifestPending}});
}

}  // namespace sync_app
