// URL text from pages, links and other programs' files: any bytes are read without crashing; a
// URL written back from its parts reads back as the same parts, its origins read back as
// themselves, an address without its fragment holds no "#" and is the same document, one without
// its query holds neither "?" nor "#", and one without its credentials reads as the same address
// with no user; a scheme read by a stricter rule is one the looser rules read too, and the
// checked one is parse()'s; the last segment is the text's own end and holds no "/"; a base with
// a scheme resolves an empty reference to itself without its fragment, and no resolved reference
// holds a "#".
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/url.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string_view bare = velto::url::withoutFragment(text);
  FUZZ_CHECK(bare.find('#') == std::string_view::npos && text.compare(0, bare.size(), bare) == 0);
  FUZZ_CHECK(velto::url::equalIgnoringFragment(text, bare));
  std::string_view shown = velto::url::withoutQuery(text);
  FUZZ_CHECK(shown.find_first_of("?#") == std::string_view::npos && text.compare(0, shown.size(), shown) == 0);
  using velto::url::SchemeRule;
  auto checked = velto::url::scheme(text), characters = velto::url::scheme(text, SchemeRule::characters);
  auto loose = velto::url::scheme(text, SchemeRule::loose);
  FUZZ_CHECK(loose.has_value() == (text.find(':') != std::string::npos));
  FUZZ_CHECK(!checked || checked == characters);
  FUZZ_CHECK(!characters || characters == loose);
  FUZZ_CHECK(!loose || loose->size() == text.find(':'));
  // A data URL's content is the text's own end, after a ",".
  if (auto content = velto::url::dataContent(text))
    FUZZ_CHECK(text.starts_with("data:") && content->size() < text.size() &&
               text[text.size() - content->size() - 1] == ',');
  std::string_view last = velto::url::lastSegment(text);
  FUZZ_CHECK(last.find('/') == std::string_view::npos && text.size() >= last.size() &&
             text.compare(text.size() - last.size(), last.size(), last) == 0);
  auto itself = velto::url::resolve(text, "");
  FUZZ_CHECK(itself.has_value() == velto::url::scheme(bare).has_value());
  FUZZ_CHECK(!itself || *itself == bare);
  auto resolved = velto::url::resolve("https://a.test/b/c?q", text);
  FUZZ_CHECK(resolved && resolved->find('#') == std::string::npos);
  auto u = velto::url::parse(text);
  FUZZ_CHECK(u.has_value() <= checked.has_value());
  if (u) FUZZ_CHECK(u->scheme == *checked);
  if (!u) {
    FUZZ_CHECK(velto::url::withoutCredentials(text) == text);
    return 0;
  }
  if (u->user) {
    auto anonymous = velto::url::parse(velto::url::withoutCredentials(text));
    FUZZ_CHECK(anonymous && !anonymous->user && !anonymous->password);
    FUZZ_CHECK(anonymous->host == u->host && anonymous->port == u->port && anonymous->path == u->path);
    FUZZ_CHECK(anonymous->query == u->query && anonymous->fragment == u->fragment);
  }
  FUZZ_CHECK(bare.size() == text.size() - (u->fragment ? u->fragment->size() + 1 : 0));
  (void)u->filePath();
  // A user part with "@" or a path that begins "//" without an authority doesn't survive the
  // writing back; every other URL does.
  bool plain = !(u->user && u->user->find('@') != std::string::npos) &&
               !(u->password && u->password->find('@') != std::string::npos) &&
               !(!u->hasAuthority && u->path.rfind("//", 0) == 0) &&
               !(u->hasAuthority && !u->path.empty() && u->path[0] != '/');
  if (plain) {
    auto again = velto::url::parse(u->text());
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->scheme == u->scheme && again->host == u->host && again->port == u->port);
    FUZZ_CHECK(again->path == u->path && again->query == u->query && again->fragment == u->fragment);
    FUZZ_CHECK(again->user == u->user && again->password == u->password && again->emptyPort == u->emptyPort);
    FUZZ_CHECK(again->text() == u->text());
  }
  std::string origin = u->origin();
  if (!origin.empty()) {
    auto back = velto::url::parse(origin);
    FUZZ_CHECK(back && back->origin() == origin);
  }
  std::string withPort = u->originWithPort();
  FUZZ_CHECK(withPort.empty() == origin.empty());
  if (!withPort.empty()) {
    auto back = velto::url::parse(withPort);
    FUZZ_CHECK(back && back->originWithPort() == withPort && back->origin() == origin);
  }
  return 0;
}
