// The tab's internal error pages: a failed load is reported as "loadError" and, when it failed
// before committing, replaced by the offline page (no network) or the network-error page, built
// in memory and loaded under the failed URL so the address stays. Each page's one link names the
// page action "reload" with a one-time token. The offline page takes the tab's page colour and is
// recoloured live.
#include <cmath>

#include "base/strings.h"
#include "base/url.h"
#include "base/uuid.h"
#include "platform/webkit/content_world.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

using velto::Value;

// A named base colour for the offline page. themeVariables looks a page colour up here by name,
// then mixes it toward paper or black.
struct Swatch {
  const char* name;
  int red, green, blue;
};
// A name not listed here gives no theme, so the offline page keeps its stylesheet's default
// colours. "incognito" is looked up as "neutral".
constexpr Swatch kSwatches[] = {{"plum", 192, 122, 152},  {"blue", 70, 145, 195},   {"purple", 120, 115, 175},
                                {"pink", 211, 123, 139},  {"red", 193, 87, 92},     {"orange", 216, 114, 73},
                                {"yellow", 227, 172, 56}, {"neutral", 142, 142, 147}};

// Codes of the URL-loading domain that mean the machine has no network.
bool isOffline(const webkit::NSError& error) {
  return error.domain == webkit::NSURLErrorDomain && (error.code == -1009 || error.code == -1020 || error.code == -1018);
}

// The text is HTML-escaped before wrapping, so a host or URL shown in bold cannot add markup to
// the page.
std::string strong(const std::string& text) { return "<strong>" + velto::strings::htmlEscaped(text) + "</strong>"; }

// Falls back to the whole URL when it doesn't parse or has no host, so the title and messages
// always have text to show.
std::string hostText(const std::string& url) {
  auto parsed = velto::url::parse(url);
  return parsed && !parsed->host.empty() ? parsed->host : url;
}

// The link names the reload page action with the page's token as the last path segment. The token
// and the link text are inserted as given.
std::string reloadLink(const std::string& token, const char* text) {
  return std::string("<a class=\"button\" id=\"reload\" href=\"velto-page://page/reload/") + token + "\">" + text + "</a>";
}

constexpr const char* kMeta = "<meta charset=\"utf-8\"><meta name=\"color-scheme\" content=\"light dark\">";

// Colours come from custom properties that are swapped under the dark colour scheme, so the
// network-error page follows the system appearance without script.
constexpr const char* kNetErrorStyle = R"(<style>
:root{--bg:#fff;--text:#5f6368;--heading:#202124;--button:#1a73e8;--button-text:#fff}
@media (prefers-color-scheme:dark){:root{--bg:#202124;--text:#9aa0a6;--heading:#e8eaed;--button:#8ab4f8;--button-text:#202124}}
body{margin:0;background:var(--bg);color:var(--text);font:15px/1.6 system-ui,-apple-system,sans-serif;overflow-wrap:break-word;word-break:break-word}
main{max-width:600px;margin:14vh auto 0;padding:0 24px}
.icon{margin-bottom:40px}
h1{color:var(--heading);font-size:1.6em;font-weight:400;line-height:1.25em;margin:0 0 16px}
p{margin:4px 0}
ul{margin:4px 0;padding-left:20px}
.code{display:block;margin-top:12px;font-size:.86667em;text-transform:uppercase}
.button{display:inline-block;margin-top:44px;padding:8px 16px;border-radius:20px;background:var(--button);color:var(--button-text);font-size:.875em;font-weight:500;text-decoration:none}
</style>)";

constexpr const char* kSadPage =
    "<div class=\"icon\"><svg width=\"72\" height=\"72\" viewBox=\"0 0 72 72\" fill=\"none\" stroke=\"currentColor\" "
    "stroke-width=\"3\"><path d=\"M16 6h28l14 14v46H16z\"/><path d=\"M44 6v14h14\"/><circle cx=\"29\" cy=\"38\" r=\"2\" "
    "fill=\"currentColor\"/><circle cx=\"45\" cy=\"38\" r=\"2\" fill=\"currentColor\"/><path d=\"M28 54c5-6 13-6 18 "
    "0\"/></svg></div>";

// These light-dark() values apply when no page colour is set. themeVariables writes the same
// property names into the html element's inline style, which takes precedence over this :root
// rule.
constexpr const char* kOfflineStyle = R"(<style>
:root{--bg:light-dark(#f2f0df,#182d24);--text:light-dark(#182d24,#f2f0df);--text-2:light-dark(rgba(24,45,36,.68),rgba(242,240,223,.68));--text-3:light-dark(rgba(24,45,36,.46),rgba(242,240,223,.45));--primary:light-dark(#203f32,#d3deb5);--primary-text:light-dark(#f2f0df,#182d24);color-scheme:light dark}
:root[data-theme="dark"]{color-scheme:dark}
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:var(--bg);color:var(--text);font:13px/1.45 system-ui,-apple-system,sans-serif}
header{display:grid;grid-template-columns:auto 1fr auto;gap:16px;align-items:center;max-width:min(760px,calc(100vw - 48px))}
h1{font-family:ui-serif,Georgia,serif;font-weight:600;font-size:23px;line-height:1.2;letter-spacing:-.01em;margin:0 0 2px}
p{margin:0;color:var(--text-2)}
.code{margin-top:6px;font:11px ui-monospace,monospace;color:var(--text-3);text-transform:uppercase;letter-spacing:.02em}
.code .host{text-transform:none}
.button{display:inline-flex;align-items:center;height:28px;padding:0 12px;border-radius:8px;background:var(--primary);color:var(--primary-text);font-weight:500;font-size:13px;text-decoration:none}
</style>)";

constexpr const char* kNoWifi =
    "<svg width=\"48\" height=\"48\" viewBox=\"0 0 48 48\" fill=\"none\" stroke=\"var(--text-3)\" stroke-width=\"3\" "
    "stroke-linecap=\"round\"><path d=\"M6 18a26 26 0 0 1 36 0\"/><path d=\"M12 25a17 17 0 0 1 24 0\"/><path d=\"M18 "
    "32a8 8 0 0 1 12 0\"/><circle cx=\"24\" cy=\"38\" r=\"1.5\" fill=\"var(--text-3)\"/><path d=\"M8 8l32 32\"/></svg>";

}  // namespace

// ---- failures

void WebKitTab::failed(const webkit::NSError& error, bool committed) {
  // The failing URL is preferred and the web view's current URL is the fallback. With neither, url
  // stays empty and no error page can be shown.
  std::optional<std::string> url;
  if (!error.failingURL.empty()) url = error.failingURL;
  else if (webView && !webView->URL().empty()) url = webView->URL();
  // A cancelled load reports no error and shows no page; navigation state is only queued.
  if (error.code == webkit::NSURLErrorCancelled) {
    queueNavigation();
    return;
  }
  // These two codes of the engine's own domain are handled like a cancel: no loadError and no
  // page.
  if (error.domain == webkit::WebKitErrorDomain && (error.code == 102 || error.code == 204)) {
    queueNavigation();
    return;
  }
  // A certificate's failure shows its own page (webkit_tab_security.cpp).
  if (!committed && webView && showCertificateInterstitial(*webView, error, error.failingURL)) return;
  // Sent for every failure that gets this far, committed or not. A missing URL is reported as an
  // empty string.
  emit("loadError", Value::Object{{"url", url.value_or("")},
                                  {"code", static_cast<int64_t>(error.code)},
                                  {"text", error.localizedDescription}});
  // After a commit the page already shown stays. An error page replaces only a load that never
  // committed, and it needs a URL to load under.
  if (!committed && url && webView) {
    showErrorPage(*webView, error, *url);
    return;
  }
  queueNavigation();
}

void WebKitTab::showErrorPage(webkit::WKWebView& view, const webkit::NSError& error, const std::string& url) {
  // showingError is what applyPageColor checks before recolouring a page live.
  errorURL = url;
  showingError = true;
  // Each page gets a new token, which replaces the token of any earlier error page in
  // safety.pageToken.
  safety.pageToken = velto::uuid::forName();
  WebKitErrorPage page = errorPage(url, error, safety.pageColor, safety.pageToken);
  safety.errorTitle = page.title;
  view.loadHTMLString(page.html, url);
}

// ---- the pages

WebKitErrorPage WebKitTab::errorPage(const std::string& url, const webkit::NSError& error,
                                     const std::optional<std::string>& pageColor, const std::string& token) {
  // The host drives the title and the texts. Offline errors skip the code-specific messages
  // entirely.
  std::string host = hostText(url);
  if (isOffline(error)) return offlinePage(host, pageColor, token);
  NetError described = netError(error, host, url);
  // heading and summary are inserted unescaped here. netError builds them from fixed text and
  // strong(), which escapes the host or URL.
  std::string html = std::string("<!doctype html><html><head>") + kMeta + "<title>" + velto::strings::htmlEscaped(host) + "</title>\n" +
                     kNetErrorStyle + "</head><body><main>" + kSadPage + "<h1>" + described.heading + "</h1><p>" +
                     described.summary + "</p>";
  // The "Try" list appears only for codes that carry a suggestion. For example, a refused
  // connection adds "Checking the proxy and the firewall".
  if (described.suggestion)
    html += "<p>Try:</p><ul><li>Checking the connection</li><li>" + *described.suggestion + "</li></ul>";
  html += "<span class=\"code\">" + described.code + "</span>\n" + reloadLink(token, "Reload") + "\n</main></body></html>";
  return {host, html};
}

WebKitErrorPage WebKitTab::offlinePage(const std::string& host, const std::optional<std::string>& pageColor,
                                       const std::string& token) {
  // The theme goes on the html element itself. incognito forces the dark scheme through
  // data-theme, and the inline style carries the page colour's variables.
  std::string html = "<!doctype html><html";
  if (pageColor && *pageColor == "incognito") html += " data-theme=\"dark\"";
  html += " style=\"" + themeVariables(pageColor) + "\"><head>" + kMeta + "<title>" + velto::strings::htmlEscaped(host) +
          " \u00B7 No internet</title>" + kOfflineStyle + "</head><body><header>" + kNoWifi +
          "<div><h1>No internet</h1><p>Try checking your network cables, router, or Wi\u2011Fi.</p>"
          "<p class=\"code\">ERR_INTERNET_DISCONNECTED<span class=\"host\"> \u00B7 " +
          velto::strings::htmlEscaped(host) + "</span></p></div>\n" + reloadLink(token, "Retry") + "\n</header></body></html>";
  // For host "example.com" the title is "example.com · No internet", the same text as the HTML
  // title.
  return {host + " \u00B7 No internet", html};
}

NetError WebKitTab::netError(const webkit::NSError& error, const std::string& host, const std::string& url) {
  // Headings and suggestions shared by several codes below.
  const std::string reached = "This site can\u2019t be reached";
  const std::string working = "This page isn\u2019t working";
  const std::string secure = "This site can\u2019t provide a secure connection";
  const std::string dns = "Checking the proxy, firewall, and DNS configuration";
  const std::string proxy = "Checking the proxy and the firewall";
  const std::string h = strong(host);
  // Any domain other than the URL-loading one gets the generic invalid-response page with no
  // suggestion.
  if (error.domain != webkit::NSURLErrorDomain) return {working, h + " sent an invalid response.", "ERR_FAILED", std::nullopt};
  switch (error.code) {
    case -1003: return {reached, h + "\u2019s server IP address could not be found.", "ERR_NAME_NOT_RESOLVED", dns};
    case -1006: return {reached, h + "\u2019s server IP address could not be found.", "ERR_NAME_RESOLUTION_FAILED", dns};
    case -1004: return {reached, h + " refused to connect.", "ERR_CONNECTION_REFUSED", proxy};
    case -1001: return {reached, h + " took too long to respond.", "ERR_CONNECTION_TIMED_OUT", proxy};
    case -1005: return {reached, "The connection was reset.", "ERR_CONNECTION_RESET", proxy};
    case -1002: return {reached, h + " uses an unsupported protocol.", "ERR_UNKNOWN_URL_SCHEME", std::nullopt};
    case -1007: return {working, h + " redirected you too many times.", "ERR_TOO_MANY_REDIRECTS", std::nullopt};
    case -1011: return {working, h + " sent an invalid response.", "ERR_INVALID_RESPONSE", std::nullopt};
    case -1014: return {working, h + " didn\u2019t send any data.", "ERR_EMPTY_RESPONSE", std::nullopt};
    case -1100:
      return {"Your file couldn\u2019t be accessed", "It may have been moved, edited, or deleted.", "ERR_FILE_NOT_FOUND",
              std::nullopt};
    case -1102:
      return {"Access to the file was denied",
              "The file at " + h + " is not readable. It may have been removed, moved, or file permissions may be preventing access.",
              "ERR_ACCESS_DENIED", std::nullopt};
    case -1200: return {secure, h + " sent an invalid response.", "ERR_SSL_PROTOCOL_ERROR", std::nullopt};
    case -1205:
    case -1206: return {secure, h + " sent an invalid response.", "ERR_BAD_SSL_CLIENT_AUTH_CERT", std::nullopt};
    // Unlisted codes show the full URL, escaped by strong(), rather than the host.
    default:
      return {reached,
              "The webpage at " + strong(url) + " might be temporarily down or it may have moved permanently to a new web address.",
              "ERR_FAILED", std::nullopt};
  }
}

std::string WebKitTab::themeVariables(const std::optional<std::string>& color) {
  // An empty result leaves the inline style empty, so the stylesheet defaults apply. An unknown
  // name does the same.
  if (!color) return "";
  std::string name = *color == "incognito" ? "neutral" : *color;
  const Swatch* swatch = nullptr;
  for (const auto& s : kSwatches)
    if (name == s.name) swatch = &s;
  if (!swatch) return "";
  double base[3] = {double(swatch->red), double(swatch->green), double(swatch->blue)};
  // Neutral is flattened to one grey using luminance weights. From (142,142,147): 0.2126·142 +
  // 0.7152·142 + 0.0722·147 ≈ 142.4, so all three channels become 142.
  if (name == "neutral") {
    double grey = std::round(0.2126 * base[0] + 0.7152 * base[1] + 0.0722 * base[2]);
    base[0] = base[1] = base[2] = grey;
  }
  const double paper[3] = {247, 245, 238};
  const double black[3] = {0, 0, 0};
  // mix moves each channel a fraction f of the way from the swatch toward the target and rounds
  // it. It returns "rgb(" and the channels with no closing parenthesis, so a caller can append an
  // alpha such as " / .68" before the declaration closes it.
  auto mix = [&base](const double* target, double f) {
    std::string out = "rgb(";
    for (int i = 0; i < 3; ++i) {
      if (i) out += " ";
      out += std::to_string(static_cast<long>(std::round(base[i] + f * (target[i] - base[i]))));
    }
    return out;
  };
  // Plum (192,122,152) gives bgLight 192+0.88·55 → 240, 122+0.88·123 → 230 and 152+0.88·86 → 228.
  // bgDark keeps 18% of each channel: 35, 22, 27.
  std::string bgLight = mix(paper, 0.88), bgDark = mix(black, 0.82);
  std::string textLight = mix(black, 0.80), textDark = mix(paper, 0.90);
  // The declaration closes the light rgb( after light, then closes both the dark rgb( and
  // light-dark( after dark, e.g. "--bg:light-dark(rgb(240 230 228),rgb(35 22 27))".
  auto declaration = [](const char* name, const std::string& light, const std::string& dark) {
    return std::string("--") + name + ":light-dark(" + light + ")," + dark + "))";
  };
  // primary-text reuses the background colours, so the button text matches the page.
  return declaration("bg", bgLight, bgDark) + ";" + declaration("text", textLight, textDark) + ";" +
         declaration("text-2", textLight + " / .68", textDark + " / .68") + ";" +
         declaration("text-3", textLight + " / .46", textDark + " / .45") + ";" +
         declaration("primary", mix(black, 0.66), mix(paper, 0.60)) + ";" + declaration("primary-text", bgLight, bgDark);
}

void WebKitTab::applyPageColor(const std::optional<std::string>& color) {
  // The colour is stored even when no error page is showing, so the next offline page is built
  // with it.
  if (color == safety.pageColor) return;
  safety.pageColor = color;
  // Only a shown error page in a live view is recoloured.
  if (!showingError || !webView) return;
  bool dark = color && *color == "incognito";
  // Only the offline page has a header element, so the script leaves the network-error page alone.
  // It replaces the whole inline style, so a colour with no theme clears the previous one.
  std::string script = "(() => { const r = document.documentElement; if (!document.querySelector('header')) return; "
                       "r.setAttribute('style', " + jsString(themeVariables(color)) + "); if (" +
                       (dark ? "'dark'" : "null") + ") r.dataset.theme = 'dark'; else delete r.dataset.theme; })()";
  // Runs in the page's content world, where the document's own elements are reached.
  webView->evaluateJavaScript(script, webkit::WKContentWorld::page(), nullptr);
}
