// The fetch policy over arbitrary text: the first line is a URL, the next ones allowed-host entries
// and, after a line "--", resolved addresses. A URL it lets through names an allowed host that is
// no blocked name or address; the addresses it vets are literals, none of them blocked, each once.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/strings.h"
#include "fuzz/fuzz_check.h"
#include "plugins/fetch/plugin_fetch_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plugins;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines = velto::strings::split(text, "\n");
  auto url = velto::url::parse(lines[0]);
  if (!url) return 0;
  std::vector<std::string> allowed, resolved;
  bool addresses = false;
  for (size_t i = 1; i < lines.size(); i++) {
    if (lines[i] == "--") addresses = true;
    else (addresses ? resolved : allowed).push_back(lines[i]);
  }
  bool loopback = !allowed.empty() && allowed[0] == "127.0.0.1";
  if (!PluginFetchPolicy::check(*url, allowed, loopback)) {
    std::string h = PluginFetchPolicy::normalizedHost(url->host);
    FUZZ_CHECK(PluginFetchPolicy::hostAllowed(h, allowed));
    FUZZ_CHECK(!PluginFetchPolicy::isBlockedName(h));
    FUZZ_CHECK(!PluginFetchPolicy::isBlockedAddress(h, loopback));
    FUZZ_CHECK(!url->user && !url->password);
  }
  auto vetted = PluginFetchPolicy::vettedAddresses(*url, resolved, loopback);
  if (auto* list = std::get_if<std::vector<std::string>>(&vetted)) {
    FUZZ_CHECK(!list->empty());
    std::set<std::string> seen;
    for (const std::string& a : *list) {
      FUZZ_CHECK(PluginFetchPolicy::ipv4Bytes(a) || PluginFetchPolicy::ipv6Bytes(a));
      FUZZ_CHECK(!PluginFetchPolicy::isBlockedAddress(a, loopback));
      FUZZ_CHECK(seen.insert(a).second);
    }
  }
  return 0;
}
