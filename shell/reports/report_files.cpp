/*
 * Confines every report file operation to a small set of root folders. A path is split into a
 * root's descriptor and the relative rest, and each open, rename, size or removal then goes below
 * that descriptor rather than through the full path. roots() picks the draft and telemetry export
 * folders of the data folder, or the temporary VeltoReport folder when either lookup fails. The
 * gzip calls open their destination the same way, stream a Reader through zlib in 1 MiB buffers,
 * and turn each failure into an Error naming its Failure.
 */
#include "shell/reports/report_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "base/files.h"
#include "base/uuid.h"
#include "shell/services/document_store.h"

namespace ReportFiles {
namespace {

namespace DocumentStore = services::DocumentStore;

std::string temporaryDrafts() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) folder = "/tmp";
  return (folder / "VeltoReport").string();
}

std::optional<std::string> dataFolderPath(const std::string& name) {
  try {
    return DocumentStore::url(name);
  } catch (const services::DocumentFolderError&) {
    return std::nullopt;
  }
}

// Owns one descriptor and closes it on scope exit, so every early return below releases what it
// opened.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The root folder's descriptor and the part of `path` below it, or nothing when `path` lies
// outside every root.
std::optional<std::pair<int, std::string>> place(const std::string& path) {
  for (const std::string& root : roots()) {
    // A root matches only whole components with something after them: for root /a/b, /a/b/c/d
    // gives (fd of /a/b, "c/d"), while /a/bc and /a/b/ are skipped.
    if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
      continue;
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // A matching root that can't be opened ends the search; later roots are not tried.
    if (fd < 0) return std::nullopt;
    return std::make_pair(fd, path.substr(root.size() + 1));
  }
  return std::nullopt;
}

bool writeAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    ssize_t wrote = ::write(fd, data, count);
    // Interrupted writes are retried and short ones continue from where they stopped; a write of
    // zero bytes counts as failure, so the loop can't spin.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    count -= static_cast<size_t>(wrote);
  }
  return true;
}

int64_t gzipInto(int fd, const Reader& read) {
  z_stream stream{};
  // Window bits 31 ask zlib for a gzip header and trailer around a 32 KiB window; level 6, memory
  // level 8.
  if (deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw Error(Failure::deflate);
  std::unique_ptr<char[]> input(new char[kBufferBytes]);
  std::unique_ptr<char[]> output(new char[kBufferBytes]);
  int64_t total = 0;
  // Frees the zlib state before throwing, since the exception leaves the function past the
  // deflateEnd at its end.
  auto fail = [&](Failure failure) {
    deflateEnd(&stream);
    throw Error(failure);
  };
  for (;;) {
    std::ptrdiff_t n = read(input.get(), kBufferBytes);
    // The decision of this writer: a source that can't be read to its end fails the call rather
    // than ending the member early, so a truncated report never looks complete.
    if (n < 0) fail(Failure::read);
    stream.next_in = reinterpret_cast<Bytef*>(input.get());
    stream.avail_in = static_cast<uInt>(n);
    // A read of 0 is the end: the same pass asks deflate to finish, and the outer loop breaks
    // after it.
    int flush = n < 1 ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(output.get());
      stream.avail_out = static_cast<uInt>(kBufferBytes);
      if (deflate(&stream, flush) == Z_STREAM_ERROR) fail(Failure::deflate);
      size_t produced = kBufferBytes - stream.avail_out;
      if (produced > 0) {
        if (!writeAll(fd, output.get(), produced)) fail(Failure::write);
        total += static_cast<int64_t>(produced);
      }
    } while (stream.avail_out == 0);
    if (n < 1) break;
  }
  deflateEnd(&stream);
  return total;
}

int openDestination(const std::string& destination) {
  return openConfined(destination, O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

}  // namespace

const char* name(Failure failure) {
  switch (failure) {
    case Failure::open: return "open";
    case Failure::deflate: return "deflate";
    case Failure::write: return "write";
    case Failure::read: return "read";
  }
  return "open";
}

std::vector<std::string> roots() {
  auto drafts = dataFolderPath("Report Drafts");
  auto telemetry = dataFolderPath("telemetry.json");
  // Either folder missing drops both, so the roots never mix a data folder with the temporary one.
  if (!drafts || !telemetry) return {temporaryDrafts()};
  std::string data = std::filesystem::path(*telemetry).parent_path().string();
  // The export root sits beside telemetry.json, in Telemetry/export of the same folder.
  return {*drafts, velto::files::joinPath(data, "Telemetry/export")};
}

int openConfined(const std::string& path, int flags, unsigned mode) {
  auto where = place(path);
  if (!where) return -EACCES;
  Descriptor root(where->first);
  return velto::files::openBelow(root.fd, where->second, flags, mode);
}

namespace {
// The descriptor of the folder holding `path` (below a root, reached without links) and the
// leaf's name; -1 when outside or unusable.
std::pair<int, std::string> parentOf(const std::string& path) {
  auto where = place(path);
  if (!where) return {-1, {}};
  Descriptor root(where->first);
  const std::string& relative = where->second;
  size_t slash = relative.rfind('/');
  std::string leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
  // An empty, "." or ".." leaf is refused, so a rename always names an entry inside the parent.
  if (leaf.empty() || leaf == "." || leaf == "..") return {-1, {}};
  int fd = slash == std::string::npos
               ? ::dup(root.fd)
               : velto::files::openBelow(root.fd, relative.substr(0, slash), O_RDONLY | O_DIRECTORY);
  return {fd, leaf};
}
}  // namespace

bool renameConfined(const std::string& from, const std::string& to) {
  auto [fromFD, fromLeaf] = parentOf(from);
  if (fromFD < 0) return false;
  Descriptor fromParent(fromFD);
  auto [toFD, toLeaf] = parentOf(to);
  if (toFD < 0) return false;
  Descriptor toParent(toFD);
  struct stat a{}, b{};
  // Both leaves must sit in the same directory, compared by device and inode, so a file is only
  // ever renamed within one folder.
  if (::fstat(fromParent.fd, &a) != 0 || ::fstat(toParent.fd, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino)
    return false;
  return ::renameat(fromParent.fd, fromLeaf.c_str(), toParent.fd, toLeaf.c_str()) == 0;
}

std::string draftDirectory() {
  std::string folder = dataFolderPath("Report Drafts").value_or(temporaryDrafts());
  std::string draft = velto::files::joinPath(folder, velto::uuid::forName());
  // Drafts hold what the user is about to send: readable by them alone.
  velto::files::makeFolders(draft, 0700);
  return draft;
}

int64_t size(const std::string& path) {
  int fd = openConfined(path, O_PATH);
  if (fd < 0) return -1;
  Descriptor held(fd);
  struct stat info{};
  if (::fstat(fd, &info) != 0 || S_ISLNK(info.st_mode)) return -1;
  return static_cast<int64_t>(info.st_size);
}

void remove(const std::string& path) {
  auto where = place(path);
  if (!where) return;
  Descriptor root(where->first);
  const std::string& relative = where->second;
  size_t slash = relative.rfind('/');
  std::string leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") return;
  int parentFD = slash == std::string::npos
                     ? ::dup(root.fd)
                     : velto::files::openBelow(root.fd, relative.substr(0, slash), O_RDONLY | O_DIRECTORY);
  if (parentFD < 0) return;
  Descriptor parent(parentFD);
  struct stat info{};
  // Looked at without following a link, so a link is unlinked itself and its target is left alone.
  if (::fstatat(parent.fd, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    int folderFD = ::openat(parent.fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFD < 0) return;
    Descriptor folder(folderFD);
    // A folder is emptied through its own descriptor before it is removed, since unlinkat with
    // AT_REMOVEDIR needs it empty.
    velto::files::removeContentsBelow(folder.fd);
    ::unlinkat(parent.fd, leaf.c_str(), AT_REMOVEDIR);
  } else {
    ::unlinkat(parent.fd, leaf.c_str(), 0);
  }
}

int64_t gzip(const std::string& destination, const Reader& read) {
  int fd = openDestination(destination);
  if (fd < 0) throw Error(Failure::write);
  Descriptor out(fd);
  return gzipInto(out.fd, read);
}

int64_t gzipFile(const std::string& source, const std::string& destination) {
  // Non-blocking so that a pipe put in the source's place can't hold the queue.
  int fd = openConfined(source, O_RDONLY | O_NONBLOCK);
  if (fd < 0) throw Error(Failure::open);
  Descriptor in(fd);
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) throw Error(Failure::open);
  return gzip(destination, [&](char* buffer, size_t room) -> std::ptrdiff_t {
    for (;;) {
      ssize_t got = ::read(in.fd, buffer, room);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  });
}

int64_t gzipText(std::string_view text, const std::string& destination) {
  size_t offset = 0;
  return gzip(destination, [&](char* buffer, size_t room) -> std::ptrdiff_t {
    // Copies the next slice and advances; once offset reaches the end the count is 0, which ends
    // the stream, so empty text yields a gzip file of no content.
    size_t count = std::min(room, text.size() - offset);
    std::copy_n(text.data() + offset, count, buffer);
    offset += count;
    return static_cast<std::ptrdiff_t>(count);
  });
}

}  // namespace ReportFiles
