// URL text from pages, links and other programs' files: any bytes are read without crashing; a
// URL rebuilt from its parts reads back as the same parts, and its origin reads back as itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/url.h"
#include "fuzz/fuzz_check.h"

namespace {

std::string rebuilt(const velto::url::URL& u) {
  std::string text = u.scheme + ":";
  if (u.hasAuthority) {
    text += "//";
    if (u.user) text += *u.user + (u.password ? ":" + *u.password : "") + "@";
    text += u.host;
    if (u.port) text += ":" + std::to_string(*u.port);
  }
  text += u.path;
  if (u.query) text += "?" + *u.query;
  if (u.fragment) text += "#" + *u.fragment;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto u = velto::url::parse(text);
  if (!u) return 0;
  (void)u->filePath();
  // A user part with "@" or a path that begins "//" without an authority doesn't survive the
  // rebuilding; every other URL does.
  bool plain = !(u->user && u->user->find('@') != std::string::npos) &&
               !(u->password && u->password->find('@') != std::string::npos) &&
               !(!u->hasAuthority && u->path.rfind("//", 0) == 0) &&
               !(u->hasAuthority && !u->path.empty() && u->path[0] != '/');
  if (plain) {
    auto again = velto::url::parse(rebuilt(*u));
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->scheme == u->scheme && again->host == u->host && again->port == u->port);
    FUZZ_CHECK(again->path == u->path && again->query == u->query && again->fragment == u->fragment);
    FUZZ_CHECK(again->user == u->user && again->password == u->password);
  }
  std::string origin = u->origin();
  if (!origin.empty()) {
    auto back = velto::url::parse(origin);
    FUZZ_CHECK(back && back->origin() == origin);
  }
  return 0;
}
