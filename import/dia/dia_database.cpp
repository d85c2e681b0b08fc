/*
 * Builds the plain image of Dia's tabs.db in memory. snapshot reads the main file and its -wal
 * log, then rereads the main file's state to confirm it held still. fold lays the log's committed
 * frames over the main file's pages, and hmacKey derives the tag key from the page key and the
 * main file's first 16 bytes. decryptPage then verifies and decrypts each page, and decrypt joins
 * the pages, checks the first one as a SQLite header, and rewrites the header. Settings come from
 * the build macros once; a test override, guarded by a lock, can replace them.
 */
#include "import/dia/dia_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/crypto.h"
#include "base/encoding.h"
#include "import/chromium/chromium_crypto.h"
#include "import/import_result.h"

#ifndef VELTO_DIA_SALT_KEY
// Left undefined, the label parts stay empty, and built() then answers none.
#define VELTO_DIA_SALT_KEY ""
#endif
#ifndef VELTO_DIA_LABEL_PREFIX
#define VELTO_DIA_LABEL_PREFIX ""
#endif
#ifndef VELTO_DIA_LABEL_SUFFIX
#define VELTO_DIA_LABEL_SUFFIX ""
#endif

namespace velto_import {

namespace fs = std::filesystem;

namespace {

// Page layout: encrypted content up to 4016, a 16-byte IV from 4016 to 4032, and a 64-byte tag
// from 4032 to 4096, so 16 + 64 = 80 reserved bytes. A log frame is a 24-byte header plus one
// page, 4120 bytes.
constexpr size_t kReserve = 80, kContentEnd = 4016, kTagStart = 4032, kFrameHeader = 24;
constexpr size_t kFrameSize = kFrameHeader + DiaDatabase::kPageSize;
constexpr uint32_t kWALMagic = 0x377F0682;
const uint8_t kSQLiteMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0};

std::mutex& settingsLock() {
  static std::mutex m;
  return m;
}
// The outer optional is engaged only while a test override is active; settings() then answers its
// inner value instead of the build's.
std::optional<std::optional<DiaDatabase::Settings>>& override() {
  static std::optional<std::optional<DiaDatabase::Settings>> o;
  return o;
}
// Accepts the build's settings only when the key decodes to exactly 32 bytes and both label parts
// are non-empty.
std::optional<DiaDatabase::Settings> built() {
  auto key = velto::encoding::base64Decode(VELTO_DIA_SALT_KEY);
  std::string prefix = VELTO_DIA_LABEL_PREFIX, suffix = VELTO_DIA_LABEL_SUFFIX;
  if (!key || key->size() != 32 || prefix.empty() || suffix.empty()) return std::nullopt;
  return DiaDatabase::Settings{*key, prefix, suffix};
}

uint32_t be32(std::span<const uint8_t> d, size_t at) {
  return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | uint32_t{d[at + 3]};
}

// SQLite's log checksum over `data`, continuing from (s0, s1).
void checksum(std::span<const uint8_t> data, bool bigEndian, uint32_t& s0, uint32_t& s1) {
  // The log header's magic chooses the word order; the sums wrap modulo 2^32.
  auto word = [&](size_t at) {
    return bigEndian ? be32(data, at)
                     : uint32_t{data[at]} | (uint32_t{data[at + 1]} << 8) | (uint32_t{data[at + 2]} << 16) |
                           (uint32_t{data[at + 3]} << 24);
  };
  // Consumes 8 bytes per step; a trailing run shorter than 8 bytes is ignored.
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    s0 += word(i) + s1;
    s1 += word(i + 4) + s0;
  }
}

std::string name(const std::string& path) { return fs::path(path).filename().string(); }

DiaDatabase::FileState stateOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
          st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

}  // namespace


const std::optional<DiaDatabase::Settings>& DiaDatabase::settings() {
  // Computed on the first call only, as a function-local static.
  static const std::optional<Settings> fromBuild = built();
  std::lock_guard guard(settingsLock());
  if (override()) return *override();
  return fromBuild;
}

void DiaDatabase::testing::setSettings(std::optional<Settings> settings) {
  std::lock_guard guard(settingsLock());
  if (settings) {
    override() = std::optional<Settings>(std::move(settings));
  } else {
    override().reset();
  }
}

// The salt is an HMAC-SHA256 of the label under the salt key, and the label is also HKDF's info,
// giving 32 bytes. A failed derivation answers an empty key, and decrypt then reports that the
// file didn't open with Dia's key.
velto::SecretBytes DiaDatabase::key(std::span<const uint8_t> rootKey, const std::string& label, const Settings& settings) {
  auto info = velto::crypto::view(label);
  auto salt = velto::crypto::hmacSHA256(settings.saltKey, info);
  auto derived = velto::crypto::hkdfSHA256(rootKey, salt, info, 32);
  return derived.ok() ? std::move(derived.value()) : velto::SecretBytes();
}

std::optional<velto::SecretBytes> DiaDatabase::hmacKey(std::span<const uint8_t> key, std::span<const uint8_t> salt) {
  // Each byte of the file's 16-byte salt is XORed with 0x3A, then two PBKDF2-HMAC-SHA512 rounds
  // give a key as long as the page key.
  std::vector<uint8_t> mixed(salt.begin(), salt.end());
  for (auto& b : mixed) b ^= 0x3A;
  auto derived = velto::crypto::pbkdf2HMACSHA512(key, mixed, 2, key.size());
  if (!derived.ok() || derived.value().empty()) return std::nullopt;
  return std::move(derived.value());
}

std::optional<DiaDatabase::FileRead> DiaDatabase::read(const std::string& path, int64_t limit) {
  // O_NONBLOCK keeps open from waiting when something like a FIFO sits at the path; the fstat
  // check below then rejects it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw ImportError::unreadable("Couldn't read " + name(path) + ": " + std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Only a regular file: a pipe in its place would never end.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw ImportError::unreadable("Couldn't read " + name(path));
  FileRead out;
  out.state = stateOf(st);
  std::vector<uint8_t> chunk(1048576);
  for (;;) {
    // Reads at most limit + 1 bytes, so one byte more than the limit shows the file is too large
    // without reading the rest. With limit 10, an 11-byte file reaches 11 bytes and throws, while
    // a 10-byte file stops when read returns 0.
    int64_t room = limit + 1 - static_cast<int64_t>(out.bytes.size());
    if (room <= 0) break;
    ssize_t n = ::read(fd, chunk.data(), static_cast<size_t>(std::min<int64_t>(room, int64_t(chunk.size()))));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ImportError::unreadable("Couldn't read " + name(path) + ": " + std::strerror(errno));
    if (n == 0) break;
    out.bytes.insert(out.bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  if (static_cast<int64_t>(out.bytes.size()) > limit) throw ImportError::unreadable(name(path) + " is too large");
  return out;
}

bool DiaDatabase::unchanged(const std::string& path, const FileRead& earlier) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // The same device, inode, size and both timestamps, then the same first page of bytes, count as
  // unchanged.
  if (::fstat(fd, &st) != 0 || !(stateOf(st) == earlier.state)) return false;
  uint8_t head[kPageSize];
  ssize_t n = ::read(fd, head, sizeof head);
  if (n <= 0) return false;
  // A file shorter than a page is compared over its whole length.
  size_t expected = std::min(earlier.bytes.size(), kPageSize);
  return static_cast<size_t>(n) == expected && std::memcmp(head, earlier.bytes.data(), expected) == 0;
}

std::pair<std::vector<uint8_t>, std::optional<std::vector<uint8_t>>> DiaDatabase::snapshot(
    const std::string& path, int64_t limit, const std::function<void()>& betweenReads) {
  // Only the main file is checked again; the log is taken as read in the same attempt. After three
  // changed attempts the read gives up.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto main = read(path, limit);
    if (!main) throw ImportError::notFound("Dia keeps no sidebar file in this profile");
    auto log = read(path + "-wal", limit);
    // A hook that lets a test change the file between reading it and checking it.
    if (betweenReads) betweenReads();
    if (unchanged(path, *main)) {
      std::optional<std::vector<uint8_t>> logBytes;
      if (log) logBytes = std::move(log->bytes);
      return {std::move(main->bytes), std::move(logBytes)};
    }
  }
  throw ImportError::unreadable(name(path) + " kept changing while it was read");
}

int64_t DiaDatabase::fold(std::span<const uint8_t> log, Pages& pages, int64_t count) {
  // Any bad header leaves the main file's pages and count untouched, as if there were no log.
  if (log.size() < 32) return count;
  uint32_t magic = be32(log, 0);
  // The magic's low bit selects big-endian checksums, and the log's page size must match ours.
  if ((magic & ~1u) != kWALMagic || be32(log, 8) != kPageSize) return count;
  const bool bigEndian = magic & 1;
  uint32_t s0 = 0, s1 = 0;
  // The header's own checksum covers its first 24 bytes, and the frame checksums below continue
  // from that result.
  checksum(log.subspan(0, 24), bigEndian, s0, s1);
  if (s0 != be32(log, 24) || s1 != be32(log, 28)) return count;
  const uint32_t salt1 = be32(log, 16), salt2 = be32(log, 20);
  Pages pending;
  for (size_t at = 32; at + kFrameSize <= log.size(); at += kFrameSize) {
    auto frame = log.subspan(at, kFrameSize);
    // A frame with the wrong salt, or a bad running checksum, ends the log there; frames after it
    // are ignored even if they look valid.
    if (be32(frame, 8) != salt1 || be32(frame, 12) != salt2) break;
    checksum(frame.subspan(0, 8), bigEndian, s0, s1);
    checksum(frame.subspan(kFrameHeader, kPageSize), bigEndian, s0, s1);
    uint32_t number = be32(frame, 0);
    if (s0 != be32(frame, 16) || s1 != be32(frame, 20) || number == 0) break;
    // Frames wait in pending until a commit frame, so a trailing transaction without a commit is
    // never applied. A later frame for the same page replaces an earlier one.
    pending[number] = frame.subspan(kFrameHeader, kPageSize);
    if (uint32_t commit = be32(frame, 4); commit != 0) {
      for (auto& [n, p] : pending) pages[n] = p;
      pending.clear();
      // A commit frame's field is the database size in pages after that commit; it may be smaller
      // or larger than the main file.
      count = commit;
    }
  }
  return count;
}

std::optional<velto::SecretBytes> DiaDatabase::decryptPage(std::span<const uint8_t> page, uint32_t number,
                                                           std::span<const uint8_t> key, std::span<const uint8_t> hmacKey) {
  if (page.size() != kPageSize) return std::nullopt;
  // Page 1's first 16 bytes are the plaintext salt, which is neither encrypted nor tagged.
  const size_t start = number == 1 ? 16 : 0;
  std::vector<uint8_t> signedBytes(page.begin() + start, page.begin() + kTagStart);
  // The tag covers the ciphertext and IV followed by the page number in little-endian order; page
  // 2, for example, appends 02 00 00 00.
  for (int i = 0; i < 4; ++i) signedBytes.push_back(static_cast<uint8_t>(number >> (8 * i)));
  auto tag = velto::crypto::hmacSHA512(hmacKey, signedBytes);
  if (tag.size() != 64 || !velto::crypto::constantTimeEqual(tag, page.subspan(kTagStart, 64))) return std::nullopt;
  auto plain = AES::cbcDecrypt(page.subspan(start, kContentEnd - start), key, page.subspan(kContentEnd, 16),
                               AES::Algorithm::aes, false);
  // The decrypted content must be exactly as long as the ciphertext: 4000 bytes for page 1 and
  // 4016 bytes for every other page.
  if (!plain || plain->size() != kContentEnd - start) return std::nullopt;
  velto::SecretBytes out(kPageSize);
  // Page 1 gets the SQLite magic back in place of the salt.
  if (number == 1) std::memcpy(out.data(), kSQLiteMagic, 16);
  std::memcpy(out.data() + start, plain->data(), plain->size());
  velto::wipe(plain->data(), plain->size());
  return out;
}

bool DiaDatabase::isSQLiteHeader(std::span<const uint8_t> p) {
  // Besides the magic, requires a big-endian page size of 4096 (0x10 0x00), 80 reserved bytes, and
  // the payload fractions 64, 32 and 32 that the SQLite format fixes.
  return p.size() >= 100 && std::memcmp(p.data(), kSQLiteMagic, 16) == 0 && p[16] == 0x10 && p[17] == 0 &&
         p[20] == kReserve && p[21] == 64 && p[22] == 32 && p[23] == 32;
}

velto::SecretBytes DiaDatabase::decrypt(const std::string& path, std::span<const uint8_t> key, int64_t limit,
                                        const std::function<void()>& betweenReads) {
  const std::string file = name(path);
  auto [main, log] = snapshot(path, limit, betweenReads);
  // The main file must be at least one page and whole pages only; for example, 12288 bytes give
  // pages 1 to 3.
  if (main.size() < kPageSize || main.size() % kPageSize != 0) throw ImportError::unreadable(file + " isn't a database");
  Pages pages;
  int64_t count = static_cast<int64_t>(main.size() / kPageSize);
  for (int64_t n = 1; n <= count; ++n)
    pages[static_cast<uint32_t>(n)] = std::span<const uint8_t>(main).subspan((n - 1) * kPageSize, kPageSize);
  if (log) count = fold(*log, pages, count);
  // With kLimit of 268435456 this allows at most 65536 pages after the log.
  if (count > limit / static_cast<int64_t>(kPageSize)) throw ImportError::unreadable(file + " is too large");
  if (count < 1) throw ImportError::unreadable(file + " is missing pages");
  for (int64_t n = 1; n <= count; ++n) {
    // Every page up to the committed size must come from the file or the log. A commit of 5 pages
    // over a 3-page file that logs only page 4 leaves page 5 missing.
    if (!pages.count(static_cast<uint32_t>(n))) throw ImportError::unreadable(file + " is missing pages");
  }
  const ImportError wrongKey = ImportError::unreadable(file + " didn't open with Dia's key");
  // The salt is taken from the main file's page 1 bytes, not from any logged copy of page 1.
  auto hmac = hmacKey(key, std::span<const uint8_t>(main).subspan(0, 16));
  if (!hmac) throw wrongKey;
  const std::span<const uint8_t> hmacBytes(hmac->data(), hmac->size());
  auto first = decryptPage(pages[1], 1, key, hmacBytes);
  // A failure on page 1 is reported as the wrong key; a failure on a later page, below, is
  // reported as damage.
  if (!first || !isSQLiteHeader(std::span<const uint8_t>(first->data(), first->size()))) throw wrongKey;
  velto::SecretBytes image;
  image.resize(static_cast<size_t>(count) * kPageSize);
  std::memcpy(image.data(), first->data(), kPageSize);
  for (int64_t n = 2; n <= count; ++n) {
    auto plain = decryptPage(pages[static_cast<uint32_t>(n)], static_cast<uint32_t>(n), key, hmacBytes);
    if (!plain) throw ImportError::unreadable(file + " has a page that doesn't verify");
    std::memcpy(image.data() + (n - 1) * kPageSize, plain->data(), kPageSize);
  }
  // File format read and write versions of 1 mark the rollback-journal mode, so SQLite looks for
  // no -wal file beside this in-memory image.
  image.data()[18] = 1;
  image.data()[19] = 1;
  return image;
}

}  // namespace velto_import
