#include "import/safari/safari_cookies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/utf8.h"

namespace velto_import {

namespace fs = std::filesystem;

namespace {

// The one failure of the layout; turned into the user's message at the top.
struct Malformed {};

constexpr int64_t kRecordHeader = 56;
constexpr double kAppleEpochSeconds = 978307200.0;

// Every read goes through these, with positions and lengths as signed 64-bit numbers, so no
// offset from the file can wrap around a check.
uint32_t be32(std::span<const uint8_t> d, int64_t at) {
  if (at < 0 || at + 4 > static_cast<int64_t>(d.size())) throw Malformed{};
  return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | uint32_t{d[at + 3]};
}
uint32_t le32(std::span<const uint8_t> d, int64_t at) {
  if (at < 0 || at + 4 > static_cast<int64_t>(d.size())) throw Malformed{};
  return uint32_t{d[at]} | (uint32_t{d[at + 1]} << 8) | (uint32_t{d[at + 2]} << 16) | (uint32_t{d[at + 3]} << 24);
}
double leDouble(std::span<const uint8_t> d, int64_t at) {
  if (at < 0 || at + 8 > static_cast<int64_t>(d.size())) throw Malformed{};
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= uint64_t{d[at + i]} << (8 * i);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The string at the record's offset field `field`, up to its zero byte inside the record.
std::span<const uint8_t> string(std::span<const uint8_t> record, int64_t field) {
  int64_t size = static_cast<int64_t>(record.size());
  int64_t offset = le32(record, field);
  if (offset < kRecordHeader || offset >= size) throw Malformed{};
  const void* zero = std::memchr(record.data() + offset, 0, static_cast<size_t>(size - offset));
  if (!zero) throw Malformed{};
  return record.subspan(static_cast<size_t>(offset), static_cast<const uint8_t*>(zero) - (record.data() + offset));
}

std::string text(std::span<const uint8_t> bytes) {
  return velto::utf8::lenient(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<double> converted(double t) {
  if (!std::isfinite(t) || t <= 0) return std::nullopt;
  return (t + kAppleEpochSeconds) * 1000.0;
}

void parsePage(std::span<const uint8_t> page, double now, std::vector<Cookie>& into) {
  const int64_t length = static_cast<int64_t>(page.size());
  if (length < 8 || page[0] != 0 || page[1] != 0 || page[2] != 1 || page[3] != 0) throw Malformed{};
  const int64_t count = le32(page, 4);
  if (count > (length - 8) / 4) throw Malformed{};
  for (int64_t i = 0; i < count; ++i) {
    const int64_t o = le32(page, 8 + 4 * i);
    if (o < 8 + 4 * count || o > length - kRecordHeader) throw Malformed{};
    const int64_t s = le32(page, o);
    if (s < kRecordHeader || s > length - o) throw Malformed{};
    std::span<const uint8_t> record = page.subspan(static_cast<size_t>(o), static_cast<size_t>(s));
    uint32_t flags = le32(record, 8);
    uint32_t hasPort = le32(record, 12);
    auto domain = string(record, 16), name = string(record, 20), path = string(record, 24);
    auto value = string(record, 28);
    double expiry = leDouble(record, 40), creation = leDouble(record, 48);
    int64_t port = -1;
    if (hasPort != 0) {
      if (s < kRecordHeader + 2) throw Malformed{};
      port = int64_t{record[56]} | (int64_t{record[57]} << 8);
    }
    if (domain.empty() || (name.empty() && value.empty())) continue;
    std::optional<double> expires = converted(expiry);
    if (expires && *expires < now) continue;
    Cookie c;
    c.domain = text(domain);
    c.name = text(name);
    c.value = std::make_shared<velto::SecretBytes>(value.data(), value.size());
    c.path = text(path);
    if (c.path.empty()) c.path = "/";
    c.created = converted(creation);
    c.expires = expires;
    c.secure = (flags & 1) != 0;
    c.httpOnly = (flags & 4) != 0;
    c.sourcePort = port;
    into.push_back(std::move(c));
  }
}

std::vector<Cookie> parseUnchecked(std::span<const uint8_t> d, double now, const Cancellation& cancellation) {
  const int64_t length = static_cast<int64_t>(d.size());
  if (length < 8 || std::memcmp(d.data(), "cook", 4) != 0) throw Malformed{};
  const int64_t pages = be32(d, 4);
  if (pages > (length - 8) / 4) throw Malformed{};
  std::vector<Cookie> cookies;
  int64_t start = 8 + 4 * pages;
  for (int64_t i = 0; i < pages; ++i) {
    cancellation.check();
    const int64_t size = be32(d, 8 + 4 * i);
    if (size > length - start) throw Malformed{};
    parsePage(d.subspan(static_cast<size_t>(start), static_cast<size_t>(size)), now, cookies);
    start += size;
  }
  return cookies;
}

}  // namespace

std::optional<std::string> SafariCookies::file(const std::string& home) {
  for (const char* relative : {"Library/Containers/com.apple.Safari/Data/Library/Cookies/Cookies.binarycookies",
                               "Library/Cookies/Cookies.binarycookies"}) {
    std::string path = (fs::path(home) / relative).string();
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
  }
  return std::nullopt;
}

velto::SecretBytes SafariCookies::read(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  // Not blocking on open, so a pipe put in the file's place is refused below rather than waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw ImportError::unreadable("Couldn't open " + name + " (errno " + std::to_string(errno) + ")");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw ImportError::unreadable("Couldn't read " + name);
  if (st.st_size > kMaxFileBytes) throw ImportError::unreadable(name + " is too large");
  velto::SecretBytes bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ImportError::unreadable("Couldn't read " + name);
    done += static_cast<size_t>(n);
  }
  return bytes;
}

std::vector<Cookie> SafariCookies::parse(std::span<const uint8_t> bytes, double now, const Cancellation& cancellation) {
  try {
    return parseUnchecked(bytes, now, cancellation);
  } catch (const Malformed&) {
    throw ImportError::unreadable("Safari's cookie file is damaged");
  }
}

std::vector<Cookie> SafariCookies::load(const std::string& home, const Cancellation& cancellation) {
  auto path = file(home);
  if (!path) throw ImportError::notFound("No Safari cookies");
  velto::SecretBytes bytes = read(*path);
  double now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  return parse(std::span<const uint8_t>(bytes.data(), bytes.size()), now, cancellation);
}

}  // namespace velto_import
