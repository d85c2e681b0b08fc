/*
 * Builds the HTML for internal pages shown in place of a site: a certificate-error interstitial
 * and a notice that a page load was blocked. Each page builder assembles a body string from an
 * icon, heading, text and buttons, then frame wraps it in a full document with the shared
 * stylesheet. Buttons point at action URLs from actionLink, each carrying an action name and the
 * caller's token. The certificate page gets its error code and explanation from the primary error,
 * using the certificate's subject and validity dates when they are present.
 */
#include "webkit/webkit_internal_pages.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/strings.h"
#include "webkit/webkit_certificates.h"

#include <chrono>
#include <cmath>
#include <map>
#include <memory>

namespace WebKitInternalPages {
namespace {

// Shared stylesheet; colours are CSS variables that the dark media query overrides. The #details
// block stays hidden until script adds the open class, which only the Advanced button in
// interstitialPage does.
const char* kStyle = R"(<style>
:root { --background: #ffffff; --text: #3c4043; --heading: #202124; --accent: #1a73e8; --on-accent: #ffffff;
  --border: #dadce0; --danger: #d93025; --well: #f1f3f4; }
@media (prefers-color-scheme: dark) {
  :root { --background: #202124; --text: #bdc1c6; --heading: #e8eaed; --accent: #8ab4f8; --on-accent: #202124;
    --border: #5f6368; --danger: #f28b82; --well: #303134; }
}
html { background: var(--background); color: var(--text); }
body { margin: 0; font: 15px/1.6 system-ui, -apple-system, sans-serif; overflow-wrap: break-word; }
main { max-width: 600px; margin: 14vh auto 0; padding: 0 24px; }
svg.icon { display: block; width: 72px; height: 72px; color: var(--danger); margin-bottom: 40px; }
h1 { color: var(--heading); font-size: 1.6em; font-weight: normal; margin: 0 0 16px; }
.code { display: block; margin-top: 12px; font-size: 0.85em; text-transform: uppercase; }
.url { display: block; font: 13px ui-monospace, monospace; background: var(--well); border-radius: 8px;
  padding: 8px 12px; word-break: break-all; }
.buttons { display: flex; flex-direction: row-reverse; justify-content: space-between; margin-top: 44px; }
.button { display: inline-block; border: 1px solid var(--accent); border-radius: 999px; padding: 8px 20px;
  background: var(--accent); color: var(--on-accent); font: inherit; text-decoration: none; cursor: pointer; }
.button.secondary { background: transparent; color: var(--accent); border-color: var(--border); }
#details { display: none; }
#details.open { display: block; margin-top: 40px; padding-top: 16px; }
#details a { color: var(--danger); }
</style>)";

// Inline icons drawn with currentColor, so svg.icon in kStyle paints them with the danger colour.
const char* kWarning =
    "<svg class=\"icon\" width=\"72\" height=\"72\" viewBox=\"0 0 72 72\" aria-hidden=\"true\">"
    "<path fill=\"currentColor\" d=\"M36 6 2 66h68L36 6zm-3 22h6v20h-6V28zm0 26h6v6h-6v-6z\"/></svg>";
const char* kShield =
    "<svg class=\"icon\" width=\"72\" height=\"72\" viewBox=\"0 0 72 72\" aria-hidden=\"true\">"
    "<path fill=\"currentColor\" d=\"M36 4 8 14v20c0 17 12 30 28 34 16-4 28-17 28-34V14L36 4zm-3 16h6v22h-6V20zm0 "
    "28h6v6h-6v-6z\"/></svg>";

// Title is inserted as is, so callers pass fixed text. The color-scheme meta lets the page follow
// the dark media query in kStyle.
std::string frame(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"color-scheme\" content=\"light dark\">"
         "<title>" + title + "</title>" + kStyle + "</head><body><main>" + body + "</main></body></html>";
}

// Formats nowMillis as a full-style date in the default ICU locale. Returns an empty string if ICU
// cannot create a formatter.
std::string currentDate(double nowMillis) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, icu::Locale::getDefault()));
  if (!format) return "";
  icu::UnicodeString text;
  format->format(static_cast<UDate>(nowMillis), text);
  std::string out;
  text.toUTF8String(out);
  (void)status;
  return out;
}

// Returns the field only when a certificate exists and the field is a number above zero. A
// missing, non-numeric, zero or negative timestamp counts as absent, so a zero date is never taken
// as the 1970 epoch.
const velto::Value* number(const std::optional<velto::Value::Object>& certificate, const char* key) {
  if (!certificate) return nullptr;
  const velto::Value* found = certificate->find(key);
  if (!found || !found->isNumber() || found->asDouble() <= 0) return nullptr;
  return found;
}

}  // namespace

// Joins action and token with slashes under the internal page scheme; for example "back" and "abc"
// end in page/back/abc.
std::string actionLink(const std::string& action, const std::string& token) {
  return "velto-page://page/" + action + "/" + token;
}

// Maps an internal error name to the code shown on the page. An unknown or empty name falls back
// to the generic invalid-certificate code.
std::string netErrorName(const std::string& error) {
  static const std::map<std::string, std::string> names{
      {"nameMismatch", "ERR_CERT_COMMON_NAME_INVALID"},
      {"dateInvalid", "NET::ERR_CERT_DATE_INVALID"},
      {"authorityInvalid", "NET::ERR_CERT_AUTHORITY_INVALID"},
      {"revoked", "NET::ERR_CERT_REVOKED"},
      {"invalid", "NET::ERR_CERT_INVALID"},
      {"weakSignature", "NET::ERR_CERT_WEAK_SIGNATURE_ALGORITHM"},
      {"weakKey", "NET::ERR_CERT_WEAK_KEY"},
      {"nameConstraint", "NET::ERR_CERT_NAME_CONSTRAINT_VIOLATION"},
      {"validityTooLong", "NET::ERR_CERT_VALIDITY_TOO_LONG"},
      {"certificateTransparency", "NET::ERR_CERTIFICATE_TRANSPARENCY_REQUIRED"}};
  auto it = names.find(error);
  return it == names.end() ? "NET::ERR_CERT_INVALID" : it->second;
}

// Returns an HTML sentence describing why the certificate was refused. Host and common name are
// escaped; every branch appends the shared warning sentence t.
std::string interstitialExplanation(const std::string& primary, const std::string& host,
                                    const std::optional<velto::Value::Object>& certificate, double nowMillis) {
  const std::string p = "This server could not prove that it is <strong>" + velto::strings::htmlEscaped(host) + "</strong>;";
  const std::string t = "This may be caused by a misconfiguration or an attacker intercepting your connection.";
  if (primary == "authorityInvalid")
    return p + " its security certificate is not trusted by your computer's operating system. " + t;
  // Names the certificate's common name when the subject has one as a string; otherwise it uses
  // the generic wording.
  if (primary == "nameMismatch") {
    std::string common;
    if (certificate) {
      const velto::Value* subject = certificate->find("subject");
      if (subject && (*subject)["commonName"].isString()) common = (*subject)["commonName"].asString();
    }
    if (!common.empty())
      return p + " its security certificate is from <strong>" + velto::strings::htmlEscaped(common) + "</strong>. " + t;
    return p + " its security certificate contains errors. " + t;
  }
  // Both dates must be usable before any day count is attempted.
  if (primary == "dateInvalid") {
    const velto::Value* from = number(certificate, "validFrom");
    const velto::Value* until = number(certificate, "validUntil");
    if (!from || !until)  // no dates to count from: never from 1970
      return p + " its security certificate has no validity dates. " + t;
    constexpr double day = 86400000;
    // Not yet valid: days round up, so 1.5 days ahead gives 2 days in the future, and 0.3 days
    // gives 1, which reads as tomorrow.
    if (nowMillis < from->asDouble()) {
      auto days = static_cast<long long>(std::ceil((from->asDouble() - nowMillis) / day));
      if (days > 1) return p + " its security certificate is supposedly from " + std::to_string(days) + " days in the future. " + t;
      return p + " its security certificate is supposedly from tomorrow. " + t;
    }
    // Past expiry: days round down, so 2.7 days gives 2 days ago and 1.9 gives 1, which reads as
    // the last day. If now lies inside the validity window, days is zero or negative and the
    // last-day wording is used too.
    auto days = static_cast<long long>(std::floor((nowMillis - until->asDouble()) / day));
    std::string e = days > 1 ? "its security certificate expired " + std::to_string(days) + " days ago."
                             : "its security certificate expired in the last day.";
    // Adds the system clock's date so the user can check whether a wrong clock caused the date
    // error.
    return p + " " + e + " " + t + " Your computer's clock is currently set to " + currentDate(nowMillis) +
           ". Does that look right? If not, you should correct your system's clock and then refresh this page.";
  }
  return p + " its security certificate contains errors. " + t;
}

// Builds the full certificate-error page. The current time is taken in milliseconds since the
// epoch, the same unit as the certificate's validFrom and validUntil.
std::string interstitialPage(const WebKitInterstitial& interstitial, const std::string& host,
                             const std::optional<velto::Value::Object>& certificate, const std::string& token) {
  const std::string primary = WebKitCertificates::primaryError(interstitial.errors);
  const std::string shown = velto::strings::htmlEscaped(host);
  const std::string later = " Network errors and attacks are usually temporary, so this page will probably work later.";
  double now = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
  std::string details;
  // Branch order matters: an overridable error always gets the explanation and the proceed link,
  // even when revoked. Revocation only gets its own text when no override is allowed, and the HSTS
  // text only applies when neither earlier case matched.
  if (interstitial.overridable) {
    details = "<p>" + interstitialExplanation(primary, host, certificate, now) + "</p><p><a id=\"proceed\" href=\"" +
              actionLink("proceed", token) + "\">Proceed to " + shown + " (unsafe)</a></p>";
  } else if (primary == "revoked") {
    details = "<p>You cannot visit " + shown + " right now because its certificate has been revoked." + later + "</p>";
  } else if (interstitial.strictTransport) {
    details = "<p>" + interstitialExplanation(primary, host, certificate, now) + "</p><p>You cannot visit " + shown +
              " right now because the website uses HSTS." + later + "</p>";
  } else {
    details = "<p>You cannot visit " + shown +
              " right now because the website sent scrambled credentials that Velto cannot process." + later + "</p>";
  }
  // The back link comes first but row-reverse puts it at the far end of the row. The Advanced
  // button toggles the open class on #details and swaps its own label between Advanced and Hide
  // advanced.
  std::string body = std::string(kWarning) + "<h1>Your connection is not private</h1>" +
                     "<p>Attackers might be trying to steal your information from <strong>" + shown +
                     "</strong> (for example, passwords, messages, or credit cards).</p>" + "<span class=\"code\">" +
                     netErrorName(primary) + "</span>" + "<div class=\"buttons\"><a class=\"button\" id=\"back\" href=\"" +
                     actionLink("back", token) + "\">Back to safety</a>" +
                     "<button class=\"button secondary\" id=\"advanced\" type=\"button\" onclick=\"var d = "
                     "document.getElementById('details'); d.classList.toggle('open'); this.textContent = "
                     "d.classList.contains('open') ? 'Hide advanced' : 'Advanced';\">Advanced</button></div>" +
                     "<div id=\"details\">" + details + "</div>";
  return frame("Privacy error", body);
}

// Builds the blocked-page notice. The back button uses an action link with the token, while
// Proceed points straight at the escaped URL itself.
std::string strictBlockPage(const std::string& url, const std::string& token) {
  const std::string shown = velto::strings::htmlEscaped(url);
  std::string body = std::string(kShield) + "<h1>Page blocked</h1>" +
                     "<p>uBlock Origin has prevented the following page from loading:</p>" + "<span class=\"url\">" +
                     shown + "</span>" + "<div class=\"buttons\"><a class=\"button\" id=\"back\" href=\"" +
                     actionLink("back", token) + "\">Go back</a><a class=\"button secondary\" id=\"proceed\" href=\"" +
                     shown + "\">Proceed</a></div>";
  return frame("Page blocked", body);
}

}  // namespace WebKitInternalPages
