/*
 * Holds three tables keyed by hostKey. exceptions maps host and fingerprint to the errors the user
 * granted and the time of the grant. bypassed records the errors that were actually admitted,
 * grouped by grant time. transportSecurity holds the HSTS records taken from headers. admits
 * consumes exceptions and feeds bypassed. noteHeader and adoptSaved maintain transportSecurity.
 * While awaitingSavedList is set, hosts seen in live headers are remembered, so that a saved list
 * adopted later cannot override them. forget removes anything observed or granted at or after a
 * given time.
 */
#include "webkit/webkit_certificate_policy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"

namespace {

// Keeps records observed strictly before `before`. It also keeps records with no observed time,
// such as saved entries that lacked "observed".
std::optional<std::map<std::string, WebKitTransportSecurity>> observedBefore(
    double before, const std::map<std::string, WebKitTransportSecurity>& records) {
  std::map<std::string, WebKitTransportSecurity> kept;
  for (const auto& [host, record] : records) {
    if (!record.observed || *record.observed < before) kept.emplace(host, record);
  }
  return kept;
}

// Applies `function` to each inner value and keeps the changed value when it returns one. A host
// whose inner map ends up empty is dropped entirely.
template <typename V, typename F>
std::map<std::string, std::map<std::string, V>> keeping(const std::map<std::string, std::map<std::string, V>>& table,
                                                        F function) {
  std::map<std::string, std::map<std::string, V>> out;
  for (const auto& [host, inner] : table) {
    std::map<std::string, V> kept;
    for (const auto& [fingerprint, value] : inner) {
      if (std::optional<V> changed = function(value)) kept.emplace(fingerprint, std::move(*changed));
    }
    if (!kept.empty()) out.emplace(host, std::move(kept));
  }
  return out;
}

// Horizontal white space: the Unicode space separators and the tab.
std::string trimHorizontal(const std::string& text) {
  // Matches a space or tab with width 1, or one of the listed UTF-8 sequences with its byte
  // length.
  auto isSpace = [&](size_t at, size_t* width) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == ' ' || c == '\t') {
      *width = 1;
      return true;
    }
    static const char* const wide[] = {"\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                                       "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
                                       "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                       "\xE3\x80\x80"};
    for (const char* w : wide) {
      size_t n = std::strlen(w);
      if (text.compare(at, n, w) == 0) {
        *width = n;
        return true;
      }
    }
    return false;
  };
  size_t begin = 0, width = 0;
  while (begin < text.size() && isSpace(begin, &width)) begin += width;
  size_t end = text.size();
  // Tries sequence lengths 1 to 3 ending at `end`, and accepts one only when it is a space of
  // exactly that length. For example, a trailing two-byte space fails at n=1, matches at n=2, and
  // `end` moves back by 2.
  while (end > begin) {
    bool found = false;
    for (size_t n = 1; n <= 3 && n <= end - begin; ++n) {
      if (isSpace(end - n, &width) && width == n) {
        end -= n;
        found = true;
        break;
      }
    }
    if (!found) break;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

// Errors in this set are never granted and never admitted.
const std::set<std::string>& WebKitCertificatePolicy::fatalErrors() {
  static const std::set<std::string> fatal{"invalid", "revoked"};
  return fatal;
}

// Lowercases the ASCII letters and strips the outer dots, so "..Example.COM." becomes
// "example.com". An empty host, or one made only of dots, gives "".
std::string WebKitCertificatePolicy::hostKey(const std::string& host) {
  std::string key = velto::strings::lowerASCII(host);
  size_t begin = key.find_first_not_of('.');
  if (begin == std::string::npos) return "";
  size_t end = key.find_last_not_of('.');
  return key.substr(begin, end - begin + 1);
}

// Keeps only the admissions made under grants older than `before`. It returns none when nothing is
// left, so `keeping` drops the fingerprint.
std::optional<WebKitCertificatePolicy::Bypass> WebKitCertificatePolicy::Bypass::granted(double before) const {
  Bypass kept;
  for (const auto& [when, errors] : admissions) {
    if (when < before) kept.admissions.emplace(when, errors);
  }
  if (kept.admissions.empty()) return std::nullopt;
  return kept;
}

// Ignores an empty error list or one that contains a fatal error. Otherwise it replaces any
// earlier grant for this host and fingerprint and restarts its lifetime.
void WebKitCertificatePolicy::grant(const std::string& host, const std::string& fingerprint,
                                    const std::vector<std::string>& errors, double now) {
  if (errors.empty()) return;
  for (const std::string& error : errors) {
    if (fatalErrors().count(error)) return;
  }
  exceptions[hostKey(host)][fingerprint] = Exception{std::set<std::string>(errors.begin(), errors.end()), now};
}

// Every presented error must be non-fatal and must be among those granted. With {"expired","name"}
// granted, {"expired"} is admitted, while {"expired","other"} is refused. An admission is recorded
// in bypassed under the grant's time.
bool WebKitCertificatePolicy::admits(const std::string& host, const std::string& fingerprint,
                                     const std::vector<std::string>& errors, double now) {
  std::string key = hostKey(host);
  auto hostIt = exceptions.find(key);
  if (hostIt == exceptions.end()) return false;
  auto it = hostIt->second.find(fingerprint);
  if (it == hostIt->second.end()) return false;
  // Expired exceptions are removed lazily, here, and the host is removed as well once it has none
  // left.
  if (!(it->second.granted + kExceptionLifetime > now)) {
    hostIt->second.erase(it);
    if (hostIt->second.empty()) exceptions.erase(hostIt);
    return false;
  }
  if (errors.empty()) return false;
  for (const std::string& error : errors) {
    if (fatalErrors().count(error) || !it->second.errors.count(error)) return false;
  }
  auto& set = bypassed[key][fingerprint].admissions[it->second.granted];
  set.insert(errors.begin(), errors.end());
  return true;
}

// True when the host has any recorded bypass, even one whose exception has expired, or when it has
// any unexpired exception.
bool WebKitCertificatePolicy::hasException(const std::string& host, double now) const {
  std::string key = hostKey(host);
  if (auto it = bypassed.find(key); it != bypassed.end() && !it->second.empty()) return true;
  if (auto it = exceptions.find(key); it != exceptions.end()) {
    for (const auto& [fingerprint, exception] : it->second) {
      if (exception.granted + kExceptionLifetime > now) return true;
    }
  }
  return false;
}

// Returns the union of the admitted errors over all fingerprints, or over just the one given. It
// returns none when the host has no bypass, or when the given fingerprint has none.
std::optional<std::vector<std::string>> WebKitCertificatePolicy::bypassedErrors(
    const std::string& host, const std::optional<std::string>& fingerprint) const {
  auto it = bypassed.find(hostKey(host));
  if (it == bypassed.end()) return std::nullopt;
  std::set<std::string> errors;
  for (const auto& [print, bypass] : it->second) {
    if (fingerprint && print != *fingerprint) continue;
    for (const auto& [when, set] : bypass.admissions) errors.insert(set.begin(), set.end());
  }
  if (fingerprint && !it->second.count(*fingerprint)) return std::nullopt;
  return std::vector<std::string>(errors.begin(), errors.end());
}

bool WebKitCertificatePolicy::trustedThroughBypass(const std::string& host,
                                                   const std::optional<std::string>& fingerprint) const {
  if (!fingerprint) return false;
  auto it = bypassed.find(hostKey(host));
  return it != bypassed.end() && it->second.count(*fingerprint);
}

// Splits the header into directives on ';' and each directive at its first '='. A repeated
// directive name, a max-age that isn't digits (quotes are allowed around them) or a missing
// max-age gives none. Unknown directives are ignored. For example, "max-age=\"600\";
// includeSubDomains" gives {600, true}, and "max-age=1;max-age=2" gives none.
std::optional<WebKitCertificatePolicy::Header> WebKitCertificatePolicy::parse(const std::string& header) {
  std::set<std::string> seen;
  std::optional<double> maxAge;
  bool subdomains = false;
  size_t start = 0;
  // The loop ends through the breaks whenever the last directive was read.
  while (start <= header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string directive = header.substr(start, end - start);
    start = end + 1;
    if (directive.empty()) {
      if (end == header.size()) break;
      continue;
    }
    std::vector<std::string> parts;
    size_t equals = directive.find('=');
    if (equals == std::string::npos) {
      parts.push_back(directive);
    } else {
      // "max-age=" keeps a single part, so it is rejected at the size check below.
      if (equals > 0) parts.push_back(directive.substr(0, equals));
      if (equals + 1 < directive.size()) parts.push_back(directive.substr(equals + 1));
    }
    for (std::string& part : parts) part = trimHorizontal(part);
    if (parts.empty() || parts[0].empty()) {
      if (end == header.size()) break;
      continue;
    }
    std::string name = velto::strings::lowerASCII(parts[0]);
    if (!seen.insert(name).second) return std::nullopt;
    if (name == "max-age") {
      if (parts.size() != 2) return std::nullopt;
      std::string value = parts[1];
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (value.empty()) return std::nullopt;
      double number = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        // The cap stops a long run of digits from growing to infinity before kMaxAge is applied.
        number = std::min(number * 10 + (c - '0'), 1e300);
      }
      maxAge = std::min(number, kMaxAge);
    } else if (name == "includesubdomains") {
      if (parts.size() != 1) return std::nullopt;
      subdomains = true;
    }
    if (end == header.size()) break;
  }
  if (!maxAge) return std::nullopt;
  return Header{*maxAge, subdomains};
}

// Ignores headers when the host and fingerprint passed only through a bypass. Returns whether the
// stored records changed. A max-age of 0 deletes the host's record.
bool WebKitCertificatePolicy::noteHeader(const std::string& header, const std::string& host,
                                         const std::optional<std::string>& fingerprint, double now) {
  if (trustedThroughBypass(host, fingerprint)) return false;
  std::optional<Header> parsed = parse(header);
  if (!parsed) return false;
  std::string key = hostKey(host);
  if (key.empty()) return false;
  if (awaitingSavedList) supersededBeforeSavedList.insert(key);
  if (parsed->maxAge <= 0) return transportSecurity.erase(key) > 0;
  WebKitTransportSecurity record{now + parsed->maxAge, parsed->subdomains, now};
  // A record identical to the stored one, including its times, counts as no change.
  if (auto it = transportSecurity.find(key); it != transportSecurity.end() && it->second == record) return false;
  transportSecurity[key] = record;
  trim(now);
  return true;
}

// Drops expired records first. If the count is still over kMaxRecords, it removes the records that
// expire soonest, so an excess of 2 removes the two earliest.
void WebKitCertificatePolicy::trim(double now) {
  for (auto it = transportSecurity.begin(); it != transportSecurity.end();) {
    it = it->second.expires > now ? std::next(it) : transportSecurity.erase(it);
  }
  if (transportSecurity.size() <= kMaxRecords) return;
  std::vector<std::pair<double, std::string>> order;
  for (const auto& [host, record] : transportSecurity) order.emplace_back(record.expires, host);
  std::sort(order.begin(), order.end());
  size_t excess = transportSecurity.size() - kMaxRecords;
  for (size_t i = 0; i < excess; ++i) transportSecurity.erase(order[i].second);
}

// Checks the exact host first, then each parent that has the subdomains flag. For
// "a.b.example.com" the parents are "b.example.com", "example.com" and "com".
bool WebKitCertificatePolicy::requiresHTTPS(const std::string& host, double now) const {
  std::string key = hostKey(host);
  if (auto it = transportSecurity.find(key); it != transportSecurity.end() && it->second.expires > now) return true;
  size_t dot = key.find('.');
  while (dot != std::string::npos) {
    std::string suffix = key.substr(dot + 1);
    if (auto it = transportSecurity.find(suffix);
        it != transportSecurity.end() && it->second.expires > now && it->second.subdomains) {
      return true;
    }
    dot = key.find('.', dot + 1);
  }
  return false;
}

WebKitCertificatePolicy::Records WebKitCertificatePolicy::savedTransportSecurity(double now) const {
  Records kept;
  for (const auto& [host, record] : transportSecurity) {
    if (record.expires > now) kept.emplace(host, record);
  }
  return kept;
}

// Removes transport records observed at or after `since`, exceptions granted then, and bypass
// admissions under grants made then.
void WebKitCertificatePolicy::forget(double since) {
  transportSecurity = *observedBefore(since, transportSecurity);
  exceptions = keeping(exceptions, [&](const Exception& e) -> std::optional<Exception> {
    if (e.granted < since) return e;
    return std::nullopt;
  });
  bypassed = keeping(bypassed, [&](const Bypass& b) { return b.granted(since); });
}

// The order matters. Hosts superseded by live headers are removed from the saved list first, then
// the live records override the saved ones, then the optional clearing applies, and trimming comes
// last.
void WebKitCertificatePolicy::adoptSaved(Records saved, double now, std::optional<double> clearingSince) {
  for (const std::string& host : supersededBeforeSavedList) saved.erase(host);
  for (const auto& [host, record] : transportSecurity) saved[host] = record;
  if (clearingSince) saved = *observedBefore(*clearingSince, saved);
  transportSecurity = std::move(saved);
  trim(now);
  awaitingSavedList = false;
  supersededBeforeSavedList.clear();
}

// With no records, the file is deleted, and a file that was already missing is fine. Returns an
// error message on failure, otherwise none.
std::optional<std::string> WebKitCertificatePolicy::SavedList::write(const std::optional<Records>& records,
                                                                     const std::string& file) {
  namespace fs = std::filesystem;
  if (!records) {
    if (::unlink(file.c_str()) == 0 || errno == ENOENT) return std::nullopt;
    return std::string("couldn't save the HSTS list: ") + std::strerror(errno);
  }
  velto::Value::Object object;
  for (const auto& [host, record] : *records) {
    velto::Value::Object entry{{"expires", record.expires}, {"subdomains", record.subdomains}};
    if (record.observed) entry.set("observed", *record.observed);
    object.set(host, velto::Value(std::move(entry)));
  }
  std::error_code error;
  fs::create_directories(fs::path(file).parent_path(), error);
  if (error) return "couldn't save the HSTS list: " + error.message();
  auto written = velto::files::atomicReplace(file, velto::JSONText(velto::Value(std::move(object))));
  if (!written) return "couldn't save the HSTS list: " + written.error();
  return std::nullopt;
}

// The top level must be an object. Entries without a numeric "expires" or a boolean "subdomains"
// are skipped, and "observed" is optional.
std::optional<WebKitCertificatePolicy::Records> WebKitCertificatePolicy::SavedList::read(const std::string& text) {
  auto parsed = velto::parseJSON(text, velto::JSONTop::ObjectOrArray);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  Records records;
  for (const auto& [host, entry] : parsed->asObject()) {
    const velto::Value& expires = entry["expires"];
    const velto::Value& subdomains = entry["subdomains"];
    if (!expires.isNumber() || !subdomains.isBool()) continue;
    WebKitTransportSecurity record{expires.asDouble(), subdomains.asBool(), std::nullopt};
    if (entry["observed"].isNumber()) record.observed = entry["observed"].asDouble();
    records[host] = record;
  }
  return records;
}
