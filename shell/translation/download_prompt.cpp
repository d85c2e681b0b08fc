/*
 * Builds the text that asks the user to install a language pair's package, and runs that ask
 * inside a window of the app. run picks a host window, plants a tiny view in its content view, and
 * on a later main-queue turn checks whether the pair is installed. It then reports through one
 * closure that removes the view and calls done, with ask's text as the error when the pair is
 * missing.
 */
#include "shell/translation/download_prompt.h"

#include <memory>

#include "platform/appkit/application.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/translation/language_pairs.h"
#include "platform/translation/language_services.h"
#include "shell/translation/translate_module.h"

namespace translation {

namespace {

// Prefers the key window, then the main window, then the first visible window in the app's list;
// null when none qualifies, which run turns into the no-window error.
appkit::WindowRef hostWindow() {
  appkit::NSApplication& app = appkit::NSApplication::shared();
  if (auto key = app.keyWindow()) return key;
  if (auto main = app.mainWindow()) return main;
  for (const appkit::WindowRef& window : app.windows())
    if (window && window->isVisible()) return window;
  return nullptr;
}

// Falls back to the raw identifier when the service has no display name for it.
std::string name(const std::string& identifier) {
  return translation_service::languageName(identifier).value_or(identifier);
}

}  // namespace

std::string DownloadPrompt::ask(const std::string& source, const std::string& target) {
  auto package = translation_service::packageFor(source, target);
  if (!package) return "No translation from " + name(source) + " to " + name(target) + " is available";
  return "To translate from " + name(source) + " to " + name(target) + ", install the package " + package->package;
}

void DownloadPrompt::run(const std::string& source, const std::string& target, std::function<void(std::string)> done) {
  appkit::WindowRef window = hostWindow();
  appkit::ViewRef content = window ? window->contentView() : nullptr;
  if (!content) return done(TranslateError::description(TranslateError::noWindow));
  auto host = appkit::NSView::make(appkit::NSRect::make(0, 0, 1, 1));
  content->addSubview(host);
  // Shared by every copy of report, so done runs at most once and the view is removed once,
  // however often report is reached.
  auto finished = std::make_shared<bool>(false);
  auto report = [host, finished, done](std::string error) {
    if (*finished) return;
    *finished = true;
    host->removeFromSuperview();
    done(std::move(error));
  };
  // The pair is ready once its package is installed; the ask is answered on a later turn, as the
  // user would answer it.
  dispatch::Queue::main().async([source, target, report] {
    bool installed = translation_service::status(source, target) == translation_service::Availability::installed;
    report(installed ? std::string() : ask(source, target));
  });
}

}  // namespace translation
