/*
 * Shows the system share picker for a link or for text, anchored in a window; when the launch is
 * in the background it logs what would have been shown to activation.log in the data directory
 * instead. One process-wide delegate holds the window, the caller's completion and any file URL
 * being shared. Each new picker first finishes the pending completion, so each completion runs at
 * most once. A shared file is removed unless a service is chosen, and at once when no window can
 * host the picker or the launch is in the background.
 */
#include "shell/menus/share_picker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>

#include "base/url.h"
#include "host/launch_config.h"
#include "host/page_view/shared_images.h"
#include "host/windows/interface_scale.h"
#include "platform/appkit/application.h"
#include "platform/appkit/sharing.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/foundation/clock.h"
#include "shell/menus/share_menu.h"
#include "shell/windows/window_manager.h"

namespace SharePicker {

namespace {

// The one delegate of the pickers: the window the share belongs to, the caller's completion and
// a temporary image being shared.
struct ShareDelegate {
  std::weak_ptr<appkit::NSWindow> window;
  std::function<void()> done;
  std::optional<std::string> file;

  // The completion is cleared before it runs, so a completion that starts another share installs
  // its own without being run twice.
  void finishPending() {
    auto pending = std::move(done);
    done = nullptr;
    if (pending) pending();
  }
  // False means the picker closed with no service; then the file is removed, and either way it is
  // forgotten.
  void chose(bool service) {
    if (!service && file) velto_shared_images::RemoveSharedImage(*file);
    file.reset();
    finishPending();
  }
};

ShareDelegate& delegate() {
  static ShareDelegate* d = new ShareDelegate();
  return *d;
}

// Holds the latest picker so it stays alive while shown.
std::shared_ptr<appkit::NSSharingServicePicker>& current() {
  static std::shared_ptr<appkit::NSSharingServicePicker> picker;
  return picker;
}

// An unknown or absent id falls back to the key window, which may also be null.
appkit::WindowRef windowFor(const std::optional<std::string>& windowId) {
  if (windowId) {
    if (auto w = WindowManager::shared().window(*windowId)) return w;
  }
  return appkit::NSApplication::shared().keyWindow();
}

// %g drops trailing zeros: 400.0 gives "400" and 0.5 gives "0.5".
std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

std::string rectText(const appkit::NSRect& r) {
  return "{{" + number(r.minX()) + ", " + number(r.minY()) + "}, {" + number(r.width()) + ", " + number(r.height()) + "}}";
}

struct Placement {
  appkit::NSRect rect;
  appkit::NSRect inWindow;
  int edge = 1;
};

// Without a four-number anchor, a 2 by 2 rect is set at half the root's width and at y 40; a root
// 800 wide gives {{399, 40}, {2, 2}}. The rect goes from root to window to view, and min and abs
// keep its size positive whichever way the view is flipped.
Placement placement(const appkit::WindowRef& window, const appkit::ViewRef& view, const std::optional<std::vector<double>>& anchor) {
  appkit::NSRect root;
  Placement p;
  if (anchor && anchor->size() == 4) {
    root = appkit::NSRect::make((*anchor)[0], (*anchor)[1], (*anchor)[2], (*anchor)[3]);
  } else {
    double w = 0;
    if (auto rootView = VeltoInterfaceScale::rootOfWindow(window)) {
      w = rootView->frame().width();
    } else {
      w = VeltoInterfaceScale::rootLengthFromWindow(view->frame().width());
    }
    root = appkit::NSRect::make(w * 0.5 - 1, 40, 2, 2);
  }
  p.inWindow = VeltoInterfaceScale::windowRectFromRoot(root, window);
  appkit::NSPoint a = view->convertPointFromView({p.inWindow.minX(), p.inWindow.minY()}, nullptr);
  appkit::NSPoint b = view->convertPointFromView({p.inWindow.maxX(), p.inWindow.maxY()}, nullptr);
  p.rect = appkit::NSRect::make(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
  // Only an anchor chooses the edge: 2 when its middle is left of the view's middle, else 0;
  // without an anchor it stays 1.
  if (anchor && anchor->size() == 4) p.edge = p.rect.midX() < view->bounds().midX() ? 2 : 0;
  return p;
}

// The query is cut from the logged URL, and a missing title logs as empty.
std::string describe(const std::string& url, const std::optional<std::string>& title) {
  return "url=" + std::string(velto::url::withoutQuery(url)) + " title=\"" + title.value_or("") + "\"";
}

void log(const std::string& line) {
  const auto& dir = VeltoLaunchConfig::shared().dataDirectory();
  // With no data directory, nothing is logged.
  if (!dir) return;
  // Timestamps are UTC to the second, and lines are appended.
  std::time_t now = static_cast<std::time_t>(foundation::Clock::wallMillis() / 1000);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::ofstream out(*dir + "/activation.log", std::ios::app | std::ios::binary);
  out << stamp << " " << line << "\n";
}

std::string servicesText(const std::vector<appkit::SharingItem>& items) {
  std::string out;
  // Titles are joined with "|", and the text is empty when no service applies.
  for (const auto& s : appkit::NSSharingService::sharingServicesForItems(items)) out += (out.empty() ? "" : "|") + s->title;
  return out;
}

void present(const appkit::WindowRef& window, const appkit::ViewRef& view, const Placement& at,
             appkit::SharingItem item, std::function<void()> done, std::optional<std::string> file) {
  // A completion still pending from an earlier picker runs first.
  delegate().finishPending();
  delegate().window = window;
  delegate().done = std::move(done);
  delegate().file = std::move(file);
  auto picker = std::make_shared<appkit::NSSharingServicePicker>(std::vector<appkit::SharingItem>{std::move(item)});
  picker->setDelegate([](const std::shared_ptr<appkit::NSSharingService>& chosen) { delegate().chose(chosen != nullptr); });
  current() = picker;
  picker->showRelativeToRect(at.rect, view, at.edge);
}

}  // namespace

void show(const std::string& url, const std::optional<std::string>& title, const std::optional<std::string>& windowId,
          const std::optional<std::vector<double>>& anchor, std::function<void()> done) {
  // Early returns run the completion directly; only a shown picker hands it to the delegate.
  auto finish = [&] {
    if (done) done();
  };
  appkit::WindowRef window = windowFor(windowId);
  auto parsed = velto::url::parse(url);
  // An unparsable URL finishes without removing anything.
  if (!parsed) return finish();
  bool isFile = parsed->scheme == "file";
  if (!window || !window->contentView()) {
    if (isFile) velto_shared_images::RemoveSharedImage(url);
    return finish();
  }
  appkit::ViewRef view = window->contentView();
  Placement at = placement(window, view, anchor);
  // An absent or empty title falls back to the URL's host.
  appkit::SharingItem item{true, url, title && !title->empty() ? *title : parsed->host};
  if (VeltoLaunchConfig::shared().background()) {
    log("share sheet (not shown): " + describe(url, title) + " window=#" + std::to_string(window->windowNumber()) +
        " anchor=" + rectText(at.rect) + " inWindow=" + rectText(at.inWindow) + " services=" + servicesText({item}));
    if (isFile) velto_shared_images::RemoveSharedImage(url);
    return finish();
  }
  present(window, view, at, item, std::move(done), isFile ? std::optional<std::string>(url) : std::nullopt);
}

void showText(const std::string& text, const std::optional<std::string>& windowId,
              const std::optional<std::vector<double>>& anchor, std::function<void()> done) {
  appkit::WindowRef window = windowFor(windowId);
  if (text.empty() || !window || !window->contentView()) {
    if (done) done();
    return;
  }
  appkit::ViewRef view = window->contentView();
  Placement at = placement(window, view, anchor);
  appkit::SharingItem item{false, text, ""};
  if (VeltoLaunchConfig::shared().background()) {
    size_t characters = 0;
    for (unsigned char c : text) {
      // Counts UTF-8 lead bytes, so "né" is three bytes but two characters.
      if ((c & 0xC0) != 0x80) ++characters;
    }
    log("share sheet (not shown): text of " + std::to_string(characters) + " characters window=#" +
        std::to_string(window->windowNumber()) + " anchor=" + rectText(at.rect) + " inWindow=" + rectText(at.inWindow) +
        " services=" + servicesText({item}));
    if (done) done();
    return;
  }
  present(window, view, at, item, std::move(done), std::nullopt);
}

void perform(const std::string& service, const std::string& url, const std::optional<std::string>& title,
             const std::optional<std::string>& windowId) {
  // Only parsable URLs and services offered for a link go on. In the background the share is
  // logged; otherwise the pending completion is finished and the window recorded.
  if (!velto::url::parse(url)) return;
  bool known = false;
  for (const std::string& name : ShareServices::serviceTitles()) known = known || name == service;
  if (!known) return;
  if (VeltoLaunchConfig::shared().background()) {
    log("share via " + service + " (not performed): " + describe(url, title));
    return;
  }
  delegate().finishPending();
  delegate().window = windowFor(windowId);
}

}  // namespace SharePicker
