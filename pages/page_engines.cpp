/*
 * Routes the page engine modules' requests to one of two engines and joins their answers.
 * ChromiumPageEngine forwards each request to the host or engine services and replaces malformed
 * replies with empty ones. WebKitPageEngine forwards to the installed WebKit side. It answers with
 * empty, false or error-free results when no side is installed, or, for data work, when the hub
 * hasn't started and no store is marked or on disk. PageEngines keeps one static instance of each
 * engine, checks WebKit first when finding an id's owner, and merges allowances, browsing-data
 * clears and profile deletions from both, settling the joins on the main queue.
 */
#include "pages/page_engines.h"

#include <memory>
#include <set>

#include "base/json.h"
#include "host/page_view/velto_web_view.h"
#include "host/velto_host.h"
#include "host/velto_services.h"
#include "pages/origins.h"
#include "pages/profile_data.h"
#include "pages/webkit_side.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/user_defaults.h"

namespace pages {

namespace {

// Copies the type names into a Value array for the services call, keeping their order.
velto::Value::Array typeList(const std::vector<std::string>& types) {
  velto::Value::Array list;
  for (const auto& type : types) list.emplace_back(type);
  return list;
}

// Strings are used as they are, other values as JSON text, and an absent value as "nil", so keys
// built from any value type can be compared; an origin of 5 gives "5".
std::string textForm(const velto::Value* value) {
  if (!value) return "nil";
  if (value->isString()) return value->asString();
  return velto::JSONText(*value);
}

}  // namespace

// Chromium: the engine services and the host.

bool ChromiumPageEngine::owns(const std::string&) const { return true; }

void ChromiumPageEngine::resolvePermission(const std::string& requestId, const std::string& result,
                                           bool remember) const {
  VeltoHost::resolvePermission(requestId, result, remember);
}

void ChromiumPageEngine::resolveExternalApp(const std::string& requestId, bool open, bool remember) const {
  VeltoHost::resolveExternalApp(requestId, open, remember);
}

void ChromiumPageEngine::downloadCommand(const std::string& command, const std::string& id) const {
  VeltoServices::downloadCommand(command, id);
}

void ChromiumPageEngine::externalAppAllowances(const std::string& profile,
                                               std::function<void(velto::Value::Array)> done) const {
  // The service's error is ignored. A non-array result gives an empty list, and a single
  // non-object element empties the whole list rather than being filtered out.
  VeltoServices::externalAppAllowances(profile, [done](velto::Value result, std::optional<std::string>) {
    velto::Value::Array list;
    if (result.isArray()) {
      for (const auto& element : result.asArray())
        if (!element.isObject()) return done({});
      list = result.asArray();
    }
    done(std::move(list));
  });
}

void ChromiumPageEngine::removeExternalAppAllowance(const std::string& profile, const std::string& origin,
                                                    const std::string& scheme) const {
  VeltoServices::removeExternalAppAllowance(profile, origin, scheme);
}

void ChromiumPageEngine::siteSettings(const std::string& profile, const std::string& origin, ValueDone done) const {
  VeltoServices::siteSettings(profile, origin, [done](velto::Value result, std::optional<std::string> error) {
    // An error is passed on with no value; a successful reply that isn't an object becomes an
    // empty object.
    if (error) return done(std::nullopt, error);
    done(result.isObject() ? result : velto::Value::object(), std::nullopt);
  });
}

void ChromiumPageEngine::setSiteSetting(const std::string& profile, const std::string& origin,
                                        const std::string& type, const std::string& value) const {
  // The service takes the value first, then profile, origin and type.
  VeltoServices::setSiteSetting(value, profile, origin, type);
}

void ChromiumPageEngine::clearSiteData(const std::string& profile, const std::string& origin, ValueDone done) const {
  // Unlike siteSettings, a successful result is passed on unchanged, whatever its type.
  VeltoServices::clearSiteData(profile, origin, [done](velto::Value result, std::optional<std::string> error) {
    if (error) return done(std::nullopt, error);
    done(std::move(result), std::nullopt);
  });
}

void ChromiumPageEngine::prepareTransfer(const std::string& key) const { VeltoWebView::prepareTransfer(key); }
void ChromiumPageEngine::releaseTransfer(const std::string& key) const { VeltoWebView::releaseTransfer(key); }

void ChromiumPageEngine::clearBrowsingData(const std::string& profile, const std::vector<std::string>& types,
                                           double since, ErrorDone done) const {
  VeltoServices::clearBrowsingData(profile, typeList(types), since, std::move(done));
}

void ChromiumPageEngine::deleteProfileData(const std::string& profile,
                                           std::function<void(std::vector<std::string>)> done) const {
  // The personal profile is never removed: it is emptied step by step instead.
  if (profile.empty()) {
    ProfileData::deleteDefault(std::move(done));
    return;
  }
  // Every named profile is deleted by the host, which reports the names it could not remove.
  VeltoHost::deleteProfileData(profile, std::move(done));
}

// WebKit: the installed WebKit side; without one there is nothing of WebKit to act on.

bool WebKitPageEngine::owns(const std::string& id) const { return id.rfind("wk-", 0) == 0; }

// With no WebKit side installed, this call and the other forwarding calls below do nothing.
void WebKitPageEngine::resolvePermission(const std::string& requestId, const std::string& result,
                                         bool remember) const {
  if (auto side = WebKitSide::installed()) side->resolvePermission(requestId, result, remember);
}

void WebKitPageEngine::resolveExternalApp(const std::string& requestId, bool open, bool remember) const {
  if (auto side = WebKitSide::installed()) side->resolveExternalApp(requestId, open, remember);
}

void WebKitPageEngine::downloadCommand(const std::string& command, const std::string& id) const {
  if (auto side = WebKitSide::installed()) side->downloadCommand(command, id);
}

// Answers synchronously: done runs before this returns, with an empty list when no side is
// installed.
void WebKitPageEngine::externalAppAllowances(const std::string& profile,
                                             std::function<void(velto::Value::Array)> done) const {
  auto side = WebKitSide::installed();
  done(side ? side->externalAppAllowances(profile) : velto::Value::Array());
}

void WebKitPageEngine::removeExternalAppAllowance(const std::string& profile, const std::string& origin,
                                                  const std::string& scheme) const {
  if (auto side = WebKitSide::installed()) side->removeExternalAppAllowance(profile, origin, scheme);
}

void WebKitPageEngine::siteSettings(const std::string& profile, const std::string& origin, ValueDone done) const {
  auto side = WebKitSide::installed();
  // No side: an empty settings object with no error, so callers treat it like a profile with no
  // settings.
  if (!side) return done(velto::Value::object(), std::nullopt);
  side->siteSettings(profile, origin, [done](velto::Value::Object settings) {
    done(velto::Value(std::move(settings)), std::nullopt);
  });
}

void WebKitPageEngine::setSiteSetting(const std::string& profile, const std::string& origin,
                                      const std::string& type, const std::string& value) const {
  if (auto side = WebKitSide::installed()) side->setSiteSetting(profile, origin, type, value);
}

void WebKitPageEngine::clearSiteData(const std::string& profile, const std::string& origin, ValueDone done) const {
  auto side = WebKitSide::installed();
  std::optional<std::string> host = Origins::host(origin);
  if (!side || !host) {
    done(velto::Value(velto::Value::Object{{"cookies", false}, {"storage", false}}), std::nullopt);
    return;
  }
  side->clearSiteData(profile, *host, [done](velto::Value::Object result) {
    done(velto::Value(std::move(result)), std::nullopt);
  });
}

// Transfer keys reach the side only once the hub has started; before that they are ignored.
void WebKitPageEngine::prepareTransfer(const std::string& key) const {
  auto side = WebKitSide::installed();
  if (side && side->hubStarted()) side->prepareTransfer(key);
}

void WebKitPageEngine::releaseTransfer(const std::string& key) const {
  auto side = WebKitSide::installed();
  if (side && side->hubStarted()) side->releaseTransfer(key);
}

void WebKitPageEngine::clearBrowsingData(const std::string& profile, const std::vector<std::string>& types,
                                         double since, ErrorDone done) const {
  auto side = WebKitSide::installed();
  if (!side) return done(std::nullopt);
  // Before the hub starts, private profiles, and profiles with neither a store marker nor a store
  // on disk, complete at once with no error. Only the remaining cases go to the side.
  if (!side->hubStarted()) {
    if (VeltoHost::isPrivateProfile(profile)) return done(std::nullopt);
    std::string identifier = side->storeIdentifier(profile);
    bool marked = foundation::UserDefaults::standard().boolForKey(storeMarkerKey(identifier));
    if (!marked && !side->storeOnDisk(identifier)) return done(std::nullopt);
  }
  side->clearBrowsingData(profile, types, since, std::move(done));
}

// Checks run from cheapest to dearest: a started hub means data, private profiles have none, then
// the settings marker, then the disk.
bool WebKitPageEngine::hasData(const std::string& profile) {
  auto side = WebKitSide::installed();
  if (!side) return false;
  if (side->hubStarted()) return true;
  if (VeltoHost::isPrivateProfile(profile)) return false;
  std::string identifier = side->storeIdentifier(profile);
  if (foundation::UserDefaults::standard().boolForKey(storeMarkerKey(identifier))) return true;
  return side->storeOnDisk(identifier);
}

// An identifier "X" gives the key "velto.webkit.storeMade.X", read as a bool from the standard
// defaults.
std::string WebKitPageEngine::storeMarkerKey(const std::string& storeIdentifier) {
  return "velto.webkit.storeMade." + storeIdentifier;
}

void WebKitPageEngine::deleteProfileData(const std::string& profile,
                                         std::function<void(std::vector<std::string>)> done) const {
  auto side = WebKitSide::installed();
  // With nothing to delete this reports success as an empty list. Notifications are forgotten
  // before the data goes, and a failure is reported as the single name "WebKit data".
  if (!side || !hasData(profile)) return done({});
  side->forgetNotifications(profile);
  side->deleteProfileData(profile, [done](bool removed) {
    done(removed ? std::vector<std::string>{} : std::vector<std::string>{"WebKit data"});
  });
}

// Routing and joins.

namespace PageEngines {

// Function-local statics, made on first use; the engines hold no state, so one shared instance of
// each is enough.
const PageEngine& chromium() {
  static const ChromiumPageEngine engine;
  return engine;
}

const PageEngine& webKit() {
  static const WebKitPageEngine engine;
  return engine;
}

// WebKit comes first because it owns only ids starting "wk-", while Chromium claims every id; in
// the reverse order every id would go to Chromium.
const std::vector<const PageEngine*>& all() {
  static const std::vector<const PageEngine*> engines{&webKit(), &chromium()};
  return engines;
}

// "wk-12" goes to WebKit and any other id, such as "34", goes to Chromium.
const PageEngine& owner(const std::string& id) {
  for (const PageEngine* engine : all())
    if (engine->owns(id)) return *engine;
  return chromium();
}

std::string mergeKey(const velto::Value& allowance) {
  const velto::Value::Object* object = allowance.isObject() ? &allowance.asObject() : nullptr;
  return textForm(object ? object->find("origin") : nullptr) + "|" + textForm(object ? object->find("scheme") : nullptr);
}

// Chromium is asked first and WebKit inside its callback. Chromium entries are kept in order, and
// a WebKit entry is appended only when its key is not among Chromium's. Keys added from WebKit are
// not recorded, so WebKit duplicates of each other are both kept.
void externalAppAllowances(const std::string& profile, std::function<void(velto::Value::Array)> done) {
  chromium().externalAppAllowances(profile, [profile, done](velto::Value::Array chromiumList) {
    webKit().externalAppAllowances(profile, [chromiumList = std::move(chromiumList), done](velto::Value::Array kit) {
      std::set<std::string> seen;
      for (const auto& allowance : chromiumList) seen.insert(mergeKey(allowance));
      velto::Value::Array merged = chromiumList;
      for (auto& allowance : kit)
        if (!seen.count(mergeKey(allowance))) merged.push_back(std::move(allowance));
      done(std::move(merged));
    });
  });
}

void removeExternalAppAllowance(const std::string& profile, const std::string& origin, const std::string& scheme) {
  // Removal goes to both engines, since either may hold the allowance.
  for (const PageEngine* engine : all()) engine->removeExternalAppAllowance(profile, origin, scheme);
}

void clearBrowsingData(const std::string& profile, const std::vector<std::string>& types, double since,
                       PageEngine::ErrorDone done) {
  // left counts the engines still running, starting at two. The first error to arrive on the main
  // queue is kept and the rest are dropped, and done runs once, when left reaches 0.
  struct Join {
    size_t left;
    std::optional<std::string> firstError;
    PageEngine::ErrorDone done;
  };
  auto join = std::make_shared<Join>(Join{all().size(), std::nullopt, std::move(done)});
  for (const PageEngine* engine : all()) {
    engine->clearBrowsingData(profile, types, since, [join](std::optional<std::string> error) {
      // Each engine may complete on any thread, so the count and error are only touched on the
      // main queue.
      dispatch::Queue::main().async([join, error] {
        if (!join->firstError) join->firstError = error;
        if (--join->left == 0) join->done(join->firstError);
      });
    });
  }
}

void deleteProfileData(const std::string& profile, std::function<void(std::vector<std::string>)> done) {
  struct Join {
    std::optional<std::vector<std::string>> chromium;
    std::optional<std::vector<std::string>> webKit;
    std::function<void(std::vector<std::string>)> done;
    // Waits for both lists. done is moved out and nulled before it runs, so a later settle does
    // nothing. Chromium's names come before WebKit's.
    void settle() {
      if (!chromium || !webKit || !done) return;
      std::vector<std::string> all = *chromium;
      all.insert(all.end(), webKit->begin(), webKit->end());
      auto finish = std::move(done);
      done = nullptr;
      finish(std::move(all));
    }
  };
  auto join = std::make_shared<Join>();
  join->done = std::move(done);
  // The branches may finish on any thread; the join is only touched on the main queue.
  auto store = [join](bool isChromium, std::vector<std::string> list) {
    dispatch::Queue::main().async([join, isChromium, list = std::move(list)]() mutable {
      (isChromium ? join->chromium : join->webKit) = std::move(list);
      join->settle();
    });
  };
  // Both deletions start without waiting for each other. Even when WebKit completes synchronously,
  // store still defers to the main queue, so settle never runs inside this function.
  chromium().deleteProfileData(profile, [store](std::vector<std::string> list) { store(true, std::move(list)); });
  webKit().deleteProfileData(profile, [store](std::vector<std::string> list) { store(false, std::move(list)); });
}

}  // namespace PageEngines

}  // namespace pages
