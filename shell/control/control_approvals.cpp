/*
 * Keeps the remembered control approvals as a JSON array in one file inside a private folder, and
 * re-reads that file on every call. load opens the folder through PrivateFolder and refuses a file
 * that isn't private or is over kMaxBytes. It then decodes the file, drops expired entries and
 * keeps the newest 64. add and revoke each load, edit the list and save it. save writes a
 * temporary file readable only by the owner, flushes it, renames it over the file and flushes the
 * folder. load clears problem() and then fills it with anything the caller should show, while save
 * sets it only when the folder can't be opened.
 */
#include "shell/control/control_approvals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "shell/control/control_peer.h"
#include "shell/control/control_text.h"
#include "shell/control/private_folder.h"

namespace control {
namespace {

// Only a finite JSON number counts, so NaN or infinity for added or until makes decode treat the
// member as missing or wrong.
std::optional<double> number(const velto::Value* v) {
  if (!v || !v->isNumber()) return std::nullopt;
  double d = v->asDouble();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

// name and signedBy come from the peer, and the path goes through plain with a limit of 1024; the
// test expects a path ending in U+202E to be stored without it.
ControlApproval ControlApproval::of(const ControlPeer& peer, const std::string& key, double added,
                                    std::optional<double> until) {
  ControlApproval a;
  a.key = key;
  a.name = peer.name();
  a.signedBy = peer.signedBy();
  if (peer.path) a.path = plain(*peer.path, 1024);
  a.added = added;
  a.until = until;
  return a;
}

// The file keeps seconds and the UI gets milliseconds, so an added of 1.5 becomes 1500; path and
// until are left out when absent.
velto::Value::Object ControlApproval::dictionary() const {
  velto::Value::Object d;
  d.set("key", key);
  d.set("name", name);
  d.set("signedBy", signedBy);
  d.set("added", added * 1000);
  if (path) d.set("path", *path);
  if (until) d.set("until", *until * 1000);
  return d;
}

std::string ControlApprovals::path() const { return velto::files::joinPath(directory_, kFileName); }

// One bad element fails the whole decode, so load ignores the whole file rather than keeping part
// of it. path and until may be missing or null, but any other non-string path or non-number until
// is an error. An object at the top level parses but is rejected as not an array.
velto::Result<std::vector<ControlApproval>> ControlApprovals::decode(std::string_view text) {
  auto parsed = velto::parseJSON(text, velto::JSONTop::ObjectOrArray);
  if (!parsed || !parsed->isArray()) return velto::Error{"not an array"};
  std::vector<ControlApproval> list;
  for (const velto::Value& item : parsed->asArray()) {
    if (!item.isObject()) return velto::Error{"not an object"};
    const auto& o = item.asObject();
    const velto::Value* key = o.find("key");
    const velto::Value* name = o.find("name");
    const velto::Value* signedBy = o.find("signedBy");
    auto added = number(o.find("added"));
    if (!key || !key->isString() || !name || !name->isString() || !signedBy || !signedBy->isString() || !added)
      return velto::Error{"an approval is missing a member"};
    ControlApproval a;
    a.key = key->asString();
    a.name = name->asString();
    a.signedBy = signedBy->asString();
    a.added = *added;
    const velto::Value* path = o.find("path");
    if (path && !path->isNull()) {
      if (!path->isString()) return velto::Error{"path isn't a string"};
      a.path = path->asString();
    }
    const velto::Value* until = o.find("until");
    if (until && !until->isNull()) {
      auto u = number(until);
      if (!u) return velto::Error{"until isn't a number"};
      a.until = *u;
    }
    list.push_back(std::move(a));
  }
  return list;
}

// Uses the same member names decode expects, and leaves out absent path and until rather than
// writing null.
std::string ControlApprovals::encode(const std::vector<ControlApproval>& list) {
  velto::Value::Array items;
  for (const ControlApproval& a : list) {
    velto::Value::Object o;
    o.set("key", a.key);
    o.set("name", a.name);
    o.set("signedBy", a.signedBy);
    if (a.path) o.set("path", *a.path);
    o.set("added", a.added);
    if (a.until) o.set("until", *a.until);
    items.push_back(velto::Value(std::move(o)));
  }
  return velto::JSONText(velto::Value(std::move(items)));
}

// A missing file (ENOENT) is no problem and yields an empty list, while any other open error is
// reported. O_NOFOLLOW makes the open fail on a symbolic link instead of following it.
std::vector<ControlApproval> ControlApprovals::load(double now) {
  problem_.reset();
  auto [folder, folderProblem] = PrivateFolder::openFolder(directory_);
  if (folder < 0) {
    problem_ = folderProblem;
    return {};
  }
  int fd = ::openat(folder, kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    ::close(folder);
    if (error != ENOENT) problem_ = std::string("Couldn't read ") + kFileName + " (" + std::strerror(error) + ").";
    return {};
  }
  struct stat st;
  std::vector<ControlApproval> live;
  // Too large and unreadable both get the "isn't a private file" message. A file of exactly
  // kMaxBytes is read, and one byte more is ignored.
  if (!PrivateFolder::privateFile(fd) || ::fstat(fd, &st) != 0 || st.st_size > static_cast<off_t>(kMaxBytes)) {
    problem_ = std::string(kFileName) + " isn't a private file of yours, so Velto ignores it.";
  } else {
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    // One read must return the whole size, or the short result counts as damage. An empty file
    // reads 0 bytes and then fails decode, so it is reported as damaged too.
    ssize_t n = bytes.empty() ? 0 : ::read(fd, bytes.data(), bytes.size());
    auto decoded = n == static_cast<ssize_t>(bytes.size()) ? decode(bytes)
                                                          : velto::Result<std::vector<ControlApproval>>(velto::Error{"short"});
    if (!decoded) {
      problem_ = std::string(kFileName) + " is damaged, so Velto ignores it.";
    } else {
      for (ControlApproval& a : *decoded)
        if (a.live(now)) live.push_back(std::move(a));
      // Keeps the newest entries at the end: with 70 live entries the first 6 go and k6 comes
      // first.
      if (live.size() > kMaxEntries) live.erase(live.begin(), live.end() - kMaxEntries);
    }
  }
  ::close(fd);
  ::close(folder);
  return live;
}

// Because load already dropped expired entries, every add also purges them. An existing key is
// removed and re-added at the end, which makes it the newest.
bool ControlApprovals::add(const ControlApproval& approval, double now) {
  std::vector<ControlApproval> list = load(now);
  std::erase_if(list, [&](const ControlApproval& a) { return a.key == approval.key; });
  list.push_back(approval);
  if (list.size() > kMaxEntries) list.erase(list.begin(), list.end() - kMaxEntries);
  return save(list);
}

// When nothing matches, nothing is written, so expired entries stay in the file. A real removal
// rewrites the list without them.
bool ControlApprovals::revoke(const std::string& key, double now) {
  std::vector<ControlApproval> list = load(now);
  size_t removed = std::erase_if(list, [&](const ControlApproval& a) { return a.key == key; });
  if (removed == 0) return false;
  return save(list);
}

bool ControlApprovals::save(const std::vector<ControlApproval>& list) {
  std::string bytes = encode(list);
  // An encoding of "null" is refused, since decode would reject it as not an array.
  if (bytes == "null") return false;
  auto [folder, folderProblem] = PrivateFolder::openFolder(directory_);
  if (folder < 0) {
    problem_ = folderProblem;
    return false;
  }
  uint32_t random = 0;
  velto::crypto::randomBytes(reinterpret_cast<uint8_t*>(&random), sizeof random);
  // The process id plus a random number keeps concurrent writers from sharing a temporary name.
  // O_EXCL fails rather than reuse a file already there.
  std::string temporary =
      std::string(".") + kFileName + "." + std::to_string(::getpid()) + "." + std::to_string(random);
  int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    ::close(folder);
    return false;
  }
  bool ok = PrivateFolder::onlyOwnerCanRead(fd) && velto::files::writeAndFlush(fd, bytes) == 0;
  // close runs even when writing failed, and its result counts as well, so a late write error also
  // stops the rename.
  ok = ::close(fd) == 0 && ok;
  // The rename swaps the file in one step, so readers see either the old list or the new one; on
  // any failure the temporary file is removed.
  if (ok) ok = ::renameat(folder, temporary.c_str(), folder, kFileName) == 0;
  if (!ok) {
    ::unlinkat(folder, temporary.c_str(), 0);
    ::close(folder);
    return false;
  }
  // The folder is flushed so the rename itself lasts. If that flush fails, save returns false even
  // though the new file is already in place.
  bool folderFlushed = ::fsync(folder) == 0;
  ::close(folder);
  return folderFlushed;
}

}  // namespace control
