/*
 * Issues test certificates with OpenSSL: each call makes a fresh P-256 key and an X.509 v3
 * certificate from a CertificateRequest. The certificate is either self-signed or signed by a
 * given TestIdentity, whose DER certificate and PEM key are parsed back in. The call answers the
 * certificate as DER and PEM together with its key as PEM, so one identity can sign the next. An
 * authority gets CA and certificate-signing extensions; any other certificate gets
 * server-authentication ones.
 */
#include "platform/security/trust_testing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace security::testing {
namespace {

// Writes the object into a memory BIO and copies its bytes out before the BIO is freed.
std::string pemOf(int (*write)(BIO*, void*), void* object) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio, object);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  // The extension is built from OpenSSL's config text; when that fails, the certificate goes
  // without it. X509_add_ext stores a copy, so the built one is freed here.
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str())) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

}  // namespace

TestIdentity makeCertificate(const CertificateRequest& request, const TestIdentity* issuer) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // Version value 2 means X.509 v3, which the extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), request.serial);
  // Validity is offset in seconds from the current time; negative values put it in the past.
  X509_gmtime_adj(X509_getm_notBefore(cert), request.validFromSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert), request.validUntilSeconds);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  if (!request.commonName.empty())
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(request.commonName.c_str()),
                               -1, -1, 0);
  for (const auto& org : request.organizations)
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(org.c_str()), -1, -1, 0);

  X509* issuerCert = nullptr;
  EVP_PKEY* issuerKey = nullptr;
  if (issuer) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(issuer->certificateDER.data());
    issuerCert = d2i_X509(nullptr, &bytes, static_cast<long>(issuer->certificateDER.size()));
    BIO* bio = BIO_new_mem_buf(issuer->keyPEM.data(), static_cast<int>(issuer->keyPEM.size()));
    issuerKey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // The issuer name is the signer's subject, so the chain links by name.
    X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
  } else {
    X509_set_issuer_name(cert, name);
  }
  // Giving the context the signer lets the authority key identifier be taken from the signer's
  // subject key identifier.
  X509* signer = issuerCert ? issuerCert : cert;
  addExtension(cert, signer, NID_subject_key_identifier, "hash");
  if (request.authority) {
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert, signer, NID_basic_constraints, "CA:FALSE");
    // serverAuth lets the leaf pass the TLS-server purpose check that trust evaluation sets.
    addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
  }
  if (issuerCert) addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  std::string names;
  for (const auto& n : request.alternativeNames) names += (names.empty() ? "" : ",") + n;
  if (!names.empty()) addExtension(cert, signer, NID_subject_alt_name, names);
  // Signed with the issuer's key when there is one; otherwise with its own key, which makes the
  // certificate self-signed.
  X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());

  TestIdentity identity;
  unsigned char* der = nullptr;
  int length = i2d_X509(cert, &der);
  // A failed encoding leaves certificateDER empty.
  if (length > 0) identity.certificateDER.assign(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  identity.certificatePEM = pemOf([](BIO* b, void* o) { return PEM_write_bio_X509(b, static_cast<X509*>(o)); }, cert);
  // The key is written unencrypted, so a later call can read it back without a password.
  identity.keyPEM = pemOf(
      [](BIO* b, void* o) {
        return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(o), nullptr, nullptr, 0, nullptr, nullptr);
      },
      key);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (issuerCert) X509_free(issuerCert);
  if (issuerKey) EVP_PKEY_free(issuerKey);
  return identity;
}

}  // namespace security::testing
