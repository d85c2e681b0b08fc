// Reads an official plug-in's .tar.gz without trusting it: the gzip layer inflates into a file
// under size and ratio caps, and the tar walk reports each folder and regular file below one top
// folder, refusing links, special files, odd or duplicate names and every overrun of the limits
// with one sentence for the user. Also the file-level operations built on it: a private snapshot
// with its SHA-256, unpacking into a folder through descriptors, and the payload digest.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plugins {

namespace OfficialArchive {

struct Limits {
  int64_t download = 536870912;
  int64_t expanded = 1073741824;
  int64_t entryCount = 20000;
  int64_t depth = 32;
  int64_t ratio = 100;
  int64_t fileRatio = 200;
  int64_t ratioFloor = 4194304;
  static const Limits standard;
};
constexpr int64_t kMaxDownload = 536870912;

// Checkpoints of the inflated stream against the compressed bytes consumed to reach them.
struct Inflation {
  std::vector<int64_t> unpacked{0};
  std::vector<int64_t> consumed{0};
  // Compressed bytes (at least 1) that certainly cover the inflated range [a, b).
  int64_t compressed(int64_t a, int64_t b) const;
};

struct Header {
  std::string path;
  uint8_t type = 0;
  int64_t mode = 0;
  int64_t size = 0;
};

// A refusal sentence, or nothing to go on.
using Refusal = std::optional<std::string>;

struct Callbacks {
  std::function<Refusal(const std::string& path)> folder;
  std::function<Refusal(const std::string& path, int64_t size)> file;
  std::function<Refusal(const std::string& path, std::string_view data)> bytes;
  std::function<Refusal(const std::string& path, bool executable)> done;
};

Refusal gunzip(int input, int output, const Limits& limits, Inflation& inflation);
Refusal walk(int tar, std::string_view top, const Limits& limits, const Inflation& inflation, const Callbacks& callbacks);

// The readers the walk is made of, open for tests and fuzzing.
std::optional<Header> header(const uint8_t* block);
std::optional<int64_t> octal(std::string_view field);
std::optional<std::string> text(std::string_view field);
// Nothing: unacceptable; an empty path: no path record.
std::optional<std::string> paxPath(std::string_view data);
std::optional<std::vector<std::string>> parts(std::string_view path, std::string_view top, int64_t depth);

struct Snapshot {
  int descriptor = -1;  // unlinked, read-write, at offset 0; the receiver closes it
  std::string sha;
};

std::optional<Snapshot> snapshot(const std::string& path, const std::string& folder, const Limits& limits);
std::optional<int> anonymousFile(const std::string& folder);
Refusal extract(int tar, std::string_view top, int into, const Limits& limits, const Inflation& inflation);
std::optional<std::string> payloadDigest(int archive, std::string_view top, const std::string& scratch,
                                         const Limits& limits);
std::optional<std::string> sha256File(const std::string& path);
bool copyAll(int from, int to);
// The descriptor of a relative path's parent folder (walked without links) and its last component.
std::optional<std::pair<int, std::string>> openParent(int folder, std::string_view path);

// A top-level name the program store writes itself (".leases", ".after-update",
// ".after-update-claim"), in any letter case or canonically equivalent spelling.
bool reservedForVelto(std::string_view name);

// A random unsigned 32-bit number for scratch names.
uint32_t random32();
// ".<kind><pid>-<random>", the store's scratch-name form.
std::string scratchName(std::string_view prefix);

}  // namespace OfficialArchive

}  // namespace plugins
