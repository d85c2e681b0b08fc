// The least of the certificate service that the hub and its data operations need: one
// certificate policy per data store, the HSTS list of a persistent store read from
// "<data>/WebKit Transport Security/p<hex of the profile name>.json" on first use and written
// after each change on the serial queue "velto.webkit.transport-security". Certificate trust
// evaluation, preload lists and interstitials answer nothing yet. Main thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "webkit/webkit_certificate_policy.h"
#include "webkit/webkit_stores.h"

class WebKitCertificates {
 public:
  explicit WebKitCertificates(WebKitStores& stores) : stores_(stores) {}

  // The folder of the saved lists (tests point it elsewhere: webkit_certificates_testing.h).
  static std::string folder();
  static std::string fileName(const std::string& profile);
  // SHA-256 of the leaf certificate's DER bytes as "AB:CD:...".
  static std::string fingerprint(const std::string& der);

  WebKitCertificatePolicy& policy(const WebKitStores::StoreID& store);
  void noteHeader(const std::string& profile, const std::string& header, const std::string& host,
                  const std::optional<std::string>& fingerprint);
  bool requiresSecureTransport(const std::string& host, const WebKitStores::StoreID& store);
  // Records the user's exception unless the host must use secure transport.
  void allow(const WebKitStores::StoreID& store, const std::string& host, const std::string& fingerprint,
             const std::vector<std::string>& errors);
  // Forgets exceptions and HSTS records (all when `since` is none); `done` on the main queue with
  // an error text or none.
  void forgetTransportSecurity(const std::string& profile, std::optional<double> since,
                               std::function<void(std::optional<std::string>)> done);
  void forget(const WebKitStores::StoreID& store);

 private:
  void save(const WebKitStores::StoreID& store);
  WebKitStores& stores_;
  std::map<WebKitStores::StoreID, WebKitCertificatePolicy> policies_;
  std::set<WebKitStores::StoreID> unreadable_;
};
