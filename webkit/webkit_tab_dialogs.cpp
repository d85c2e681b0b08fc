// The tab's sheets, one at a time through its dialog queue, and the page's script dialogs: an
// alert, a confirmation and a text prompt as alerts on the tab's window, titled by the asking
// origin's host. From a page's second dialog on the user may stop the page's dialogs until its
// next main-frame commit. A tab off screen doesn't hold its page: a confirmation answers no and a
// prompt nothing at once, an alert completes at once and is shown when the tab is next seen.
// Background instances never show script dialogs. A file input's open panel is shown at once as a
// sheet, filtered to the types the input accepts.
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "base/utf8.h"
#include "host/launch_config.h"
#include "platform/appkit/panels.h"
#include "webkit/webkit_file_types.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_display_capture.h"

namespace {

constexpr const char* kSuppressionTitle = "Prevent this page from creating additional dialogs";

bool background() { return VeltoLaunchConfig::shared().background(); }

// The show action of a script dialog: the alert as a sheet, its answer given once, and the page's
// dialogs stopped when the user ticked the box on a dialog that offered it.
WebKitPageDialogs::Show scriptDialogShow(std::weak_ptr<WebKitTab> weak, std::shared_ptr<appkit::NSAlert> alert,
                                         bool offersSuppression, std::function<void(long)> answered,
                                         std::function<void()> cancelled) {
  return [weak, alert, offersSuppression, answered, cancelled](const appkit::WindowRef& window,
                                                               WebKitPageDialogs::Settle settle) -> appkit::WindowRef {
    auto tab = weak.lock();
    if (!tab || tab->safety.dialogs->suppressed) {
      if (settle() && cancelled) cancelled();
      return nullptr;
    }
    if (offersSuppression) {
      alert->showsSuppressionButton = true;
      alert->suppressionButtonTitle = kSuppressionTitle;
    }
    alert->beginSheetModalForWindow(window, [weak, alert, settle, offersSuppression, answered](long response) {
      if (!settle()) return;
      if (offersSuppression && alert->suppressed)
        if (auto tab = weak.lock()) {
          tab->safety.dialogs->suppressed = true;
          WebKitTab::counted("scriptDialogsSuppressed");
        }
      if (answered) answered(response);
    });
    return alert->sheetWindow();
  };
}

std::shared_ptr<appkit::NSAlert> scriptAlert(const std::string& origin, const std::string& message) {
  auto alert = std::make_shared<appkit::NSAlert>();
  alert->messageText = WebKitTab::sheetTitle(origin);
  alert->informativeText = WebKitPageDialogs::elidedMessage(message);
  alert->addButtonWithTitle("OK");
  return alert;
}

// A default text of more than 2000 characters keeps its first 1999 and "…".
std::string shortenedDefault(const std::string& text) {
  size_t at = 0, count = 0, cut = 0;
  while (at < text.size()) {
    if (count == 1999) cut = at;
    at += velto::utf8::codePointAt(text, at).length;
    if (++count > 2000) return text.substr(0, cut) + "…";
  }
  return text;
}

// A cancel that also ends the alert's sheet, when it shows, with the cancelled response.
std::function<void()> endingSheet(std::shared_ptr<appkit::NSAlert> alert, std::function<void()> cancelled) {
  return [alert, cancelled] {
    if (alert->isShowing()) alert->answer(WebKitPageDialogs::kCancelledCode);
    if (cancelled) cancelled();
  };
}

}  // namespace

std::string WebKitTab::sheetTitle(const std::string& origin) {
  // The engine's security origin: a port out of range still leaves its host to show.
  auto parsed = velto::url::parseIgnoringPortRange(origin);
  std::string host = parsed && parsed->hasAuthority ? parsed->host : "";
  return host.empty() ? "This page says" : host + " says";
}

bool WebKitTab::showsDialogs() const { return !closed && visible && window(); }

void WebKitTab::presentDialog(std::function<void()> cancel, WebKitPageDialogs::Show show) {
  if (closed) {
    if (cancel) cancel();
    return;
  }
  std::weak_ptr<WebKitTab> weak = self();
  safety.dialogs->parent = [weak]() -> appkit::WindowRef {
    auto tab = weak.lock();
    return tab && tab->showsDialogs() ? tab->window() : nullptr;
  };
  if (!showsDialogs()) counted("dialogHeldWhileHidden");
  safety.dialogs->present(std::move(cancel), std::move(show));
}

void WebKitTab::presentScriptDialog(std::shared_ptr<appkit::NSAlert> alert, std::function<void(long)> answered,
                                    std::function<void()> cancelled) {
  if (safety.dialogs->suppressed || background()) {
    if (cancelled) cancelled();
    return;
  }
  bool offers = ++safety.dialogs->scriptDialogsThisPage > 1;
  presentDialog(endingSheet(alert, cancelled), scriptDialogShow(self(), alert, offers, std::move(answered), cancelled));
}

void WebKitTab::endPageDialogs(bool newPage) {
  safety.dialogs->cancelAll();
  // Screen sharing asked by the page that goes is denied with its dialogs.
  WebKitDisplayCapture::denyAll(*this);
  if (!newPage) return;
  safety.dialogs->scriptDialogsThisPage = 0;
  safety.dialogs->suppressed = false;
}

void WebKitTab::runJavaScriptAlertPanel(webkit::WKWebView&, const std::string& message, const std::string& origin,
                                        std::function<void()> done) {
  auto alert = scriptAlert(origin, message);
  if (showsDialogs()) {
    presentScriptDialog(alert, [done](long) { done(); }, done);
    return;
  }
  // The page goes on; the alert waits for the tab to be seen.
  done();
  if (closed || safety.dialogs->suppressed || background()) return;
  bool offers = ++safety.dialogs->scriptDialogsThisPage > 1;
  presentDialog(endingSheet(alert, nullptr), scriptDialogShow(self(), alert, offers, nullptr, nullptr));
}

void WebKitTab::runJavaScriptConfirmPanel(webkit::WKWebView&, const std::string& message, const std::string& origin,
                                          std::function<void(bool)> done) {
  if (!showsDialogs()) {
    counted("dialogSuppressedWhileHidden");
    done(false);
    return;
  }
  auto alert = scriptAlert(origin, message);
  alert->addButtonWithTitle("Cancel");
  presentScriptDialog(
      alert, [done](long response) { done(response == appkit::NSAlertFirstButtonReturn); }, [done] { done(false); });
}

void WebKitTab::runJavaScriptTextInputPanel(webkit::WKWebView&, const std::string& prompt,
                                            const std::string& defaultText, const std::string& origin,
                                            std::function<void(std::optional<std::string>)> done) {
  if (!showsDialogs()) {
    counted("dialogSuppressedWhileHidden");
    done(std::nullopt);
    return;
  }
  auto alert = scriptAlert(origin, prompt);
  appkit::NSAlert::TextField field;
  field.stringValue = shortenedDefault(defaultText);
  field.size = {260, 24};
  field.initialFirstResponder = true;
  alert->accessoryTextField = field;
  alert->addButtonWithTitle("Cancel");
  presentScriptDialog(
      alert,
      [alert, done](long response) {
        if (response == appkit::NSAlertFirstButtonReturn && alert->accessoryTextField)
          done(alert->accessoryTextField->stringValue);
        else
          done(std::nullopt);
      },
      [done] { done(std::nullopt); });
}

void WebKitTab::runOpenPanel(webkit::WKWebView&, const webkit::WKOpenPanelParameters& parameters,
                             std::function<void(std::optional<std::vector<std::string>>)> done) {
  if (!showsDialogs()) {
    done(std::nullopt);
    return;
  }
  if (background()) {
    velto::log::line("[webkit] ", "file panel (background mode, not shown)");
    done(std::nullopt);
    return;
  }
  auto panel = appkit::NSOpenPanel::openPanel();
  panel->allowsMultipleSelection = parameters.allowsMultipleSelection;
  panel->canChooseDirectories = parameters.allowsDirectories;
  panel->canChooseFiles = true;
  std::vector<std::string> types = WebKitFileTypes::accepted(parameters);
  if (!types.empty()) {
    WebKitFileTypes::offer(types, *panel);
    counted("uploadFiltered");
  }
  panel->beginSheetModalForWindow(window(), [panel, done](long response) {
    if (response != appkit::NSModalResponseOK) return done(std::nullopt);
    std::vector<std::string> paths;
    for (const std::string& url : panel->URLs)
      if (auto path = velto::strings::fileURLPath(url)) paths.push_back(*path);
    done(paths.empty() ? std::nullopt : std::optional(paths));
  });
}
