/*
 * Holds the fixed streaming-site list, its JSON text and the closed set of fault reasons, each
 * built once on first use in a function-local static and shared by later calls. sitesJSON is
 * derived from sites(), so the two cannot disagree. event applies the checks in order: the reason
 * must be a string in the set, the frame's origin must use https, and its lowercased host must be
 * a listed site or a subdomain of one. Only then does it build {reason, muted, blockerActive}.
 */
#include "webkit/webkit_media_faults.h"

#include "base/strings.h"

namespace WebKitMediaFaults {

const std::vector<std::string>& sites() {
  static const std::vector<std::string> list = {
      "netflix.com",      "primevideo.com", "amazon.com",     "disneyplus.com", "hulu.com",         "max.com",
      "hbomax.com",       "peacocktv.com",  "paramountplus.com", "tv.apple.com", "crunchyroll.com", "espn.com",
      "youtube.com",      "sling.com",      "fubo.tv",        "philo.com",      "vudu.com",         "starz.com",
      "showtime.com",     "mgmplus.com",    "amcplus.com",    "britbox.com",    "acorn.tv",         "discoveryplus.com",
      "tubitv.com",       "pluto.tv",       "dazn.com",       "nowtv.com",      "canalplus.com",    "spotify.com",
      "twitch.tv"};
  return list;
}

const std::string& sitesJSON() {
  static const std::string text = [] {
    std::string out = "[";
    // No comma goes before the first name because out is still just "[" (size 1), which gives
    // ["netflix.com","primevideo.com",... Names are pasted unescaped, so they must hold no quote
    // or backslash.
    for (const auto& site : sites()) out += (out.size() > 1 ? ",\"" : "\"") + site + "\"";
    return out + "]";
  }();
  return text;
}

const std::set<std::string>& reasons() {
  static const std::set<std::string> all = [] {
    std::set<std::string> made;
    // 4 key systems times 7 outcomes make 28 names; adding 6 legacy key errors, 4 media errors and
    // 4 play refusals gives 42.
    for (const char* system : {"widevine", "playready", "fairplay", "other"}) {
      std::string prefix = std::string("eme_") + system + "_";
      for (const char* outcome : {"granted", "refused_not_supported", "refused_security", "refused_not_allowed",
                                  "refused_other", "legacy_supported", "legacy_unsupported"})
        made.insert(prefix + outcome);
    }
    for (const char* error : {"unknown", "client", "service", "output", "hardware_change", "domain"})
      made.insert(std::string("eme_legacy_key_error_") + error);
    for (const char* error : {"aborted", "network", "decode", "src_not_supported"})
      made.insert(std::string("media_error_") + error);
    for (const char* refusal : {"not_allowed", "not_supported", "abort", "other"})
      made.insert(std::string("play_rejected_") + refusal);
    return made;
  }();
  return all;
}

bool isStreamingSite(const std::string& host) {
  for (const auto& site : sites()) {
    if (host == site) return true;
    if (host.size() > site.size() + 1 && host.compare(host.size() - site.size(), site.size(), site) == 0 &&
        host[host.size() - site.size() - 1] == '.')
      return true;
  }
  return false;
}

std::optional<velto::Value::Object> event(const velto::Value& data, const webkit::WKFrameInfo& frame, bool muted,
                                          bool blockerActive) {
  const velto::Value& reason = data["reason"];
  if (!reason.isString() || !reasons().count(reason.asString())) return std::nullopt;
  if (frame.securityOrigin.protocol != "https") return std::nullopt;
  // Comparison is exact, so the host is lowercased here first.
  if (!isStreamingSite(velto::strings::lowerASCII(frame.securityOrigin.host))) return std::nullopt;
  return velto::Value::Object{{"reason", reason}, {"muted", muted}, {"blockerActive", blockerActive}};
}

}  // namespace WebKitMediaFaults
