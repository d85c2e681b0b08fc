// A server's trust: the certificate chain it showed (leaf first, DER bytes) and the host it was
// asked for, evaluated with OpenSSL's X509 verification against the system's certificate store
// (X509_STORE_set_default_paths: SSL_CERT_FILE and SSL_CERT_DIR name another one). An evaluation
// names every check that failed, so the caller can tell a wrong host from an expired certificate
// and an unknown issuer all at once. Also the values of a certificate the UI describes. Plain
// values; evaluation reads the store from disk, so callers keep it off the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace security {

struct SecTrust {
  std::vector<std::string> chainDER;  // leaf first
  std::string host;                   // a name or an IP address literal (brackets allowed)
};

struct SecTrustResult {
  bool trusted = false;
  // The failed checks, by name: "TemporalValidity", "NotYetValid", "AnchorTrusted",
  // "MissingIntermediate", "SSLHostname", "Revocation", "WeakSignature", "WeakKeySize",
  // "NameConstraints", "KeyUsage", "Unparsed" (a certificate that couldn't be read), "Other".
  std::set<std::string> failedChecks;
};

// The name fields and validity of one certificate.
struct SecCertificateValues {
  struct Name {
    std::vector<std::string> commonNames, organizations, organizationalUnits, countries;
  };
  Name subject, issuer;
  // Seconds since 1970; none when the certificate doesn't say.
  std::optional<double> notBefore, notAfter;
  std::vector<uint8_t> serialNumber;  // big-endian bytes; empty when there is none
};

// Evaluates the chain at `now` (seconds since 1970; none: the clock's time).
SecTrustResult SecTrustEvaluate(const SecTrust& trust, std::optional<double> now = std::nullopt);
// None for bytes that aren't a DER certificate.
std::optional<SecCertificateValues> SecCertificateCopyValues(const std::string& der);

}  // namespace security
