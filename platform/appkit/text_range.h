// A range of text: a start and a length, in the units of the text it applies to (UTF-16 units in
// attributed strings and text storages), with NSNotFound for "nowhere".
#pragma once

#include <algorithm>
#include <climits>
#include <string>

#include "platform/runtime/type_encoding.h"

namespace appkit {

struct NSRange {
  unsigned long location = 0;
  unsigned long length = 0;
  bool operator==(const NSRange&) const = default;
  unsigned long end() const { return location + length; }
  bool contains(unsigned long index) const { return index >= location && index < end(); }
};
inline constexpr unsigned long NSNotFound = LONG_MAX;

// The overlap of two ranges; empty (at the later start) when they don't meet.
inline NSRange NSIntersectionRange(NSRange a, NSRange b) {
  unsigned long start = std::max(a.location, b.location), stop = std::min(a.end(), b.end());
  return stop > start ? NSRange{start, stop - start} : NSRange{start, 0};
}

}  // namespace appkit

template <>
struct runtime::TypeEncoding<appkit::NSRange> {
  static std::string code() { return "{_NSRange=QQ}"; }
  static constexpr size_t size = 16;
};
