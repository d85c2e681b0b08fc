/*
 * Unpacks an untrusted gzip-compressed tar in two passes. gunzip inflates the download into a
 * second descriptor, recording checkpoints of output against input in an Inflation. walk then
 * reads that tar from offset 0, checks every header and path, and reports folders and file bytes
 * through Callbacks; the first Refusal returned stops everything. extract and payloadDigest are
 * two sets of callbacks over the same walk: one creates entries below a folder descriptor via
 * openParent, the other hashes a sorted listing. The Inflation handed to walk must come from
 * gunzip of the same archive, since the per-file ratio check reads its checkpoints.
 */
#include "plugins/official/official_archive.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "base/encoding.h"
#include "base/utf8.h"

namespace plugins::OfficialArchive {

// The default-constructed set, i.e. exactly the field initialisers in the header.
const Limits Limits::standard{};

namespace {

// Buffer size for reads, writes and the inflate output buffer.
constexpr size_t kPiece = 1048576;
// Each inflate call may produce at most this many bytes. This bounds how far output can run past a
// cap before it is checked, and gives one Inflation checkpoint per step.
constexpr size_t kStep = 4096;
// Caps every parsed octal field so later size arithmetic, such as rounding up to 512-byte blocks,
// stays far from int64 overflow.
constexpr int64_t kMostOctal = (int64_t{1} << 40) - 1;
// Largest pax header data accepted; it is read whole into memory.
constexpr int64_t kMostPax = 65536;

std::string errorText(int error) { return std::strerror(error); }

// Retries after EINTR and after short writes. A write that returns 0 is reported as ENOSPC so that
// callers building messages from errno get a meaningful text.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads up to `size` bytes, fewer only at end of file; -1 on an error.
ssize_t readFull(int fd, char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // The count comes back short only at end of file, so callers can treat a short count as
    // truncation.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Owns one OpenSSL digest context, which is why it cannot be copied. hex() finalises the digest,
// so it belongs after the last update and is called once.
class SHA256 {
 public:
  SHA256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~SHA256() { EVP_MD_CTX_free(ctx_); }
  SHA256(const SHA256&) = delete;
  SHA256& operator=(const SHA256&) = delete;
  void update(const void* data, size_t size) { EVP_DigestUpdate(ctx_, data, size); }
  std::string hex() {
    unsigned char out[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, out, &len);
    return velto::encoding::hexEncode(std::span<const uint8_t>(out, len));
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Paths compare under canonical equivalence: the key is the decomposed form.
std::string canonicalKey(std::string_view path) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  // If ICU cannot supply NFD, the raw bytes serve as the key and paths compare byte for byte.
  if (U_FAILURE(status)) return std::string(path);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(path.data(), static_cast<int32_t>(path.size())));
  icu::UnicodeString out = nfd->normalize(s, status);
  if (U_FAILURE(status)) return std::string(path);
  std::string key;
  out.toUTF8String(key);
  return key;
}

// Decomposes, folds case, then decomposes again, because folding can yield text that is no longer
// decomposed. Names differing only in letter case or composition map to one string; for example
// ".Leases" becomes ".leases".
std::string folded(std::string_view piece) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())));
  if (U_SUCCESS(status)) s = nfd->normalize(s, status);
  s.foldCase();
  if (U_SUCCESS(status)) s = nfd->normalize(s, status);
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Expects text already passed through folded(); both callers fold first.
bool isReservedTop(std::string_view foldedPiece) {
  return foldedPiece == ".leases" || foldedPiece == ".after-update" || foldedPiece == ".after-update-claim";
}

// Joins the first `count` pieces with '/'. A count of 0 gives "".
std::string joined(const std::vector<std::string>& pieces, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; i++) {
    if (i) out.push_back('/');
    out += pieces[i];
  }
  return out;
}

uint32_t randomNumber() {
  uint32_t n = 0;
  // If getrandom fails or returns fewer bytes, the value falls back to the process id XORed with
  // the current time.
  if (::getrandom(&n, sizeof n, 0) != sizeof n) n = static_cast<uint32_t>(::getpid()) ^ static_cast<uint32_t>(::time(nullptr));
  return n;
}

}  // namespace

uint32_t random32() { return randomNumber(); }

bool reservedForVelto(std::string_view name) { return isReservedTop(folded(name)); }

std::string scratchName(std::string_view prefix) {
  // For example, prefix ".snapshot-" gives ".snapshot-<pid>-<random>".
  return std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(randomNumber());
}

// Brackets [a, b) between the last checkpoint at or before a and the first at or after b, then
// returns the input consumed between them. With unpacked {0, 4096, 8192}, consumed {0, 10, 30}, a
// 5000 and b 8192: i is 1, j is 2, and the result is 20. A b past the last checkpoint uses the
// last one.
int64_t Inflation::compressed(int64_t a, int64_t b) const {
  if (unpacked.empty()) return 1;
  // Last checkpoint at or before a; first at or after b.
  auto ia = std::upper_bound(unpacked.begin(), unpacked.end(), a);
  size_t i = ia == unpacked.begin() ? 0 : static_cast<size_t>(ia - unpacked.begin()) - 1;
  auto jb = std::lower_bound(unpacked.begin(), unpacked.end(), b);
  size_t j = jb == unpacked.end() ? unpacked.size() - 1 : static_cast<size_t>(jb - unpacked.begin());
  // Clamping to at least 1 keeps walk's size / k from dividing by zero.
  int64_t k = consumed[j] - consumed[i];
  return k < 1 ? 1 : k;
}

Refusal gunzip(int input, int output, const Limits& limits, Inflation& inflation) {
  struct stat st {};
  // Rewinds because inflation reads sequentially from the current offset. st_size is needed later
  // to prove that every byte was consumed.
  if (::lseek(input, 0, SEEK_SET) != 0 || ::fstat(input, &st) != 0) return "the download couldn't be read";
  const int64_t size = st.st_size;
  unsigned char magic[3];
  // Checks the gzip magic bytes and the deflate method byte. pread leaves the file offset at 0.
  if (::pread(input, magic, 3, 0) != 3 || magic[0] != 0x1f || magic[1] != 0x8b || magic[2] != 0x08)
    return "the download isn't a gzip file";
  // The cap is ratio times the compressed size, guarded against overflow, then clamped between
  // ratioFloor and expanded. For example, a 40,000-byte download with ratio 100 gives 4,000,000,
  // which is raised to the 4,194,304 floor.
  int64_t cap;
  if (size > 0 && limits.ratio > 0 && size > INT64_MAX / limits.ratio) cap = limits.expanded;
  else cap = size * limits.ratio;
  if (cap < limits.ratioFloor) cap = limits.ratioFloor;
  if (cap > limits.expanded) cap = limits.expanded;

  z_stream z{};
  // windowBits 31 accepts gzip-wrapped data only.
  if (inflateInit2_(&z, 31, zlibVersion(), static_cast<int>(sizeof(z_stream))) != Z_OK)
    return "the download couldn't be unpacked";
  // Runs inflateEnd on every return path.
  std::unique_ptr<z_stream, void (*)(z_stream*)> ender(&z, [](z_stream* s) { inflateEnd(s); });
  std::vector<unsigned char> in(kPiece), out(kPiece);
  size_t outUsed = 0;
  int64_t consumedTotal = 0, outTotal = 0;
  bool atEnd = false;
  // Writes the buffered output to `output` and empties the buffer. It runs when free space drops
  // below one step and at the end of the stream.
  auto flush = [&]() -> Refusal {
    if (!writeAll(output, reinterpret_cast<const char*>(out.data()), outUsed))
      return "the download couldn't be unpacked (" + errorText(errno) + ")";
    outUsed = 0;
    return std::nullopt;
  };
  for (;;) {
    // Refills only after zlib has taken all buffered input. atEnd stops further reads after a
    // zero-length read.
    if (z.avail_in == 0 && !atEnd) {
      ssize_t n = readFull(input, reinterpret_cast<char*>(in.data()), in.size());
      if (n < 0) return "the download couldn't be read";
      if (n == 0) atEnd = true;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
    }
    // Keeps room for a full kStep of output in the buffer.
    if (out.size() - outUsed < kStep)
      if (auto r = flush()) return r;
    z.next_out = out.data() + outUsed;
    z.avail_out = kStep;
    uInt inBefore = z.avail_in;
    int ret = inflate(&z, Z_NO_FLUSH);
    int64_t took = inBefore - z.avail_in;
    int64_t made = kStep - z.avail_out;
    consumedTotal += took;
    outUsed += static_cast<size_t>(made);
    if (made > 0) {
      outTotal += made;
      // Both vectors grow in step and never decrease, which is what the binary searches in
      // compressed() rely on.
      inflation.unpacked.push_back(outTotal);
      inflation.consumed.push_back(consumedTotal);
      // cap never exceeds expanded, so when both are passed this order picks the size message.
      if (outTotal > limits.expanded)
        return "the download unpacks to more than " + std::to_string(limits.expanded / 1048576) + " MB";
      if (outTotal > cap) return "the download unpacks to more than " + std::to_string(limits.ratio) + " times its size";
    }
    if (ret == Z_STREAM_END) {
      if (auto r = flush()) return r;
      char extra;
      // Only one gzip member is accepted. Leftover buffered input, a consumed count short of the
      // file size, or any further readable byte all count as trailing data, so a second
      // concatenated member is refused.
      if (z.avail_in != 0 || consumedTotal != size || readFull(input, &extra, 1) != 0)
        return "the download has data after its archive";
      return std::nullopt;
    }
    // Z_BUF_ERROR means only that this call could make no progress; the stall check below decides
    // what that means.
    if (ret != Z_OK && ret != Z_BUF_ERROR) return "the download is damaged";
    // A call that took no input and made no output is a stall: with input exhausted the stream is
    // truncated, otherwise zlib refuses the data.
    if (took == 0 && made == 0) {
      if (atEnd && z.avail_in == 0) return "the download ends too soon";
      if (z.avail_in != 0) return "the download is damaged";  // zlib stuck with input left
    }
  }
}

// Uses the field up to its first NUL, or the whole width if there is none; the text must be valid
// UTF-8.
std::optional<std::string> text(std::string_view field) {
  size_t nul = field.find('\0');
  std::string_view t = field.substr(0, nul);
  if (!velto::utf8::isValid(t)) return std::nullopt;
  return std::string(t);
}

// Skips leading NULs and spaces, reads digits until the next NUL or space, and ignores whatever
// follows. Any other byte refuses the field, and an all-blank field reads as 0. For example, "
// 0644 \0" gives 0644.
std::optional<int64_t> octal(std::string_view field) {
  size_t i = 0;
  while (i < field.size() && (field[i] == '\0' || field[i] == ' ')) i++;
  int64_t value = 0;
  for (; i < field.size(); i++) {
    char c = field[i];
    if (c == '\0' || c == ' ') break;
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + (c - '0');
    // Checked after every digit, so the value cannot overflow before it is refused.
    if (value > kMostOctal) return std::nullopt;
  }
  return value;
}

// Requires a valid name, mode, size and checksum. The type byte is copied as it stands, and walk
// decides which types are allowed.
std::optional<Header> header(const uint8_t* block) {
  auto field = [block](size_t at, size_t width) {
    return std::string_view(reinterpret_cast<const char*>(block) + at, width);
  };
  auto name = text(field(0, 100));
  auto mode = octal(field(100, 8));
  auto size = octal(field(124, 12));
  auto sum = octal(field(148, 8));
  if (!name || !mode || !size || !sum) return std::nullopt;
  int64_t total = 0;
  // Each checksum byte counts as 0x20. Bytes are read as uint8_t, so bytes above 0x7F add positive
  // values.
  for (size_t i = 0; i < 512; i++) total += (i >= 148 && i < 156) ? 0x20 : block[i];
  if (total != *sum) return std::nullopt;
  Header h;
  h.path = *name;
  h.type = block[156];
  h.mode = *mode;
  h.size = *size;
  // Compares only five bytes, so both "ustar\0" and "ustar " magic let the prefix be joined onto
  // the name.
  if (field(257, 5) == "ustar") {
    auto prefix = text(field(345, 155));
    if (prefix && !prefix->empty()) h.path = *prefix + "/" + *name;
  }
  return h;
}

// Parses records of the form "<len> <keyword>=<value>\n", where len counts the whole record
// including its own digits. The last path value wins, "" means no path record, and size or
// linkpath keywords or any malformed record refuse the whole header.
std::optional<std::string> paxPath(std::string_view data) {
  std::string result;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t space = data.find(' ', pos);
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view lenText = data.substr(pos, space - pos);
    size_t d = 0;
    // A single leading '+' is tolerated before the digits.
    if (!lenText.empty() && lenText[0] == '+') d = 1;
    if (d == lenText.size()) return std::nullopt;
    uint64_t len = 0;
    for (size_t k = d; k < lenText.size(); k++) {
      if (lenText[k] < '0' || lenText[k] > '9') return std::nullopt;
      len = len * 10 + static_cast<uint64_t>(lenText[k] - '0');
      // Bounding len by the data size on every digit rules out overflow.
      if (len > data.size()) return std::nullopt;
    }
    // len must exceed its digits plus the space so the record has a body. In "5 a=b\nx", len 5
    // covers "5 a=b", whose last byte is not a line feed, so the data is refused.
    if (len <= lenText.size() + 1 || pos + len > data.size()) return std::nullopt;
    std::string_view record = data.substr(pos, len);
    if (record.back() != '\n') return std::nullopt;
    std::string_view body = record.substr(space - pos + 1);
    size_t eq = body.find('=');
    if (eq == std::string_view::npos) return std::nullopt;  // the line feed is never the '='
    std::string_view keyword = body.substr(0, eq);
    // The value excludes the trailing line feed, which is the last byte of body.
    std::string_view value = body.substr(eq + 1, body.size() - eq - 2);
    if (keyword == "size" || keyword == "linkpath") return std::nullopt;
    if (keyword == "path") {
      if (!velto::utf8::isValid(value)) return std::nullopt;
      result = std::string(value);
    }
    pos += len;
  }
  return result;
}

// Strips trailing slashes and splits on '/'. The first piece must equal `top`, and there may be at
// most `depth` pieces counting top. Each piece must be non-empty, not "." or "..", at most 255
// bytes, and free of control bytes. It returns the pieces below top, so "foo/a/b/" gives {a, b}
// and "foo" gives {}. A leading '/' or a doubled slash yields an empty piece and is refused.
std::optional<std::vector<std::string>> parts(std::string_view path, std::string_view top, int64_t depth) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    pieces.emplace_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (pieces.empty() || pieces[0] != top || static_cast<int64_t>(pieces.size()) > depth) return std::nullopt;
  for (const std::string& p : pieces) {
    if (p.empty() || p == "." || p == ".." || p.size() > 255) return std::nullopt;
    for (unsigned char c : p)
      if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  pieces.erase(pieces.begin());
  return pieces;
}

// Reads 512-byte headers in order. A pax 'x' entry sets the path for the next entry only. Implicit
// parent folders are reported before their contents, and the walk ends at the first all-zero
// block, which must come after a top/plugin.json file. Anything after that block is never read.
Refusal walk(int tar, std::string_view top, const Limits& limits, const Inflation& inflation, const Callbacks& cb) {
  if (::lseek(tar, 0, SEEK_SET) != 0) return "the download couldn't be unpacked";
  int64_t offset = 0, headers = 0, sizes = 0;
  std::optional<std::string> pending;
  // The set of folders is seeded with "", the top itself, so the top is never reported. All three
  // sets hold canonical keys of paths relative to top.
  std::set<std::string> folders{""}, files, seen;
  const std::string entries = "the archive has more than " + std::to_string(limits.entryCount) + " entries";
  // Counts recorded folders and files, the seeded "" included, and is checked before each new one
  // is reported.
  auto tooMany = [&] { return limits.entryCount < static_cast<int64_t>(folders.size() + files.size()); };
  auto readExactly = [&](char* into, size_t n) {
    if (readFull(tar, into, n) != static_cast<ssize_t>(n)) return false;
    offset += static_cast<int64_t>(n);
    return true;
  };
  // Reports each missing ancestor, shallowest first: pieces {a, b, c} with count 2 give "a" then
  // "a/b". These folders are not added to `seen`, so a later explicit entry for one of them is
  // still allowed.
  auto makeFolders = [&](const std::vector<std::string>& pieces, size_t count) -> Refusal {
    for (size_t i = 1; i <= count; i++) {
      std::string part = joined(pieces, i);
      std::string key = canonicalKey(part);
      if (folders.count(key)) continue;
      if (files.count(key)) return part + " is both a file and a folder";
      if (tooMany()) return entries;
      if (auto r = cb.folder(part)) return r;
      folders.insert(key);
    }
    return std::nullopt;
  };
  std::vector<char> piece(kPiece);
  uint8_t block[512];
  for (;;) {
    if (!readExactly(reinterpret_cast<char*>(block), 512)) return "the archive ends too soon";
    // One zero block ends the walk. A second zero block is not required.
    if (std::all_of(block, block + 512, [](uint8_t b) { return b == 0; })) {
      // `files` holds keys relative to top, so this means top/plugin.json.
      if (files.count("plugin.json")) return std::nullopt;
      return "the archive has no " + std::string(top) + "/plugin.json";
    }
    auto h = header(block);
    if (!h) return "the archive is damaged";
    // Every header counts, pax headers included.
    if (++headers > limits.entryCount) return entries;
    // File data fills whole 512-byte blocks: a size of 2000 occupies 2048.
    int64_t padded = (h->size + 511) / 512 * 512;
    if (h->type == 'x') {
      // Two pax headers in a row, or an oversize one, count as damage.
      if (pending || h->size > kMostPax) return "the archive is damaged";
      std::string data(static_cast<size_t>(padded), '\0');
      if (!readExactly(data.data(), data.size())) return "the archive is damaged";
      auto path = paxPath(std::string_view(data).substr(0, static_cast<size_t>(h->size)));
      if (!path) return "the archive has an extended header Velto doesn't accept";
      pending = *path;
      continue;
    }
    // An empty pax path, meaning no path record, falls back to the header's own name.
    std::string path = pending && !pending->empty() ? *pending : h->path;
    pending.reset();
    auto pieces = parts(path, top, limits.depth);
    if (!pieces)
      return path + " isn't inside " + std::string(top) + "/ or is more than " + std::to_string(limits.depth) +
             " folders deep";
    for (size_t i = 0; i < pieces->size(); i++) {
      std::string f = folded((*pieces)[i]);
      // __pycache__ is refused at any depth. The reserved names are refused only directly below
      // top.
      if (f == "__pycache__" || (i == 0 && isReservedTop(f))) return path + " is a name Velto keeps for itself";
    }
    std::string rel = joined(*pieces, pieces->size());
    std::string key = canonicalKey(rel);
    // Keys are canonical, so composed and decomposed spellings of one name count as duplicates.
    // This covers folders too: "foo/a/" then "foo/a" is refused.
    if (seen.count(key)) return path + " is in the archive twice";
    seen.insert(key);
    if (h->type == '5') {
      if (h->size != 0) return "the archive is damaged";
      if (auto r = makeFolders(*pieces, pieces->size())) return r;
      continue;
    }
    // Only type '0' or NUL is a regular file; every other type besides folders is refused.
    if (h->type != '0' && h->type != 0)
      return path + " is a link or a special file; an official plugin has only files and folders";
    // Catches a file whose path is the top folder itself.
    if (pieces->empty()) return path + " isn't inside " + std::string(top) + "/";
    // Declared sizes are summed against `expanded`, apart from gunzip's own count.
    sizes += h->size;
    if (sizes > limits.expanded)
      return "the archive unpacks to more than " + std::to_string(limits.expanded / 1048576) + " MB";
    // Parents come first. A parent already recorded as a file yields "<parent> is both a file and
    // a folder", naming the relative part.
    if (auto r = makeFolders(*pieces, pieces->size() - 1)) return r;
    if (folders.count(key)) return path + " is both a file and a folder";
    if (tooMany()) return entries;
    // Only files of at least ratioFloor bytes are checked. offset now sits at the file's data, and
    // tar offsets equal inflated offsets, so the checkpoints give the compressed bytes behind this
    // span. For example, 10,485,760 bytes over 40,000 compressed bytes is 262, which is above 200
    // and refused.
    if (h->size >= limits.ratioFloor) {
      int64_t k = inflation.compressed(offset, offset + h->size);
      if (h->size / k > limits.fileRatio)
        return path + " unpacks to more than " + std::to_string(limits.fileRatio) + " times its compressed size";
    }
    // Each file gets file, then bytes in chunks of at most kPiece, then done. The executable flag
    // is set if any execute bit in the mode is set.
    if (auto r = cb.file(rel, h->size)) return r;
    files.insert(key);
    int64_t left = h->size;
    while (left > 0) {
      size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kPiece)));
      if (!readExactly(piece.data(), n)) return "the archive ends too soon";
      if (auto r = cb.bytes(rel, std::string_view(piece.data(), n))) return r;
      left -= static_cast<int64_t>(n);
    }
    if (auto r = cb.done(rel, (h->mode & 0111) != 0)) return r;
    // Skips the padding to the next header.
    if (padded > h->size && !readExactly(piece.data(), static_cast<size_t>(padded - h->size)))
      return "the archive ends too soon";
  }
}

// Creates a new file under a random name and unlinks it at once, so it lives on only through the
// returned descriptor. O_EXCL and O_NOFOLLOW refuse an existing name or link.
std::optional<int> anonymousFile(const std::string& folder) {
  std::string path = folder + "/" + scratchName(".snapshot-");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  ::unlink(path.c_str());
  return fd;
}

// Opens without following a final symlink, requires a regular file within the download limit, and
// copies it into an anonymous file while hashing. The digest therefore describes exactly the copy,
// whatever later happens to `path`. The limit is checked again during the copy in case the file
// grows.
std::optional<Snapshot> snapshot(const std::string& path, const std::string& folder, const Limits& limits) {
  int src = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (src < 0) return std::nullopt;
  // Closes src on every return.
  std::unique_ptr<int, void (*)(int*)> closeSrc(&src, [](int* f) { ::close(*f); });
  struct stat st {};
  if (::fstat(src, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limits.download) return std::nullopt;
  auto copy = anonymousFile(folder);
  if (!copy) return std::nullopt;
  SHA256 sha;
  std::vector<char> piece(kPiece);
  int64_t total = 0;
  for (;;) {
    ssize_t n = readFull(src, piece.data(), piece.size());
    // A zero-length read passes the write trivially and ends the loop on the next check.
    if (n < 0 || total + n > limits.download || !writeAll(*copy, piece.data(), static_cast<size_t>(n))) {
      ::close(*copy);
      return std::nullopt;
    }
    if (n == 0) break;
    sha.update(piece.data(), static_cast<size_t>(n));
    total += n;
  }
  if (::lseek(*copy, 0, SEEK_SET) != 0) {
    ::close(*copy);
    return std::nullopt;
  }
  return Snapshot{*copy, sha.hex()};
}

// Refuses empty, "." and ".." pieces. It then walks each intermediate folder from a duplicate of
// `folder` using O_DIRECTORY and O_NOFOLLOW, so a symlinked folder stops it. The caller owns the
// returned descriptor; for a one-piece path, that descriptor is the duplicate itself.
std::optional<std::pair<int, std::string>> openParent(int folder, std::string_view path) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string p(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (p.empty() || p == "." || p == "..") return std::nullopt;
    pieces.push_back(std::move(p));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Duplicating lets the caller close the result without closing `folder`.
  int current = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (current < 0) return std::nullopt;
  for (size_t i = 0; i + 1 < pieces.size(); i++) {
    int next = ::openat(current, pieces[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(current);
    if (next < 0) return std::nullopt;
    current = next;
  }
  return std::make_pair(current, pieces.back());
}

// Turns the walk into real entries. Folders are made with mode 0755; files are created exclusive
// at 0600 and get their final mode at done. `current` is the one file open between file and done,
// and it is closed here if the walk stopped midway.
Refusal extract(int tar, std::string_view top, int into, const Limits& limits, const Inflation& inflation) {
  int current = -1;
  Callbacks cb;
  cb.folder = [into](const std::string& rel) -> Refusal {
    auto parent = openParent(into, rel);
    if (!parent) return rel + " couldn't be made (its folder changed while it was unpacked)";
    // Each entry re-resolves its parent from `into`. mkdirat fails on any existing entry, a
    // symlink included, which gives a refusal.
    int r = ::mkdirat(parent->first, parent->second.c_str(), 0755);
    // errno is saved before close can overwrite it.
    int saved = errno;
    ::close(parent->first);
    if (r != 0) return rel + " couldn't be made (" + errorText(saved) + ")";
    return std::nullopt;
  };
  cb.file = [into, &current](const std::string& rel, int64_t) -> Refusal {
    auto parent = openParent(into, rel);
    if (!parent) return rel + " couldn't be written (its folder changed while it was unpacked)";
    // O_EXCL never replaces an existing file, and O_NOFOLLOW never writes through a link.
    current = ::openat(parent->first, parent->second.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int saved = errno;
    ::close(parent->first);
    if (current < 0) return rel + " couldn't be written (" + errorText(saved) + ")";
    return std::nullopt;
  };
  cb.bytes = [&current](const std::string& rel, std::string_view data) -> Refusal {
    if (!writeAll(current, data.data(), data.size())) return rel + " couldn't be written (" + errorText(errno) + ")";
    return std::nullopt;
  };
  cb.done = [&current](const std::string& rel, bool executable) -> Refusal {
    // The final mode is only 0755 or 0644, whatever other bits the tar held.
    int r = ::fchmod(current, executable ? 0755 : 0644);
    ::close(current);
    current = -1;
    if (r != 0) return rel + " couldn't be written";
    return std::nullopt;
  };
  Refusal result = walk(tar, top, limits, inflation, cb);
  if (current >= 0) ::close(current);
  return result;
}

// Inflates into an anonymous tar and walks it with hashing callbacks. It makes one line per
// folder, "d <rel>\n", and one per file, "f <755|644> <sha> <rel>\n", then returns the SHA-256 of
// all lines. Any refusal from either layer gives nothing.
std::optional<std::string> payloadDigest(int archive, std::string_view top, const std::string& scratch,
                                         const Limits& limits) {
  auto tar = anonymousFile(scratch);
  if (!tar) return std::nullopt;
  std::unique_ptr<int, void (*)(int*)> closeTar(&*tar, [](int* f) { ::close(*f); });
  Inflation inflation;
  if (gunzip(archive, *tar, limits, inflation)) return std::nullopt;
  std::map<std::string, std::string> lines;  // by R's bytes
  std::unique_ptr<SHA256> current;
  Callbacks cb;
  cb.folder = [&](const std::string& rel) -> Refusal {
    lines[rel] = "d " + rel + "\n";
    return std::nullopt;
  };
  cb.file = [&](const std::string&, int64_t) -> Refusal {
    current = std::make_unique<SHA256>();
    return std::nullopt;
  };
  cb.bytes = [&](const std::string&, std::string_view data) -> Refusal {
    current->update(data.data(), data.size());
    return std::nullopt;
  };
  cb.done = [&](const std::string& rel, bool executable) -> Refusal {
    lines[rel] = std::string("f ") + (executable ? "755" : "644") + " " + current->hex() + " " + rel + "\n";
    current.reset();
    return std::nullopt;
  };
  if (walk(*tar, top, limits, inflation, cb)) return std::nullopt;
  SHA256 all;
  // The map yields lines in bytewise order of relative path, so the digest does not depend on the
  // order of entries in the archive.
  for (const auto& line : lines) all.update(line.second.data(), line.second.size());
  return all.hex();
}

// Hashes regular files only and does not follow a final symlink.
std::optional<std::string> sha256File(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  SHA256 sha;
  std::vector<char> piece(kPiece);
  for (;;) {
    ssize_t n = readFull(fd, piece.data(), piece.size());
    if (n < 0) return std::nullopt;
    if (n == 0) return sha.hex();
    sha.update(piece.data(), static_cast<size_t>(n));
  }
}

// Rewinds `from` only; writing starts at `to`'s current offset.
bool copyAll(int from, int to) {
  if (::lseek(from, 0, SEEK_SET) != 0) return false;
  std::vector<char> piece(kPiece);
  for (;;) {
    ssize_t n = readFull(from, piece.data(), piece.size());
    if (n < 0) return false;
    if (n == 0) return true;
    if (!writeAll(to, piece.data(), static_cast<size_t>(n))) return false;
  }
}

}  // namespace plugins::OfficialArchive
