/*
 * Indexes a newline-separated host blob and searches it in place. The constructor records where
 * each line begins, compare orders one line against a key byte by byte, and contains bisects over
 * those offsets, so a lookup never copies a line.
 */
#include "webkit/webkit_host_list.h"

#include <limits>

WebKitHostList::WebKitHostList(std::string data) : bytes(std::move(data)) {
  // At or past the int32 maximum, the offsets can't address the blob. Clearing it leaves starts
  // empty too, so count() is 0 and contains() always answers false.
  if (bytes.empty() || bytes.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    bytes.clear();
    return;
  }
  // Entry 0 starts at offset 0, and each line feed adds the offset just after it: "a\nb" gives
  // starts {0, 2}.
  starts.push_back(0);
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\n') starts.push_back(static_cast<int32_t>(i + 1));
}

int WebKitHostList::compare(size_t entry, std::string_view key) const {
  size_t begin = static_cast<size_t>(starts[entry]);
  // An entry ends one byte before the next entry's start, which drops its line feed. The last
  // entry runs to the blob's end.
  size_t end = entry + 1 < starts.size() ? static_cast<size_t>(starts[entry + 1]) - 1 : bytes.size();
  size_t length = end - begin;
  for (size_t i = 0; i < length && i < key.size(); ++i) {
    auto a = static_cast<unsigned char>(bytes[begin + i]);
    auto b = static_cast<unsigned char>(key[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  if (length == key.size()) return 0;
  return length < key.size() ? -1 : 1;
}

bool WebKitHostList::contains(std::string_view key) const {
  // Bisection is correct only because the entries are byte-wise ascending, the same order compare
  // uses.
  size_t lo = 0, hi = starts.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = compare(mid, key);
    if (c == 0) return true;
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return false;
}
