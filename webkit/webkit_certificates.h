// The owner of every WebKit data store's certificate policy (the hub's `certificates`): a server's
// trust evaluated off the main thread into error names, the primary error of a list, the leaf's
// fingerprint and description, the user's exceptions, which hosts must be reached over HTTPS (the
// HTTPS-only top-level domains and the store's HSTS records), and the HSTS list of each profile's
// store saved in "<engine data>/WebKit Transport Security/p<hex of the profile name>.json", written
// at most once per 2 seconds on "velto.webkit.transport-security". Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/security/trust.h"
#include "webkit/webkit_certificate_policy.h"
#include "webkit/webkit_stores.h"

class WebKitCertificates {
 public:
  explicit WebKitCertificates(WebKitStores& stores) : stores_(stores) {}
  // Writes the saves still scheduled, into folders that still exist.
  ~WebKitCertificates();
  WebKitCertificates(const WebKitCertificates&) = delete;
  WebKitCertificates& operator=(const WebKitCertificates&) = delete;

  // ---- trust and certificates
  // The error names of a failed evaluation, in display order ("invalid" when no check explains it).
  static std::vector<std::string> errorNames(const security::SecTrustResult& result);
  // Evaluates on the serial queue "velto.webkit.trust"; `done` on the main queue with the error
  // names (empty for a trusted chain).
  static void evaluate(const security::SecTrust& trust, std::function<void(std::vector<std::string>)> done);
  // The name that headlines the error page ("invalid" for an empty list).
  static std::string primaryError(const std::vector<std::string>& errors);
  // SHA-256 of the leaf certificate's DER bytes as "AB:CD:..." (none without a chain).
  static std::string fingerprint(const std::string& der);
  static std::optional<std::string> fingerprint(const security::SecTrust& trust);
  // OpenSSL knows no extended-validation policies: never.
  static bool extendedValidation(const security::SecTrust&) { return false; }
  // The UI's description of the leaf: subject, issuer, validity (ms since 1970, 0 when absent),
  // chain length, "sha256" and "serialNumber"; none without a readable leaf.
  static std::optional<velto::Value::Object> certificate(const security::SecTrust& trust);
  // "invalid" and "revoked" are never excepted.
  static bool fatal(const std::vector<std::string>& errors);

  // ---- stores
  // The folder of the saved lists (tests point it elsewhere: webkit_certificates_testing.h).
  static std::string folder();
  static std::string fileName(const std::string& profile);
  WebKitStores::StoreID store(const std::string& profile) { return stores_.storeKey(profile); }
  WebKitCertificatePolicy& policy(const WebKitStores::StoreID& store);
  // True when the host must be reached over HTTPS.
  bool requiresSecureTransport(const std::string& host, const WebKitStores::StoreID& store);
  static bool inHTTPSOnlyDomain(const std::string& host);
  // Records the user's exception, unless the host must use secure transport or an error is fatal.
  void allow(const WebKitStores::StoreID& store, const std::string& host, const std::string& fingerprint,
             const std::vector<std::string>& errors);
  // The errors the user let through for the host and certificate: none without an answer,
  // ["invalid"] for an empty one.
  std::vector<std::string> bypassedErrors(const std::string& host, const std::optional<std::string>& fingerprint,
                                          const WebKitStores::StoreID& store);
  // Records a Strict-Transport-Security header and schedules the save when it changed a record.
  void noteHeader(const WebKitStores::StoreID& store, const std::string& header, const std::string& host,
                  const std::optional<std::string>& fingerprint);
  // Saves the store's records 2 seconds from now, once however often it is asked meanwhile.
  void scheduleSave(const WebKitStores::StoreID& store);
  // Forgets exceptions and HSTS records (all when `since` is none); `done` on the main queue with
  // an error text or none.
  void forgetTransportSecurity(const std::string& profile, std::optional<double> since,
                               std::function<void(std::optional<std::string>)> done);
  void forget(const WebKitStores::StoreID& store);

 private:
  void saveNow(const WebKitStores::StoreID& store, bool inBackground);
  std::optional<std::string> readAgainIfUnreadable(const WebKitStores::StoreID& store, double clearingSince);
  WebKitStores& stores_;
  std::map<WebKitStores::StoreID, WebKitCertificatePolicy> policies_;
  std::set<WebKitStores::StoreID> unreadable_;
  // The generation of each store's scheduled save (a cancelled one finds another).
  std::map<WebKitStores::StoreID, uint64_t> pendingSaves_;
  uint64_t saves_ = 0;
  // Cleared when the certificates go, so a save scheduled earlier does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
