/*
 * Turns the system's trust evaluation into the error names WebKit uses, describes a chain's leaf
 * certificate, and keeps one WebKitCertificatePolicy per store. A policy is made on first use; for
 * a profile store it is loaded from a JSON file named from the profile name in hex. A file that
 * exists but can't be read marks the store unreadable, which blocks saving until
 * readAgainIfUnreadable merges it. An HSTS change schedules one save per store two seconds later
 * on the main queue, which then writes on a serial background queue. The destructor writes pending
 * saves synchronously.
 */
#include "webkit/webkit_certificates.h"

#include <cstdlib>
#include <filesystem>

#include "base/crypto.h"
#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "host/velto_host.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_certificates_testing.h"

namespace {

using velto::Value;
namespace fs = std::filesystem;

// Converts wall-clock milliseconds to the seconds-since-1970 the policy stores.
double now() { return static_cast<double>(foundation::Clock::wallMillis()) / 1000.0; }

// One serial queue runs every file write in submission order, so writes to a store's file never
// run concurrently.
const dispatch::Queue& saveQueue() {
  static dispatch::Queue queue = dispatch::Queue::serial("velto.webkit.transport-security");
  return queue;
}

// Keeps SecTrustEvaluate off the main thread; being serial, it runs evaluations one at a time.
const dispatch::Queue& trustQueue() {
  static dispatch::Queue queue = dispatch::Queue::serial("velto.webkit.trust");
  return queue;
}

// Callers check folder() separately, because an empty folder still yields a path here.
std::optional<std::string> fileOf(const WebKitStores::StoreID& store) {
  const auto* profile = std::get_if<WebKitStores::ProfileStore>(&store);
  if (!profile) return std::nullopt;  // private sessions keep nothing
  return WebKitCertificates::folder() + "/" + WebKitCertificates::fileName(profile->name);
}

// Which failed checks reveal each error name, in the table's order.
const std::vector<std::pair<std::string, std::set<std::string>>>& errorChecks() {
  // errorNames collects the matching names into a set, so the order it returns comes from
  // displayOrder().
  static const std::vector<std::pair<std::string, std::set<std::string>>> table{
      {"revoked", {"Revocation"}},
      {"authorityInvalid", {"AnchorTrusted", "MissingIntermediate"}},
      {"nameMismatch", {"SSLHostname"}},
      {"weakSignature", {"WeakSignature"}},
      {"dateInvalid", {"TemporalValidity", "NotYetValid"}},
      {"nameConstraint", {"NameConstraints"}},
      {"weakKey", {"WeakKeySize"}},
  };
  return table;
}

// The order in which errorNames lists the names it produced.
const std::vector<std::string>& displayOrder() {
  static const std::vector<std::string> order{"nameMismatch", "dateInvalid",   "authorityInvalid", "revoked",
                                              "invalid",      "weakSignature", "weakKey",          "nameConstraint",
                                              "validityTooLong", "certificateTransparency"};
  return order;
}

// Writes uppercase hex pairs joined by colons; for example, bytes 0x0A, 0xFF give "0A:FF", and no
// bytes give "".
std::string hexBytes(const uint8_t* bytes, size_t size) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (i) out += ':';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

Value principal(const security::SecCertificateValues::Name& name) {
  auto first = [](const std::vector<std::string>& values) { return values.empty() ? std::string() : values.front(); };
  std::string common = first(name.commonNames);
  // Falls back from the first common name to the first organization, then to the first unit, and
  // is empty when all are missing.
  std::string display = !common.empty()               ? common
                        : !name.organizations.empty() ? name.organizations.front()
                                                      : first(name.organizationalUnits);
  Value::Array organizations;
  for (const auto& o : name.organizations) organizations.push_back(o);
  return Value::Object{{"commonName", common},
                       {"displayName", display},
                       {"organizations", organizations},
                       {"country", first(name.countries)}};
}

// Empty records become none, so SavedList::write removes the file rather than writing an empty
// list.
std::optional<WebKitCertificatePolicy::Records> toWrite(WebKitCertificatePolicy::Records records) {
  if (records.empty()) return std::nullopt;
  return records;
}

}  // namespace

// ---- trust and certificates

std::vector<std::string> WebKitCertificates::errorNames(const security::SecTrustResult& result) {
  // A trusted result has no errors.
  if (result.trusted) return {};
  std::set<std::string> produced;
  for (const auto& [name, checks] : errorChecks())
    for (const auto& check : checks)
      if (result.failedChecks.count(check)) produced.insert(name);
  // An untrusted result with no recognised failed check falls back to the generic "invalid".
  if (produced.empty()) return {"invalid"};
  // For example, failed checks SSLHostname and Revocation yield nameMismatch, then revoked.
  std::vector<std::string> names;
  for (const auto& name : displayOrder())
    if (produced.count(name)) names.push_back(name);
  return names;
}

void WebKitCertificates::evaluate(const security::SecTrust& trust, std::function<void(std::vector<std::string>)> done) {
  // Evaluates off the main thread, and done is always called on the main queue.
  trustQueue().async([trust, done] {
    std::vector<std::string> names = errorNames(security::SecTrustEvaluate(trust));
    dispatch::Queue::main().async([done, names] { done(names); });
  });
}

std::string WebKitCertificates::primaryError(const std::vector<std::string>& errors) {
  static const char* priority[] = {"invalid",        "revoked",       "authorityInvalid", "nameMismatch",
                                   "certificateTransparency", "nameConstraint", "weakSignature", "weakKey",
                                   "dateInvalid",    "validityTooLong"};
  // The highest-priority name present wins, wherever it sits in errors; for example,
  // {"dateInvalid", "nameMismatch"} gives "nameMismatch". A list of only unknown names gives its
  // first element.
  for (const char* name : priority)
    for (const auto& error : errors)
      if (error == name) return error;
  return errors.empty() ? "invalid" : errors.front();
}

bool WebKitCertificates::fatal(const std::vector<std::string>& errors) {
  for (const auto& error : errors)
    if (WebKitCertificatePolicy::fatalErrors().count(error)) return true;
  return false;
}

std::string WebKitCertificates::fingerprint(const std::string& der) {
  // SHA-256 of the DER bytes, as 32 colon-joined hex pairs.
  velto::crypto::Bytes digest = velto::crypto::sha256(velto::crypto::view(der));
  return hexBytes(digest.data(), digest.size());
}

std::optional<std::string> WebKitCertificates::fingerprint(const security::SecTrust& trust) {
  if (trust.chainDER.empty()) return std::nullopt;
  // The leaf certificate is the chain's first element.
  return fingerprint(trust.chainDER.front());
}

std::optional<Value::Object> WebKitCertificates::certificate(const security::SecTrust& trust) {
  if (trust.chainDER.empty()) return std::nullopt;
  auto values = security::SecCertificateCopyValues(trust.chainDER.front());
  if (!values) return std::nullopt;
  // A missing validity date becomes 0 milliseconds.
  auto millis = [](const std::optional<double>& seconds) { return seconds ? *seconds * 1000 : 0.0; };
  Value::Object description{{"subject", principal(values->subject)},
                            {"issuer", principal(values->issuer)},
                            {"validFrom", millis(values->notBefore)},
                            {"validUntil", millis(values->notAfter)},
                            {"chainLength", static_cast<int64_t>(trust.chainDER.size())},
                            {"sha256", fingerprint(trust.chainDER.front())}};
  // A serial number is included only when present.
  if (!values->serialNumber.empty())
    description["serialNumber"] = hexBytes(values->serialNumber.data(), values->serialNumber.size());
  return description;
}

// ---- stores

std::string WebKitCertificates::folder() {
  // A folder chosen through the testing hook overrides the data directory.
  if (const std::string& chosen = webkit_certificates::testing::folder(); !chosen.empty()) return chosen;
  std::string data = VeltoHost::dataDirectory();
  if (data.empty()) return "";  // before start-up there is no file
  return data + "/WebKit Transport Security";
}

std::string WebKitCertificates::fileName(const std::string& profile) {
  static const char* digits = "0123456789ABCDEF";
  std::string name = "p";
  // Each byte becomes two uppercase hex digits, so any profile name gives a plain file name; for
  // example, "ab" gives "p6162.json", and "" gives "p.json".
  for (unsigned char c : profile) {
    name += digits[c >> 4];
    name += digits[c & 0x0F];
  }
  return name + ".json";
}

WebKitCertificatePolicy& WebKitCertificates::policy(const WebKitStores::StoreID& store) {
  auto it = policies_.find(store);
  if (it != policies_.end()) return it->second;
  // The policy is inserted before loading, so a failed read still leaves a usable empty one, and
  // the file is read once per store.
  WebKitCertificatePolicy& made = policies_[store];
  auto file = fileOf(store);
  // Without a data directory the store behaves like a private one, with no file.
  if (file && folder().empty()) file.reset();
  if (file) {
    // Reads at most 16 MiB. A missing file means an empty list, and contents that aren't a JSON
    // object are ignored.
    velto::files::ReadResult read = velto::files::readBounded(*file, 16 * 1024 * 1024, false);
    if (read.status == velto::files::ReadStatus::ok) {
      if (auto records = WebKitCertificatePolicy::SavedList::read(read.contents)) made.transportSecurity = *records;
    } else if (read.status != velto::files::ReadStatus::missing) {
      // Any other failure marks the store unreadable, so saveNow won't overwrite the unread file,
      // and the policy tracks headers to merge later.
      made.awaitingSavedList = true;
      unreadable_.insert(store);
    }
  }
  return made;
}

bool WebKitCertificates::inHTTPSOnlyDomain(const std::string& host) {
  static const std::set<std::string> suffixes{
      "android", "app",     "bank", "boo",       "channel", "chrome", "dad",  "day",  "dev",    "eat",  "esq",
      "fly",     "foo",     "gle",  "gmail",     "google",  "hangout", "ing", "insurance", "meet", "meme", "mov",
      "new",     "nexus",   "page", "phd",       "play",    "prof",   "rsvp", "search", "youtube", "zip"};
  // The last non-empty label, lowercased by hostKey, is compared; for example, "Docs.Example.DEV."
  // ends in "dev" and gives true.
  std::string key = WebKitCertificatePolicy::hostKey(host);
  std::vector<std::string> pieces;
  for (const auto& piece : velto::strings::split(key, "."))
    if (!piece.empty()) pieces.push_back(piece);
  return !pieces.empty() && suffixes.count(pieces.back());
}

bool WebKitCertificates::requiresSecureTransport(const std::string& host, const WebKitStores::StoreID& store) {
  if (inHTTPSOnlyDomain(host)) return true;
  return policy(store).requiresHTTPS(WebKitCertificatePolicy::hostKey(host), now());
}

void WebKitCertificates::allow(const WebKitStores::StoreID& store, const std::string& host,
                               const std::string& fingerprint, const std::vector<std::string>& errors) {
  // No exception is granted to a host that must use HTTPS, for an empty error list, or for any
  // fatal error.
  if (requiresSecureTransport(host, store) || errors.empty() || fatal(errors)) return;
  policy(store).grant(WebKitCertificatePolicy::hostKey(host), fingerprint, errors, now());
}

std::vector<std::string> WebKitCertificates::bypassedErrors(const std::string& host,
                                                            const std::optional<std::string>& fingerprint,
                                                            const WebKitStores::StoreID& store) {
  std::string key = WebKitCertificatePolicy::hostKey(host);
  // An empty host key has no bypass to report.
  if (key.empty()) return {};
  auto answer = policy(store).bypassedErrors(key, fingerprint);
  if (!answer) return {};
  // A bypass with no recorded names reports "invalid", so callers always get at least one name.
  if (answer->empty()) return {"invalid"};
  return *answer;
}

void WebKitCertificates::noteHeader(const WebKitStores::StoreID& store, const std::string& header,
                                    const std::string& host, const std::optional<std::string>& fingerprint) {
  if (policy(store).noteHeader(header, host, fingerprint, now())) scheduleSave(store);
}

void WebKitCertificates::scheduleSave(const WebKitStores::StoreID& store) {
  // At most one save is pending per store; changes made within the two seconds are still saved,
  // because saveNow reads the policy when it runs.
  if (!fileOf(store) || folder().empty() || pendingSaves_.count(store)) return;
  // A fresh generation per schedule means a timer whose entry was erased or replaced does nothing.
  uint64_t generation = ++saves_;
  pendingSaves_[store] = generation;
  // The block captures this; after destruction alive has expired, and the block returns without
  // touching members.
  std::weak_ptr<bool> alive = alive_;
  dispatch::Queue::main().after(std::chrono::milliseconds(2000), [this, alive, store, generation] {
    if (alive.expired()) return;
    auto pending = pendingSaves_.find(store);
    if (pending == pendingSaves_.end() || pending->second != generation) return;  // cancelled
    pendingSaves_.erase(pending);
    saveNow(store, true);
  });
}

void WebKitCertificates::saveNow(const WebKitStores::StoreID& store, bool inBackground) {
  auto it = policies_.find(store);
  auto file = fileOf(store);
  // An unreadable store is never saved, so a file that couldn't be read isn't replaced by a
  // partial list.
  if (unreadable_.count(store) || it == policies_.end() || !file) return;
  // The snapshot is taken on the main thread; the background block works on its own copy.
  auto records = toWrite(it->second.savedTransportSecurity(now()));
  if (inBackground) {
    std::string path = *file;
    saveQueue().async([records, path] { (void)WebKitCertificatePolicy::SavedList::write(records, path); });
    return;
  }
  std::error_code error;
  // The synchronous path writes only into an existing folder, so it never creates one.
  if (fs::is_directory(fs::path(*file).parent_path(), error))
    (void)WebKitCertificatePolicy::SavedList::write(records, *file);
}

WebKitCertificates::~WebKitCertificates() {
  // Reset first, so any timer still queued finds alive expired.
  alive_.reset();
  // Moved out so the loop runs over a stable copy while pendingSaves_ is left empty.
  auto pending = std::move(pendingSaves_);
  for (const auto& [store, generation] : pending) saveNow(store, false);
}

std::optional<std::string> WebKitCertificates::readAgainIfUnreadable(const WebKitStores::StoreID& store,
                                                                   double clearingSince) {
  // Makes sure the store's policy exists; the first load may be what marks it unreadable.
  policy(store);
  if (!unreadable_.count(store)) return std::nullopt;
  auto file = fileOf(store);
  WebKitCertificatePolicy::Records saved;
  if (file) {
    velto::files::ReadResult read = velto::files::readBounded(*file, 16 * 1024 * 1024, false);
    if (read.status == velto::files::ReadStatus::ok) {
      if (auto records = WebKitCertificatePolicy::SavedList::read(read.contents)) saved = *records;
    } else if (read.status != velto::files::ReadStatus::missing) {
      // The store stays marked unreadable, and the message goes back to the caller.
      return std::string("couldn't read the HSTS list: ") + velto::files::statusName(read.status);
    }
  }
  // Once read or found missing, the store is unmarked and the saved records are merged with what
  // was noted meanwhile.
  unreadable_.erase(store);
  policy(store).adoptSaved(std::move(saved), now(), clearingSince);
  return std::nullopt;
}

void WebKitCertificates::forgetTransportSecurity(const std::string& profile, std::optional<double> since,
                                                 std::function<void(std::optional<std::string>)> done) {
  WebKitStores::StoreID store = stores_.storeKey(profile);
  // Erasing the entry cancels a scheduled save, because its timer then finds nothing.
  pendingSaves_.erase(store);
  std::optional<WebKitCertificatePolicy::Records> records;
  if (!since) {
    unreadable_.erase(store);
    // A fresh policy with no unreadable mark has no records, so the write below removes the file.
    policies_[store] = WebKitCertificatePolicy();
  } else {
    // Re-reading first lets the forget apply to merged saved records too; on failure the forget
    // still applies in memory, but nothing is written and done gets the message.
    std::optional<std::string> message = readAgainIfUnreadable(store, *since);
    policy(store).forget(*since);
    if (message) {
      dispatch::Queue::main().async([done, message] { done(message); });
      return;
    }
    records = toWrite(policy(store).savedTransportSecurity(now()));
  }
  auto file = fileOf(store);
  // With no file to write, done is still called, asynchronously on the main queue.
  if (!file || folder().empty()) {
    dispatch::Queue::main().async([done] { done(std::nullopt); });
    return;
  }
  saveQueue().async([records, file, done] {
    // A write of none removes the file; done receives the write's error on the main queue.
    std::optional<std::string> error = WebKitCertificatePolicy::SavedList::write(records, *file);
    dispatch::Queue::main().async([done, error] { done(error); });
  });
}

// Drops the policy without saving; a pending timer then finds no policy and writes nothing.
void WebKitCertificates::forget(const WebKitStores::StoreID& store) { policies_.erase(store); }
