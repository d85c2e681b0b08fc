/*
 * Decides which files of the user's configuration folder may be read, reads one such file into a
 * status record after size, type and UTF-8 checks, and replaces files through a temporary file and
 * one rename. The folder path and the descriptor stamp come from ServicesHost::current() on each
 * call, so a host without them gives an empty folder and a placeholder stamp. writeSchemas joins
 * the pieces: it reads each schema file back with readRegularFile and calls replace only when the
 * text differs.
 */
#include "shell/services/config_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include "base/files.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "shell/services/document_store.h"
#include "shell/services/services_host.h"

namespace services::ConfigFolder {
namespace {

velto::Value::Object status(const char* text) {
  velto::Value::Object out;
  out.set("status", velto::Value(text));
  return out;
}

// The stamp is taken from the open descriptor, so it describes the file that is then read, not
// whatever the path names later.
std::string stampOf(int fd) {
  ServicesHost host = ServicesHost::current();
  return host.descriptorStamp ? host.descriptorStamp(fd) : "unreadable:0";
}

}  // namespace

WriteError::WriteError(int errnum_, const std::string& what)
    : std::runtime_error(what + ": " + std::strerror(errnum_)), errnum(errnum_) {}

// An empty result makes folderExists false, which keeps writeSchemas to the data folder.
std::string directory() {
  ServicesHost host = ServicesHost::current();
  return host.configDirectory ? host.configDirectory() : std::string();
}

// "themes/", a lower-case letter or digit, then lower-case letters, digits, "_" and "-", then
// ".json". Checked by hand in one pass: a backtracking regular expression recurses once per
// character and overflows the stack on a long name.
bool isThemeName(const std::string& name) {
  constexpr std::string_view prefix = "themes/", suffix = ".json";
  std::string_view text(name);
  // The length check keeps the stem at least one character long, so stem.front() below is valid;
  // "themes/.json" is exactly 7 + 5 characters and is refused here.
  if (!text.starts_with(prefix) || !text.ends_with(suffix) || text.size() <= prefix.size() + suffix.size())
    return false;
  std::string_view stem = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lowerOrDigit(stem.front())) return false;
  // A dot or slash inside the stem fails here, so "themes/a.json.json" and "themes/../config.json"
  // are refused.
  for (char c : stem.substr(1))
    if (!lowerOrDigit(c) && c != '_' && c != '-') return false;
  return true;
}

bool isReadableName(const std::string& name) {
  return name == "config.json" || name == "hooks.json" || isThemeName(name);
}

bool isSchemaName(const std::string& name) {
  static const std::set<std::string> names{"config.schema.json", "theme.schema.json", "plugin.schema.json"};
  return names.count(name) > 0;
}

velto::Value::Object readRegularFile(const std::string& path, bool stamped) {
  // O_NONBLOCK lets opening a FIFO return at once instead of waiting for a writer; fstat then
  // answers "notFile".
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // ENOTDIR means a part of the path is a file, so the result is "missing" with no stamp; only
    // ENOENT says the file itself is absent.
    auto out = status(err == ENOENT || err == ENOTDIR ? "missing" : "unreadable");
    if (stamped && err == ENOENT) out.set("stamp", velto::Value("missing"));
    return out;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string stamp = stamped ? stampOf(fd) : std::string();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return status("unreadable");
  if (!S_ISREG(st.st_mode)) return status("notFile");
  // The fstat size refuses a large file before reading, and the check inside the loop still holds
  // if the file grows meanwhile; exactly kFileLimit bytes passes both.
  if (static_cast<uint64_t>(st.st_size) > kFileLimit) return status("tooBig");
  std::string bytes;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return status("unreadable");
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
    if (bytes.size() > kFileLimit) return status("tooBig");
  }
  if (!velto::utf8::isValid(bytes)) return status("unreadable");
  auto out = status("ok");
  out.set("text", velto::Value(std::move(bytes)));
  if (stamped) out.set("stamp", velto::Value(stamp));
  return out;
}

bool folderExists() {
  std::string folder = directory();
  struct stat st {};
  return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The temporary file sits in the target's folder, so the rename stays on one file system, and pid
// plus uuid keep concurrent writers apart.
void replace(const std::string& path, const std::string& data) {
  size_t slash = path.rfind('/');
  // For "/a.json" the slash is at 0 and the folder is "/"; for "a.json" there is no slash and the
  // folder is ".".
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmp = velto::files::joinPath(folder, "." + last + "." + std::to_string(::getpid()) + "." + velto::uuid::forName() + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw WriteError(errno ? errno : EIO, "Creating " + tmp);
  ssize_t n = ::write(fd, data.data(), data.size());
  // One write call, and a short write counts as EIO; close's error is kept only if the write
  // succeeded, and the rename runs only if both did.
  int err = n < 0 ? errno : (static_cast<size_t>(n) != data.size() ? EIO : 0);
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  // On any failure the temporary file is removed, so the target keeps its old contents.
  if (err) {
    ::unlink(tmp.c_str());
    throw WriteError(err, "Replacing " + path);
  }
}

std::vector<std::string> writeSchemas(const std::map<std::string, std::string>& schemas) {
  std::string schemaFolder = DocumentStore::url("config-schema");
  if (!velto::files::makeFolders(schemaFolder, 0755)) throw WriteError(errno ? errno : EIO, "Creating " + schemaFolder);
  std::vector<std::string> folders{schemaFolder};
  // The data folder's copies come first; the configuration folder is written only if it already
  // exists, and within each folder names go in map key order.
  if (folderExists()) folders.push_back(directory());
  std::vector<std::string> written;
  for (const auto& folder : folders) {
    for (const auto& [name, text] : schemas) {
      if (!isSchemaName(name)) continue;
      std::string path = velto::files::joinPath(folder, name);
      auto current = readRegularFile(path, false);
      const velto::Value* read = current.find("status");
      const velto::Value* old = current.find("text");
      // An identical file is left alone and left out of the result, so repeating a call returns
      // nothing; the first failing replace throws and keeps earlier writes.
      if (read && read->asString() == "ok" && old && old->asString() == text) continue;
      replace(path, text);
      written.push_back(path);
    }
  }
  return written;
}

}  // namespace services::ConfigFolder
