// What one WebKit data store remembers about sites, in memory only: answers to permission prompts
// and site rules of private sessions, the external apps a site may open without asking, the zoom
// of each host, and when each answer and grant was given, so clearing site data from a point in
// time forgets exactly what was decided since. A value: a change counts once it is stored back.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>

class WebKitSiteChoices {
 public:
  // (origin text, permission or rule kind); external-app grants use (origin, scheme).
  struct Key {
    std::string site;
    std::string kind;
    bool operator<(const Key& o) const { return std::tie(site, kind) < std::tie(o.site, o.kind); }
    bool operator==(const Key&) const = default;
  };
  struct ExternalGrant {
    std::string origin, scheme, app, appPath;
  };

  // Times are seconds since 1970.
  std::map<Key, bool> remembered;
  std::map<Key, ExternalGrant> externalAllowances;
  std::map<std::string, double> zoom;
  std::map<Key, double> rememberedAt;
  std::map<Key, double> allowedAt;

  // Sets or (with none) removes a remembered answer together with its time.
  void remember(const Key& key, std::optional<bool> answer, double now);
  void allow(const Key& key, const ExternalGrant& grant, double now);
  void disallow(const Key& key);
  // Forgets the answers and grants given at or after `since` (all without it); zoom stays.
  void forget(std::optional<double> since);
};
