// A sorted list of host names held as one blob of lines, searched in place by bisection, and the
// parent-domain walk that host tests use ("a.b.test", "b.test", "test").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct WebKitHostList {
  std::string bytes;            // lower-case hosts, one per line, byte-wise ascending, no final line feed
  std::vector<int32_t> starts;  // offset of each entry

  // A blob of 2 GiB or more can't be addressed by the offsets and gives an empty list.
  explicit WebKitHostList(std::string data);
  size_t count() const { return starts.size(); }
  // −1, 0 or 1: the entry against the key, byte by byte, a shorter one first.
  int compare(size_t entry, std::string_view key) const;
  bool contains(std::string_view key) const;

  // Calls `each` with the host and then each text after a "." of the previous one, until one
  // holds no "."; stops early when `each` answers true, and answers whether it did.
  template <typename Each>
  static bool walk(std::string_view host, Each&& each) {
    while (true) {
      if (each(host)) return true;
      size_t dot = host.find('.');
      if (dot == std::string_view::npos) return false;
      host.remove_prefix(dot + 1);
    }
  }
};
