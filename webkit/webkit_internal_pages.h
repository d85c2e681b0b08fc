// The WebKit tab's own pages, as whole HTML texts it loads under the failing or blocked URL: the
// certificate error page ("Privacy error") and the strict block page ("Page blocked"). Their
// choices are links; those the tab acts on are "velto-page://page/<action>/<page token>". Every
// outside text is escaped. Pure functions of their arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/security/trust.h"

// The certificate interstitial a tab shows or last showed.
struct WebKitInterstitial {
  std::string url;
  std::vector<std::string> errors;
  std::optional<security::SecTrust> trust;
  std::optional<std::string> fingerprint;
  bool overridable = false;
  bool strictTransport = false;
};

namespace WebKitInternalPages {

// "velto-page://page/" + action + "/" + token.
std::string actionLink(const std::string& action, const std::string& token);
// The certificate error page for the interstitial, the host and the certificate description.
std::string interstitialPage(const WebKitInterstitial& interstitial, const std::string& host,
                             const std::optional<velto::Value::Object>& certificate, const std::string& token);
// The explanation sentence of a primary error at `nowMillis` (milliseconds since 1970). A
// certificate without dates never gets a sentence counted from 1970: it says they are missing.
std::string interstitialExplanation(const std::string& primary, const std::string& host,
                                    const std::optional<velto::Value::Object>& certificate, double nowMillis);
// The code line of an error name ("NET::ERR_CERT_INVALID" for one outside the table).
std::string netErrorName(const std::string& error);
std::string strictBlockPage(const std::string& url, const std::string& token);

}  // namespace WebKitInternalPages
