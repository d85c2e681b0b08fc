// The tab's page as a file: printing and "Save As…". Both ask where the file goes with a save
// panel on the tab's window (background instances answer it from their answer file without
// showing it). Printing writes a PDF through the web view's print operation (GTK's print dialog
// can't attach to the window here). A saved page is a web archive (MHTML) or the page's source,
// chosen by the name's extension, written to a hidden ".<UUID>.velto-saving" file beside the
// destination, marked downloaded from the page and moved into place; a failed save removes it.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "base/uuid.h"
#include "host/consent_stamp.h"
#include "host/launch_config.h"
#include "host/velto_events.h"
#include "platform/appkit/panels.h"
#include "webkit/webkit_download_names.h"
#include "webkit/webkit_downloads.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

using velto::Value;

// The file a panel's answer names (a file URL or a path), or none.
std::optional<std::string> chosenPath(const std::string& answer) {
  if (!answer.empty() && answer.front() == '/') return answer;
  auto url = velto::url::parse(answer);
  return url ? url->filePath() : std::nullopt;
}

// What the page is called in a proposed file name: its title, its host, or "Untitled".
std::string pageName(WebKitWebView& view) {
  std::string title = view.title();
  if (!title.empty()) return title;
  auto url = velto::url::parse(view.URL());
  if (url && !url->host.empty()) return url->host;
  return "Untitled";
}

void countWith(const VeltoConsentStamp& stamp, const char* name) {
  VeltoEvents::emit("webKit.counted", Value(stamp.onto(Value::Object{{"name", name}})));
}

void saveFailed(const VeltoConsentStamp& stamp) {
  velto::log::line("[webkit] ", "Save Page failed");
  countWith(stamp, "savePageFailure");
}

}  // namespace

// ---- printing

void WebKitTab::print() {
  auto window = this->window();
  if (!webView || !window) return;
  if (VeltoLaunchConfig::shared().background()) velto::log::line("[webkit] ", "print panel (background mode, not shown)");
  auto panel = appkit::NSSavePanel::savePanel();
  panel->allowedContentTypes = {"com.adobe.pdf"};
  panel->nameFieldStringValue = WebKitDownloadNames::safe(pageName(*webView)) + ".pdf";
  panel->canCreateDirectories = true;
  std::weak_ptr<WebKitTab> weak = self();
  std::weak_ptr<WebKitWebView> weakView = webView;
  panel->beginSheetModalForWindow(window, [weak, weakView, panel](long response) {
    auto tab = weak.lock();
    auto view = weakView.lock();
    auto path = chosenPath(panel->URL);
    if (response != appkit::NSModalResponseOK || !tab || !view || !path) return;
    view->printToPDF(*path, [](std::optional<std::string> error) {
      if (error) velto::log::line("[webkit] ", "printing failed: " + *error);
    });
  });
}

// ---- saving

WebKitTab::SaveFormat WebKitTab::saveFormatFor(const std::string& name) {
  std::string lower = velto::strings::lowerASCII(name);
  return lower.ends_with(".html") || lower.ends_with(".htm") ? SaveFormat::pageSource : SaveFormat::webArchive;
}

void WebKitTab::savePage() {
  auto window = this->window();
  if (!webView || !window) return;
  auto url = velto::url::parse(webView->URL());
  std::string scheme = url ? velto::strings::lowerASCII(url->scheme) : "";
  if (scheme != "http" && scheme != "https" && scheme != "file") return;
  auto panel = appkit::NSSavePanel::savePanel();
  panel->allowedContentTypes = {"multipart/related", "public.html"};
  panel->nameFieldStringValue = WebKitDownloadNames::safe(pageName(*webView)) + ".mhtml";
  panel->canCreateDirectories = true;
  std::weak_ptr<WebKitTab> weak = self();
  std::weak_ptr<WebKitWebView> weakView = webView;
  WebKitHub::shared().downloads->resolveDestination(profile, [weak, weakView, panel](std::string folder, bool) {
    auto tab = weak.lock();
    auto view = weakView.lock();
    auto window = tab ? tab->window() : nullptr;
    if (!tab || !view || !window || tab->closed || tab->webView != view) return;  // dropped unseen
    panel->directoryURL = folder;
    panel->beginSheetModalForWindow(window, [weak, weakView, panel](long response) {
      auto tab = weak.lock();
      auto view = weakView.lock();
      auto destination = chosenPath(panel->URL);
      if (response != appkit::NSModalResponseOK || !destination || !tab || !view) return;
      VeltoConsentStamp stamp = VeltoConsentStamp::begin();
      std::string source = view->URL();
      std::string profile = tab->profile;
      tab->pageData(saveFormatFor(*destination), *view, [stamp, source, profile, destination](std::optional<std::string> data) {
        writeSavedPage(data, *destination, source, profile, stamp);
      });
    });
  });
}

void WebKitTab::pageData(SaveFormat format, WebKitWebView& view, std::function<void(std::optional<std::string>)> done) {
  if (format == SaveFormat::webArchive) return view.createWebArchiveData(std::move(done));
  view.mainResourceData(std::move(done));
}

bool WebKitTab::writeSavedPage(const std::optional<std::string>& data, const std::string& destination,
                               const std::string& source, const std::string& profile, const VeltoConsentStamp& stamp) {
  if (!data) {
    saveFailed(stamp);
    return false;
  }
  size_t slash = destination.rfind('/');
  std::string folder = slash == std::string::npos ? "." : destination.substr(0, slash);
  std::string temp = folder + "/." + velto::uuid::random().value_or(velto::uuid::forName()) + ".velto-saving";
  // A hidden partial file never stays behind a failure.
  if (velto::files::writeNewFile(temp, *data) != 0) {
    ::unlink(temp.c_str());
    saveFailed(stamp);
    return false;
  }
  std::optional<std::string> from = source.empty() ? std::nullopt : std::optional<std::string>(source);
  WebKitDownloads::markDownloaded(temp, from, std::nullopt, profile);
  // A file at the destination is replaced in one step; a folder or a link's folder there fails.
  if (::rename(temp.c_str(), destination.c_str()) != 0) {
    ::unlink(temp.c_str());
    saveFailed(stamp);
    return false;
  }
  WebKitDownloads::markDownloaded(destination, from, std::nullopt, profile);
  countWith(stamp, "savePage");
  return true;
}
