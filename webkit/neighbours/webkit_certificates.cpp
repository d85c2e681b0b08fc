/*
 * Keeps one WebKitCertificatePolicy per store in `policies_`, filling a profile store's HSTS
 * records from its file the first time `policy()` meets that store. A header that changes a policy
 * triggers `save()`, which takes a snapshot on the calling thread and writes it on one serial
 * queue. A store whose file exists but can't be read goes into `unreadable_` and is never written,
 * so that file stays as it is. `forget()` drops both entries, so the next lookup reads the file
 * again.
 */
#include "webkit/neighbours/webkit_certificates.h"

#include <cstdlib>

#include "base/crypto.h"
#include "base/files.h"
#include "base/log.h"
#include "host/velto_host.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "webkit/neighbours/webkit_certificates_testing.h"

namespace {

// Wall-clock seconds with a millisecond fraction, the time unit handed to every policy call; 1500
// ms gives 1.5.
double now() { return static_cast<double>(foundation::Clock::wallMillis()) / 1000.0; }

// Built on first call and shared by all stores, so writes to one file run in the order they were
// queued and the last snapshot wins.
const dispatch::Queue& saveQueue() {
  static dispatch::Queue queue = dispatch::Queue::serial("velto.webkit.transport-security");
  return queue;
}

// Only a ProfileStore has a file; callers treat none as nothing to read or write.
std::optional<std::string> fileOf(const WebKitStores::StoreID& store) {
  const auto* profile = std::get_if<WebKitStores::ProfileStore>(&store);
  if (!profile) return std::nullopt;  // private sessions keep nothing
  return WebKitCertificates::folder() + "/" + WebKitCertificates::fileName(profile->name);
}

}  // namespace

// The test override comes first, then the host's data directory, then $HOME/.local/share/velto;
// with HOME unset the path starts at "/.local".
std::string WebKitCertificates::folder() {
  if (const std::string& chosen = webkit_certificates::testing::folder(); !chosen.empty()) return chosen;
  std::string data = VeltoHost::dataDirectory();
  if (data.empty()) {
    const char* home = std::getenv("HOME");
    data = std::string(home ? home : "") + "/.local/share/velto";
  }
  return data + "/WebKit Transport Security";
}


// Each byte becomes two lowercase hex digits, high nibble first, so any name, even one with
// slashes, gives a flat file name: "ab" gives "p6162.json" and "" gives "p.json".
std::string WebKitCertificates::fileName(const std::string& profile) {
  static const char* digits = "0123456789abcdef";
  std::string name = "p";
  for (unsigned char c : profile) {
    name += digits[c >> 4];
    name += digits[c & 0x0F];
  }
  return name + ".json";
}

// The 32 digest bytes become uppercase hex pairs joined by colons, 95 characters in all.
std::string WebKitCertificates::fingerprint(const std::string& der) {
  velto::crypto::Bytes digest = velto::crypto::sha256(velto::crypto::view(der));
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < digest.size(); ++i) {
    if (i) out += ':';
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 0x0F];
  }
  return out;
}

// Only a store met for the first time is read; later calls return the cached entry, whose
// reference stays valid because std::map nodes don't move.
WebKitCertificatePolicy& WebKitCertificates::policy(const WebKitStores::StoreID& store) {
  auto it = policies_.find(store);
  if (it != policies_.end()) return it->second;
  // Inserted before the read, so a missing or failed file still leaves a default policy cached.
  WebKitCertificatePolicy& made = policies_[store];
  if (auto file = fileOf(store)) {
    velto::files::ReadResult read = velto::files::readBounded(*file, 16 * 1024 * 1024, false);
    // A missing file is a fresh store; an ok read that doesn't parse leaves the records empty
    // without marking the store.
    if (read.status == velto::files::ReadStatus::ok) {
      if (auto records = WebKitCertificatePolicy::SavedList::read(read.contents)) made.transportSecurity = *records;
    } else if (read.status != velto::files::ReadStatus::missing) {
      velto::log::line("[webkit] ", std::string("couldn't read the HSTS list: ") + velto::files::statusName(read.status));
      made.awaitingSavedList = true;
      unreadable_.insert(store);
    }
  }
  return made;
}

void WebKitCertificates::save(const WebKitStores::StoreID& store) {
  auto file = fileOf(store);
  if (!file || unreadable_.count(store)) return;
  WebKitCertificatePolicy::Records records = policy(store).savedTransportSecurity(now());
  std::optional<WebKitCertificatePolicy::Records> toWrite;
  // An empty snapshot is passed as none rather than as an empty list.
  if (!records.empty()) toWrite = std::move(records);
  // The lambda holds its own copies, so the policy can change while the write runs; a failure is
  // only logged.
  saveQueue().async([toWrite, file] {
    if (auto error = WebKitCertificatePolicy::SavedList::write(toWrite, *file)) velto::log::line("[webkit] ", *error);
  });
}

void WebKitCertificates::noteHeader(const std::string& profile, const std::string& header, const std::string& host,
                                    const std::optional<std::string>& fingerprint) {
  WebKitStores::StoreID store = stores_.storeKey(profile);
  // Writes only when the policy reports that the header changed something.
  if (policy(store).noteHeader(header, host, fingerprint, now())) save(store);
}

bool WebKitCertificates::requiresSecureTransport(const std::string& host, const WebKitStores::StoreID& store) {
  return policy(store).requiresHTTPS(host, now());
}

void WebKitCertificates::allow(const WebKitStores::StoreID& store, const std::string& host,
                               const std::string& fingerprint, const std::vector<std::string>& errors) {
  if (requiresSecureTransport(host, store)) return;
  policy(store).grant(host, fingerprint, errors, now());
}

void WebKitCertificates::forgetTransportSecurity(const std::string& profile, std::optional<double> since,
                                                 std::function<void(std::optional<std::string>)> done) {
  WebKitStores::StoreID store = stores_.storeKey(profile);
  auto file = fileOf(store);
  if (!since) {
    // With no `since`, a fresh default policy replaces the entry, so the file is not read first.
    policies_[store] = WebKitCertificatePolicy();
  } else {
    policy(store).forget(*since);
  }
  // With no file there is nothing on disk; `done` still comes later on the main queue, never
  // inside this call.
  if (!file) {
    dispatch::Queue::main().async([done] { done(std::nullopt); });
    return;
  }
  // The records in memory are already forgotten, but the unreadable file is left and the error
  // reported.
  if (unreadable_.count(store)) {
    dispatch::Queue::main().async([done] { done(std::string("couldn't read the HSTS list")); });
    return;
  }
  WebKitCertificatePolicy::Records records = policy(store).savedTransportSecurity(now());
  std::optional<WebKitCertificatePolicy::Records> toWrite;
  if (!records.empty()) toWrite = std::move(records);
  saveQueue().async([toWrite, file, done] {
    std::optional<std::string> error = WebKitCertificatePolicy::SavedList::write(toWrite, *file);
    dispatch::Queue::main().async([done, error] { done(error); });
  });
}

// Clearing `unreadable_` too gives a store that once failed another read on its next lookup.
void WebKitCertificates::forget(const WebKitStores::StoreID& store) {
  policies_.erase(store);
  unreadable_.erase(store);
}
