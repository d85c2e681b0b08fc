/*
 * Offers each window's page for continuing on another device, and accepts pages continued here.
 * table maps window ids to the URL their activity carries. setActivity replaces a window's
 * activity only when its URL changes and otherwise just retitles it. removeActivity drops both the
 * entry and the activity.
 */
#include "shell/windows/handoff.h"

#include "base/strings.h"
#include "base/url.h"
#include "platform/appkit/window.h"
#include "shell/open_url_inbox.h"
#include "shell/windows/window_manager.h"

namespace Handoff {

namespace {

std::map<std::string, std::string>& table() {
  // Allocated once and never freed, so it stays usable through static destruction.
  static auto* urls = new std::map<std::string, std::string>();
  return *urls;
}

bool isWeb(const std::string& url) {
  auto parsed = velto::url::parse(url);
  if (!parsed) return false;
  // The scheme is compared lowercased, so HTTPS counts as https.
  std::string scheme = velto::strings::lowerASCII(parsed->scheme);
  return scheme == "http" || scheme == "https";
}

void removeActivity(const std::string& windowId, const appkit::WindowRef& window) {
  table().erase(windowId);
  if (auto current = handoff::userActivityOf(window.get())) current->invalidate();
  handoff::setUserActivity(window.get(), nullptr);
}

}  // namespace

const std::map<std::string, std::string>& urls() { return table(); }

void setActivity(const std::string& windowId, const std::optional<std::string>& url,
                 const std::optional<std::string>& title) {
  auto record = WindowManager::shared().record(windowId);
  if (!record) return;
  const appkit::WindowRef& window = record->window;
  // A private window's page stays on this device.
  if (!url || record->incognito || !isWeb(*url)) return removeActivity(windowId, window);
  auto current = handoff::userActivityOf(window.get());
  auto found = table().find(windowId);
  // Same URL with an activity still attached: only the title changes.
  if (found != table().end() && found->second == *url && current) {
    current->title = title;
    return;
  }
  table()[windowId] = *url;
  if (current) current->invalidate();
  auto activity = std::make_shared<handoff::NSUserActivity>(handoff::NSUserActivityTypeBrowsingWeb);
  activity->webpageURL = *url;
  activity->title = title;
  activity->eligibleForHandoff = true;
  handoff::setUserActivity(window.get(), activity);
  // Only the key window's activity becomes the current one.
  if (window->isKeyWindow()) activity->becomeCurrent();
}

bool continueActivity(const std::string& activityType, const std::optional<std::string>& webpageURL) {
  // Anything but a web browsing activity with a non-empty URL is declined.
  if (activityType != handoff::NSUserActivityTypeBrowsingWeb || !webpageURL || webpageURL->empty()) return false;
  OpenURLInbox::receive({*webpageURL});
  return true;
}

namespace testing {
void reset() {
  table().clear();
  handoff::testing::reset();
}
}  // namespace testing

}  // namespace Handoff
