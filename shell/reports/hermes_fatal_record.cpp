/*
 * Reads a fatal-reason record file from the document store and reduces it to a trimmed first line
 * plus its modification time in milliseconds. Once used, the record is moved aside. The file also
 * decides which of several crash times the record belongs to. pending() and settle() find their
 * files through place(), which turns a document folder error into nothing, so neither throws.
 * crash() works only on the times it is given.
 */
#include "shell/reports/hermes_fatal_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/files.h"
#include "base/utf8.h"
#include "shell/services/document_store.h"

namespace HermesFatal {
namespace {

std::optional<std::string> place(const char* name) {
  try {
    return services::DocumentStore::url(name);
  } catch (const services::DocumentFolderError&) {
    return std::nullopt;
  }
}

// The first line with something in it, cut to 200 characters and trimmed.
std::optional<std::string> firstLine(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    // Each pass scans one line code point by code point and stops after any ASCII or Unicode line
    // break. end stays at the text's size for a last line with no break.
    size_t start = at, end = text.size();
    while (at < text.size()) {
      velto::utf8::CodePoint c = velto::utf8::codePointAt(text, at);
      bool lineBreak = c.value == '\n' || c.value == '\v' || c.value == '\f' || c.value == '\r' ||
                       c.value == 0x85 || c.value == 0x2028 || c.value == 0x2029;
      if (lineBreak) {
        end = at;
        at += c.length;
        break;
      }
      at += c.length;
    }
    // An empty line, such as the one between a carriage return and a line feed, is skipped.
    if (end == start) continue;
    std::string line;
    size_t taken = 0;
    // The count is in code points, not bytes, so a 300-character line keeps its first 200 whole
    // characters. The cut comes before trimming, so leading spaces count toward it.
    for (size_t i = start; i < end && taken < 200; ++taken) {
      velto::utf8::CodePoint c = velto::utf8::codePointAt(text, i);
      line.append(text, i, c.length);
      i += c.length;
    }
    size_t first = line.find_first_not_of(" \t");
    // A line of only spaces and tabs ends the search with nothing rather than looking further.
    if (first == std::string::npos) return std::nullopt;
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Pending> pending() {
  auto path = place("hermes-fatal.txt");
  if (!path) return std::nullopt;
  struct stat info{};
  if (::stat(path->c_str(), &info) != 0) return std::nullopt;
  Pending record;
  // For example, 5 s and 250000000 ns give 5250 ms.
  record.writtenMs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
  auto read = velto::files::readBounded(*path, 1 << 20);
  // A failed read still yields a record with its time and no reason.
  std::string text = read.status == velto::files::ReadStatus::ok ? read.contents.substr(0, 800) : "";
  record.reason = firstLine(velto::utf8::lenient(text));
  return record;
}

void settle() {
  auto record = place("hermes-fatal.txt");
  auto last = place("hermes-fatal-last.txt");
  if (!record || !last) return;
  // With no record there is nothing to settle, and the last one stays.
  struct stat info{};
  // lstat is used, so a link in the record's place counts as a record without being followed.
  if (::lstat(record->c_str(), &info) != 0) return;
  ::unlink(last->c_str());
  // If the move fails the record is removed, so it is not offered again.
  if (std::rename(record->c_str(), last->c_str()) != 0) ::unlink(record->c_str());
}

}  // namespace HermesFatal

namespace FatalMatch {

std::optional<size_t> crash(int64_t writtenMs, const std::vector<int64_t>& crashMs) {
  constexpr int64_t kBeforeCrash = 30000, kAfterCrash = 2000;
  std::optional<size_t> best;
  int64_t bestDistance = 0;
  for (size_t i = 0; i < crashMs.size(); ++i) {
    int64_t d = crashMs[i] - writtenMs;
    // d is how far the crash comes after the record. A crash 1000 ms earlier gives -1000, which is
    // inside the window; 3000 ms earlier is skipped.
    if (d < -kAfterCrash || d > kBeforeCrash) continue;
    int64_t distance = d < 0 ? -d : d;
    // The strict comparison keeps the earlier position when two crashes are equally near.
    if (!best || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace FatalMatch
