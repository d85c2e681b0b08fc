// Tools beside the page: WebKit's inspector shown, toggled or closed, and the page's source (the
// exact bytes the main frame loaded, decoded with the page's own character set) opened in a new
// foreground tab as a numbered, escaped listing that runs no script.
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <regex>

#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "base/utf8.h"
#include "platform/webkit/inspector.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_tab_history.h"
#include "webkit/webkit_web_view.h"

namespace {

using velto::Value;

// The bytes in the named character set, or none when the set is unknown or the bytes don't fit it.
std::optional<std::string> decoded(const std::string& bytes, const std::string& charset) {
  // The stop callback turns any byte sequence invalid in the charset into an error instead of a
  // substitution. A mismatch therefore returns none, and viewSource falls back to lenient UTF-8.
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset.c_str(), &status);
  if (U_FAILURE(status) || !converter) return std::nullopt;
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter, status);
  ucnv_close(converter);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Line numbers sit right-aligned and unselectable beside lines kept as written. Ticking the #w
// checkbox makes the sibling table wrap long lines through the :checked~ selector.
constexpr const char* kListingStyle =
    "<style>body{margin:0;font:13px/1.4 ui-monospace,Menlo,monospace}"
    "#w{margin:8px 4px 8px 16px}label{font:12px system-ui,-apple-system,sans-serif}"
    "table{border-collapse:collapse}"
    "td.n{color:GrayText;text-align:right;padding:0 8px 0 16px;vertical-align:top;user-select:none}"
    "td.l{white-space:pre;padding-right:16px}"
    "#w:checked~table td.l{white-space:pre-wrap;word-break:break-all}</style>";

}  // namespace

void WebKitTab::showDevTools(const std::optional<std::string>& panel) { showWebKitDevTools(panel); }

// The inspector is enabled before anything else. A "toggle" closes it only while it is visible;
// every other case, a toggle while hidden included, shows it.
void WebKitTab::showWebKitDevTools(const std::optional<std::string>& panel) {
  if (!webView) return;
  if (!webkit::WKInspector::enable(*webView)) {
    velto::log::line("[webkit] ", "Web Inspector isn't available");
    return;
  }
  bool visible = webkit::WKInspector::isVisible(*webView);
  if (panel && *panel == "toggle" && visible) {
    webkit::WKInspector::close(*webView);
    return;
  }
  // "console" and "inspect" open the inspector as it stands: no panel is chosen from here.
  webkit::WKInspector::show(*webView);
  WebKitTab::counted("devTools");
}

// Produces one table row per line split on \n, with a trailing \r dropped and each line
// HTML-escaped. For "a\r\nb\n" the rows are 1 "a", 2 "b" and an empty row 3.
std::string WebKitTab::sourcePage(const std::string& text, const std::string& url) {
  std::string rows;
  size_t start = 0, number = 1;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number > 1) rows += "\n";
    rows += "<tr><td class=n>" + std::to_string(number) + "</td><td class=l>" + velto::strings::htmlEscaped(line) + "</td></tr>";
    if (end == std::string::npos) break;
    start = end + 1;
    ++number;
  }
  std::string title = "view-source:" + std::regex_replace(url, std::regex("^[a-z]+://"), "",
                                                          std::regex_constants::format_first_only);
  return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"color-scheme\" content=\"light dark\">"
         "<title>" + velto::strings::htmlEscaped(title) + "</title>" + kListingStyle +
         "</head><body><input type=\"checkbox\" id=\"w\"><label for=\"w\">Line wrap</label><table>\n" + rows +
         "\n</table></body></html>";
}

// Only http, https and file pages are listed. The page's character set is read in the hub's script
// world first, then the main frame's bytes; the title uses the URL captured when the listing was
// asked for.
void WebKitTab::viewSource() {
  if (!webView) return;
  auto parsed = velto::url::parse(webView->URL());
  std::string scheme = parsed ? parsed->scheme : "";
  if (scheme != "http" && scheme != "https" && scheme != "file") return;
  std::weak_ptr<WebKitTab> weak = self();
  std::weak_ptr<WebKitWebView> weakView = webView;
  std::string url = webView->URL();
  webView->evaluateJavaScript("document.characterSet", WebKitHub::world(),
                              [weak, weakView, url](Value charset, std::optional<std::string>) {
                                auto view = weakView.lock();
                                if (!view) return;
                                // A non-string result falls back to UTF-8.
                                std::string set = charset.isString() ? charset.asString() : "UTF-8";
                                view->mainResourceData([weak, url, set](std::optional<std::string> bytes) {
                                  auto tab = weak.lock();
                                  // Nothing opens when the tab is gone or closed, or when the
                                  // engine gives no bytes.
                                  if (!tab || tab->closed || !bytes) return;
                                  std::string text = decoded(*bytes, set).value_or(velto::utf8::lenient(*bytes));
                                  tab->openSource(text, url);
                                });
                              });
}

// The listing uses the tab's profile configuration with content scripts turned off and is stamped
// for the profile's history. It reaches the UI as a transfer key in the openWindow event, with an
// empty url.
void WebKitTab::openSource(const std::string& text, const std::string& url) {
  auto configuration = WebKitHub::shared().configuration(profile);
  configuration->defaultWebpagePreferences.allowsContentJavaScript = false;
  auto listing = WebKitWebView::make({}, configuration);
  if (!listing) return;
  WebKitTabHistory::stamp(*listing, profile);
  listing->loadHTMLString(sourcePage(text, url), "");
  std::string key = WebKitHub::shared().transfers.offer(listing);
  WebKitTab::counted("viewSource");
  emit("openWindow", Value::Object{{"url", ""}, {"disposition", "foreground"}, {"adoptId", key}, {"userGesture", true}});
}
