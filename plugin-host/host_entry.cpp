/*
 * Reads the plug-in's entry file, named by a relative path, from below the current directory. It
 * opens each folder in turn relative to the last one, refusing symbolic links, then checks the
 * result is a regular file within the size limit, and decodes it as strict UTF-8 into UTF-16. It
 * also finds the value after --entry among the arguments, and parses the channel descriptor
 * number, with 3 as the fallback.
 */
#include "plugin-host/host_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>

#include "plugin-host/host_text.h"

namespace velto::pluginhost {
namespace {

// Closes the descriptor it holds when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  // The held descriptor is closed before the new one is taken, so reset() alone just closes it.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::vector<std::string>> HostEntry::parts(std::string_view path) {
  std::vector<std::string> components;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Empty parts refuse a leading, trailing or doubled slash. Example: "a//b" and "/x" both give
    // none, while "lib/main.js" gives two parts.
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    components.emplace_back(part);
    if (slash == std::string_view::npos) return components;
    start = slash + 1;
  }
}

Result<std::u16string> HostEntry::read(const std::string& path) {
  const auto components = parts(path);
  if (!components) return Error{"--entry " + path + " isn't a plain path inside the plugin's folder"};

  // Paths resolve from the current directory.
  Descriptor dir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Error{"the plugin's folder can't be opened"};
  for (size_t i = 0; i + 1 < components->size(); ++i) {
    // Each folder opens relative to the last with O_NOFOLLOW, so a link or non-folder anywhere in
    // the path fails.
    const int next = ::openat(dir.get(), (*components)[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (next < 0) return Error{path + " isn't inside the plugin's folder"};
    dir.reset(next);
  }
  Descriptor file(
      ::openat(dir.get(), components->back().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (file.get() < 0) return Error{path + " wasn't found, or is a link"};

  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Error{path + " isn't a file"};
  if (static_cast<uint64_t>(info.st_size) > limit) return Error{path + " is over 16 MB"};

  std::string bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  char chunk[65'536];
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{path + " couldn't be read"};
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
    // The size is checked again while reading, in case the file grew after fstat.
    if (bytes.size() > limit) return Error{path + " is over 16 MB"};
  }
  auto text = text::utf16FromUTF8Strict(bytes);
  if (!text) return Error{path + " isn't UTF-8 text"};
  return std::move(*text);
}

std::optional<std::string> entryArgument(const std::vector<std::string>& arguments) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    // Only the first --entry counts; when it is the last argument there is no value.
    if (arguments[i] == "--entry") {
      if (i + 1 < arguments.size()) return arguments[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

int channelDescriptor(const char* value) {
  if (value == nullptr || *value == '\0') return 3;
  std::string_view text(value);
  // A leading '+' is allowed, but "+-5" gives 3.
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return 3;
  }
  int32_t fd = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // Any trailing text or an empty number gives 3. Example: "5x" gives 3, "+7" gives 7.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 3;
  return fd;
}

}  // namespace velto::pluginhost
