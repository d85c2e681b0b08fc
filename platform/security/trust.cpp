/*
 * Evaluates a server's certificate chain with OpenSSL against the default certificate store,
 * collecting every failed check under a name instead of stopping at the first, and reads a
 * certificate's names, dates and serial. parse() turns DER into an owned X509 and refuses trailing
 * bytes. SecTrustEvaluate() verifies the leaf, with the other certificates as untrusted
 * intermediates, for a TLS server and the requested host or address. Meanwhile collect() maps each
 * OpenSSL error through checkOf() into the result's set. Free lets unique_ptr release each OpenSSL
 * object with its own function.
 */
#include "platform/security/trust.h"

#include <arpa/inet.h>

#include <ctime>
#include <memory>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace security {
namespace {

struct Free {
  void operator()(X509* x) const { X509_free(x); }
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
  void operator()(STACK_OF(X509)* s) const { sk_X509_pop_free(s, X509_free); }
};

std::unique_ptr<X509, Free> parse(const std::string& der) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 advances bytes past what it decoded, so comparing it with the input's end finds
  // leftovers; a valid certificate plus one extra byte stops one byte short.
  X509* cert = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
  // Trailing bytes after the certificate make it another certificate than the one shown.
  if (cert && bytes != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    X509_free(cert);
    cert = nullptr;
  }
  return std::unique_ptr<X509, Free>(cert);
}

// The check an OpenSSL verification error fails.
const char* checkOf(int error) {
  // Several OpenSSL errors fold into one name, and any error not listed counts as "Other".
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return "TemporalValidity";
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
      return "NotYetValid";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      return "AnchorTrusted";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "MissingIntermediate";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "SSLHostname";
    case X509_V_ERR_CERT_REVOKED:
      return "Revocation";
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return "WeakSignature";
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
      return "WeakKeySize";
    case X509_V_ERR_PERMITTED_VIOLATION:
    case X509_V_ERR_EXCLUDED_VIOLATION:
    case X509_V_ERR_SUBTREE_MINMAX:
    case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
      return "NameConstraints";
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_INVALID_CA:
      return "KeyUsage";
    default:
      return "Other";
  }
}

int collect(int ok, X509_STORE_CTX* context) {
  if (!ok) {
    // The app data is the result's failed-check set, attached by SecTrustEvaluate before
    // verification; without it nothing is recorded.
    auto* failed = static_cast<std::set<std::string>*>(X509_STORE_CTX_get_app_data(context));
    if (failed) failed->insert(checkOf(X509_STORE_CTX_get_error(context)));
  }
  return 1;  // go on: every failed check is wanted, not only the first
}

std::optional<double> timeOf(const ASN1_TIME* time) {
  if (!time) return std::nullopt;
  struct tm parts {};
  // ASN1_TIME_to_tm fills a UTC calendar time and timegm reads it as UTC, so the seconds don't
  // depend on the local time zone.
  if (ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
  return static_cast<double>(timegm(&parts));
}

SecCertificateValues::Name nameOf(const X509_NAME* name) {
  SecCertificateValues::Name out;
  if (!name) return out;
  // Entries keep the certificate's order, and a field given twice, such as two O entries, yields
  // two values; fields other than CN, O, OU and C are dropped.
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    unsigned char* text = nullptr;
    int length = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(entry));
    // An entry that can't be converted to UTF-8 is skipped.
    if (length < 0) continue;
    std::string value(reinterpret_cast<char*>(text), static_cast<size_t>(length));
    OPENSSL_free(text);
    switch (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry))) {
      case NID_commonName: out.commonNames.push_back(value); break;
      case NID_organizationName: out.organizations.push_back(value); break;
      case NID_organizationalUnitName: out.organizationalUnits.push_back(value); break;
      case NID_countryName: out.countries.push_back(value); break;
      default: break;
    }
  }
  return out;
}

}  // namespace

SecTrustResult SecTrustEvaluate(const SecTrust& trust, std::optional<double> now) {
  SecTrustResult result;
  // An empty chain or an unreadable leaf answers only "Unparsed", untrusted, before any store is
  // read.
  if (trust.chainDER.empty()) {
    result.failedChecks.insert("Unparsed");
    return result;
  }
  auto leaf = parse(trust.chainDER.front());
  if (!leaf) {
    result.failedChecks.insert("Unparsed");
    return result;
  }
  std::unique_ptr<STACK_OF(X509), Free> untrusted(sk_X509_new_null());
  for (size_t i = 1; i < trust.chainDER.size(); ++i)
    if (auto more = parse(trust.chainDER[i])) sk_X509_push(untrusted.get(), more.release());
  std::unique_ptr<X509_STORE, Free> store(X509_STORE_new());
  // The default locations can be redirected by SSL_CERT_FILE and SSL_CERT_DIR.
  X509_STORE_set_default_paths(store.get());
  std::unique_ptr<X509_STORE_CTX, Free> context(X509_STORE_CTX_new());
  if (!store || !context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
    ERR_clear_error();
    result.failedChecks.insert("Other");
    return result;
  }
  X509_VERIFY_PARAM* params = X509_STORE_CTX_get0_param(context.get());
  // The leaf must allow server authentication; a wrong purpose or an unfit CA lands under
  // "KeyUsage".
  X509_VERIFY_PARAM_set_purpose(params, X509_PURPOSE_SSL_SERVER);
  if (now) X509_VERIFY_PARAM_set_time(params, static_cast<time_t>(*now));
  std::string host = trust.host;
  // Brackets around an IPv6 literal are removed, so "[::1]" becomes "::1" and inet_pton can
  // recognise it.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned char address[16];
  // A literal of either family is matched against the certificate's IP addresses, anything else as
  // a DNS name; an empty host sets no host check at all.
  bool literal = inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
  if (!host.empty()) {
    if (literal) X509_VERIFY_PARAM_set1_ip_asc(params, host.c_str());
    else X509_VERIFY_PARAM_set1_host(params, host.c_str(), host.size());
  }
  X509_STORE_CTX_set_app_data(context.get(), &result.failedChecks);
  X509_STORE_CTX_set_verify_cb(context.get(), collect);
  // Because collect always answers 1, X509_verify_cert can succeed even though checks failed, so
  // trust also needs the set to be empty.
  int verified = X509_verify_cert(context.get());
  ERR_clear_error();
  result.trusted = verified == 1 && result.failedChecks.empty();
  // A failure that recorded no check still gets a reason.
  if (!result.trusted && result.failedChecks.empty()) result.failedChecks.insert("Other");
  return result;
}

std::optional<SecCertificateValues> SecCertificateCopyValues(const std::string& der) {
  auto cert = parse(der);
  if (!cert) return std::nullopt;
  SecCertificateValues values;
  values.subject = nameOf(X509_get_subject_name(cert.get()));
  values.issuer = nameOf(X509_get_issuer_name(cert.get()));
  values.notBefore = timeOf(X509_get0_notBefore(cert.get()));
  values.notAfter = timeOf(X509_get0_notAfter(cert.get()));
  // The serial's content bytes are copied as stored, big-endian: 0x1234 gives 0x12, 0x34.
  if (const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get())) {
    const unsigned char* bytes = ASN1_STRING_get0_data(serial);
    values.serialNumber.assign(bytes, bytes + ASN1_STRING_length(serial));
  }
  return values;
}

}  // namespace security
