/*
 * Checks trust evaluation against a private authority that serves as the whole system store. Each
 * faulty server certificate must name exactly its failed checks, unreadable input must name only
 * "Unparsed", and a certificate's values must come back as issued. The fixture issues the
 * authority and writes its PEM to a per-process file. It points SSL_CERT_FILE at that file and
 * SSL_CERT_DIR at a folder that doesn't exist, so no other anchors load; TearDown unsets both and
 * removes the file.
 */
#include "platform/security/trust.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/security/trust_testing.h"

namespace {

using security::SecTrust;
using security::SecTrustEvaluate;
using security::testing::CertificateRequest;
using security::testing::makeCertificate;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A private authority as the whole system store (SSL_CERT_FILE), so a certificate it signed
// verifies and everything else meets an unknown issuer.
class TrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CertificateRequest ca;
    ca.commonName = "Velto Test Authority";
    ca.alternativeNames = {};
    ca.authority = true;
    authority_ = makeCertificate(ca);
    file_ = std::filesystem::temp_directory_path() / ("velto-trust-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(file_) << authority_.certificatePEM;
    ::setenv("SSL_CERT_FILE", file_.c_str(), 1);
    ::setenv("SSL_CERT_DIR", "/nonexistent", 1);
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    std::filesystem::remove(file_);
  }
  security::testing::TestIdentity authority_;
  std::filesystem::path file_;
};

TEST_F(TrustTest, EachFaultOfAServerCertificateNamesItsOwnFailedChecks) {
  CertificateRequest good;
  CertificateRequest expired;
  // Offsets are seconds from now: expired ran from three days ago to one day ago, future runs from
  // one day ahead to three.
  expired.validFromSeconds = -3 * 86400;
  expired.validUntilSeconds = -86400;
  CertificateRequest future;
  future.validFromSeconds = 86400;
  future.validUntilSeconds = 3 * 86400;
  CertificateRequest elsewhere;
  elsewhere.commonName = "other.test";
  elsewhere.alternativeNames = {"DNS:other.test"};
  struct Case {
    const char* what;
    CertificateRequest request;
    bool signedByAuthority;
    std::string host;
    std::set<std::string> failed;
  } cases[] = {
      {"good", good, true, "127.0.0.1", {}},
      {"self-signed", good, false, "127.0.0.1", {"AnchorTrusted"}},
      {"expired", expired, true, "127.0.0.1", {"TemporalValidity"}},
      {"not yet valid", future, true, "127.0.0.1", {"NotYetValid"}},
      {"wrong host", elsewhere, true, "127.0.0.1", {"SSLHostname"}},
      {"named host", elsewhere, true, "other.test", {}},
      {"expired and self-signed", expired, false, "127.0.0.1", {"AnchorTrusted", "TemporalValidity"}},
  };
  // The last case shows that both faults come back together, because verification goes on past the
  // first failure.
  for (const Case& c : cases) {
    auto leaf = makeCertificate(c.request, c.signedByAuthority ? &authority_ : nullptr);
    // Each chain is the leaf alone; a signed leaf verifies because the authority is the store's
    // only anchor.
    auto result = SecTrustEvaluate(SecTrust{{leaf.certificateDER}, c.host});
    EXPECT_EQ(result.trusted, c.failed.empty()) << c.what;
    EXPECT_EQ(result.failedChecks, c.failed) << c.what;
  }
}

TEST_F(TrustTest, AnUnreadableChainIsNeverTrusted) {
  auto leaf = makeCertificate({}, &authority_);
  // An empty chain, bytes that aren't DER, and a valid certificate followed by one extra byte all
  // stop before verification.
  for (const SecTrust& trust : {SecTrust{{}, "127.0.0.1"}, SecTrust{{"not a certificate"}, "127.0.0.1"},
                                SecTrust{{leaf.certificateDER + "x"}, "127.0.0.1"}}) {
    auto result = SecTrustEvaluate(trust);
    EXPECT_FALSE(result.trusted);
    EXPECT_THAT(result.failedChecks, ElementsAre("Unparsed"));
  }
}

TEST_F(TrustTest, ACertificatesValuesAreItsNamesDatesAndSerial) {
  CertificateRequest request;
  // An empty common name adds no CN entry, so the subject lists none.
  request.commonName = "";
  request.organizations = {"Test Org", "Second"};
  request.serial = 0x1234;
  auto leaf = makeCertificate(request, &authority_);
  auto values = security::SecCertificateCopyValues(leaf.certificateDER);
  ASSERT_TRUE(values);
  EXPECT_THAT(values->subject.commonNames, IsEmpty());
  EXPECT_THAT(values->subject.organizations, ElementsAre("Test Org", "Second"));
  EXPECT_THAT(values->issuer.commonNames, ElementsAre("Velto Test Authority"));
  ASSERT_TRUE(values->notBefore && values->notAfter);
  double now = static_cast<double>(std::time(nullptr));
  // Five seconds allow for the time between issuing and reading the clock; the expected window
  // runs from an hour before issue to a day after.
  EXPECT_NEAR(*values->notBefore, now - 3600, 5);
  EXPECT_NEAR(*values->notAfter, now + 86400, 5);
  EXPECT_THAT(values->serialNumber, ElementsAre(0x12, 0x34));
  EXPECT_FALSE(security::SecCertificateCopyValues("junk"));
}

}  // namespace
