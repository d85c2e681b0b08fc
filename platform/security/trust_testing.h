// Certificates tests make: a private authority and server certificates it signs, or self-signed
// ones, for given names and validity. Test-only.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace security::testing {

// A certificate with its private key (kept as PEM, so a TLS server can take it).
struct TestIdentity {
  std::string certificateDER;
  std::string certificatePEM;
  std::string keyPEM;
};

struct CertificateRequest {
  std::string commonName = "127.0.0.1";
  std::vector<std::string> organizations;
  // Subject alternative names in OpenSSL's form: "IP:127.0.0.1", "DNS:site.test".
  std::vector<std::string> alternativeNames = {"IP:127.0.0.1"};
  long validFromSeconds = -3600;    // from now
  long validUntilSeconds = 86400;   // from now
  bool authority = false;           // a CA certificate
  long serial = 1;
};

// Self-signed when `issuer` is null.
TestIdentity makeCertificate(const CertificateRequest& request, const TestIdentity* issuer = nullptr);

}  // namespace security::testing
