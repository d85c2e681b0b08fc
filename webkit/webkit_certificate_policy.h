// What one data store knows about hosts and their certificates: the user's certificate
// exceptions (7 days), the errors let through under them, and HSTS records learnt from the
// "Strict-Transport-Security" header (at most 5,000, max-age capped at 365 days). A plain value,
// used on the main thread by its owner; only the HSTS records are saved (SavedList).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct WebKitTransportSecurity {
  double expires = 0;        // seconds since 1970
  bool subdomains = false;
  std::optional<double> observed;
  bool operator==(const WebKitTransportSecurity&) const = default;
};

class WebKitCertificatePolicy {
 public:
  struct Exception {
    std::set<std::string> errors;
    double granted = 0;
  };
  struct Bypass {
    std::map<double, std::set<std::string>> admissions;  // by the exception's granted time
    std::optional<Bypass> granted(double before) const;
  };
  struct Header {
    double maxAge = 0;
    bool subdomains = false;
    bool operator==(const Header&) const = default;
  };
  using Records = std::map<std::string, WebKitTransportSecurity>;

  static constexpr double kExceptionLifetime = 604800;
  static constexpr double kMaxAge = 31536000;
  static constexpr size_t kMaxRecords = 5000;
  static const std::set<std::string>& fatalErrors();
  // Lower case, "." trimmed from both ends.
  static std::string hostKey(const std::string& host);

  std::map<std::string, std::map<std::string, Exception>> exceptions;
  std::map<std::string, std::map<std::string, Bypass>> bypassed;
  Records transportSecurity;
  bool awaitingSavedList = false;
  std::set<std::string> supersededBeforeSavedList;

  void grant(const std::string& host, const std::string& fingerprint, const std::vector<std::string>& errors, double now);
  bool admits(const std::string& host, const std::string& fingerprint, const std::vector<std::string>& errors, double now);
  bool hasException(const std::string& host, double now) const;
  std::optional<std::vector<std::string>> bypassedErrors(const std::string& host,
                                                         const std::optional<std::string>& fingerprint) const;
  bool trustedThroughBypass(const std::string& host, const std::optional<std::string>& fingerprint) const;
  // True when the records changed.
  bool noteHeader(const std::string& header, const std::string& host, const std::optional<std::string>& fingerprint,
                  double now);
  bool requiresHTTPS(const std::string& host, double now) const;
  Records savedTransportSecurity(double now) const;
  void forget(double since);
  void adoptSaved(Records saved, double now, std::optional<double> clearingSince);

  // None for an invalid header.
  static std::optional<Header> parse(const std::string& header);

  // The saved list of a store: a JSON object of host key -> {"expires", "subdomains", "observed"}.
  struct SavedList {
    // Writes atomically (making the folder), or removes the file for no records; an error text
    // "couldn't save the HSTS list: ..." on failure.
    static std::optional<std::string> write(const std::optional<Records>& records, const std::string& file);
    // Reads a list; a record without a numeric "expires" or Boolean "subdomains" is skipped.
    // None when the text isn't a JSON object.
    static std::optional<Records> read(const std::string& text);
  };

 private:
  void trim(double now);
};
