// "Strict-Transport-Security" header values from any server: a parsed max-age stays within its
// cap; noting a header on a fresh policy changes it exactly when the header is valid with a
// positive max-age, and then the host (and its subdomains when the header says so) must be
// upgraded; an invalid header changes nothing; "max-age=0" afterwards forgets the host.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "webkit/webkit_certificate_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr double kNow = 1'800'000'000;
  std::string header(reinterpret_cast<const char*>(data), size);
  auto parsed = WebKitCertificatePolicy::parse(header);
  if (parsed) FUZZ_CHECK(parsed->maxAge >= 0 && parsed->maxAge <= WebKitCertificatePolicy::kMaxAge);
  bool upgrades = parsed && parsed->maxAge > 0;

  WebKitCertificatePolicy policy;
  FUZZ_CHECK(policy.noteHeader(header, "Host.Test.", std::nullopt, kNow) == upgrades);
  FUZZ_CHECK(policy.transportSecurity.size() == (upgrades ? 1u : 0u));
  FUZZ_CHECK(policy.requiresHTTPS("host.test", kNow) == upgrades);
  FUZZ_CHECK(policy.requiresHTTPS("a.host.test", kNow) == (upgrades && parsed->subdomains));
  FUZZ_CHECK(!policy.requiresHTTPS("other.test", kNow));
  if (upgrades) FUZZ_CHECK(!policy.requiresHTTPS("host.test", kNow + parsed->maxAge));

  policy.noteHeader("max-age=0", "host.test", std::nullopt, kNow);
  FUZZ_CHECK(policy.transportSecurity.empty() && !policy.requiresHTTPS("host.test", kNow));
  return 0;
}
