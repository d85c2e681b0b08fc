// A cookie as the platform's cookie store hands it out and takes it in (the fields of an HTTP
// cookie; times in seconds since 1970).
#pragma once

#include <optional>
#include <string>

namespace webkit {

enum class NSHTTPCookieSameSite { lax, strict };

struct NSHTTPCookie {
  std::string name;
  std::string value;
  std::string domain;   // a leading "." makes it a domain cookie
  std::string path = "/";
  std::optional<double> expiresDate;  // none: a session cookie
  bool secure = false;
  bool httpOnly = false;
  // none: no same-site policy
  std::optional<NSHTTPCookieSameSite> sameSitePolicy;
  // The "Created" property, seconds since 2001-01-01, when the store knows it (WebKitGTK doesn't).
  std::optional<double> created;

  bool isSessionOnly() const { return !expiresDate.has_value(); }
};

}  // namespace webkit
