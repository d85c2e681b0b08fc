// Writes cookie files in Safari's binary layout, for tests and fuzz seeds: big-endian file header
// and page table, little-endian pages and records.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace velto_import::testing {

struct BinaryCookie {
  BinaryCookie(std::string domain, std::string name, std::string path = "/", std::string value = "", uint32_t flags = 0,
               std::optional<uint16_t> port = std::nullopt, double expiry = 0, double creation = 0)
      : domain(std::move(domain)), name(std::move(name)), path(std::move(path)), value(std::move(value)), flags(flags),
        port(port), expiry(expiry), creation(creation) {}
  std::string domain, name, path, value;
  uint32_t flags;
  std::optional<uint16_t> port;
  double expiry, creation;  // seconds since 2001-01-01
};

inline void putLE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putBE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

inline std::vector<uint8_t> cookieRecord(const BinaryCookie& c) {
  std::vector<uint8_t> r(56 + (c.port ? 2 : 0));
  putLE32(r, 8, c.flags);
  putLE32(r, 12, c.port ? 1 : 0);
  std::memcpy(r.data() + 40, &c.expiry, 8);
  std::memcpy(r.data() + 48, &c.creation, 8);
  if (c.port) r[56] = static_cast<uint8_t>(*c.port), r[57] = static_cast<uint8_t>(*c.port >> 8);
  int field = 16;
  for (const std::string* s : {&c.domain, &c.name, &c.path, &c.value}) {
    putLE32(r, field, static_cast<uint32_t>(r.size()));
    r.insert(r.end(), s->begin(), s->end());
    r.push_back(0);
    field += 4;
  }
  putLE32(r, 0, static_cast<uint32_t>(r.size()));
  return r;
}

inline std::vector<uint8_t> cookiePage(const std::vector<BinaryCookie>& cookies) {
  std::vector<uint8_t> p(8 + 4 * cookies.size());
  p[2] = 1;
  putLE32(p, 4, static_cast<uint32_t>(cookies.size()));
  for (size_t i = 0; i < cookies.size(); ++i) {
    putLE32(p, 8 + 4 * i, static_cast<uint32_t>(p.size()));
    auto r = cookieRecord(cookies[i]);
    p.insert(p.end(), r.begin(), r.end());
  }
  return p;
}

inline std::vector<uint8_t> cookieFile(const std::vector<std::vector<uint8_t>>& pages) {
  std::vector<uint8_t> f(8 + 4 * pages.size());
  std::memcpy(f.data(), "cook", 4);
  putBE32(f, 4, static_cast<uint32_t>(pages.size()));
  for (size_t i = 0; i < pages.size(); ++i) {
    putBE32(f, 8 + 4 * i, static_cast<uint32_t>(pages[i].size()));
    f.insert(f.end(), pages[i].begin(), pages[i].end());
  }
  return f;
}

}  // namespace velto_import::testing
