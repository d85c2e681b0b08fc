/*
 * Decides what happens to a page's link into another application. Blocked or schemeless links are
 * refused. A link whose origin and scheme already hold an allowance in the profile's store opens
 * at once. Any other link becomes a prompt object for the UI, and links with an installed
 * application are parked in pending_ under a fresh id. resolve later removes that entry, may
 * record an allowance in the store, and opens the link; allowances and removeAllowance read and
 * edit the same store state.
 */
#include "webkit/webkit_external_apps.h"

#include <filesystem>

#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "host/launch_config.h"
#include "host/velto_host.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/clock.h"

namespace {

// An unparseable or schemeless URL gives the empty scheme, which request refuses.
std::string schemeOf(const std::string& url) { return velto::url::scheme(url).value_or(""); }

// The display name of an application: its file name without the extension.
std::string displayName(const std::string& path) {
  std::filesystem::path p(path);
  while (!p.empty() && p.filename().empty()) p = p.parent_path();
  return p.stem().string();
}

}  // namespace

const std::set<std::string>& WebKitExternalApps::blockedSchemes() {
  static const std::set<std::string> schemes{"afp",   "cifs",      "disk", "disks",       "hcp",
                                             "ms-help", "nfs",     "res",  "shell",       "smb",
                                             "vbscript", "view-source", "vnc", "x-man-page", "x-apple.systempreferences"};
  return schemes;
}

bool WebKitExternalApps::isTrustworthy(const std::string& origin) {
  auto url = velto::url::parse(origin);
  if (!url || !url->hasAuthority || url->host.empty()) return false;
  const std::string& scheme = url->scheme;
  const std::string& host = url->host;
  if (scheme == "https") return true;
  // Plain http counts only for loopback hosts; every other scheme, ftp included, is refused.
  if (scheme != "http") return false;
  auto endsWith = [&](const std::string& end) {
    return host.size() >= end.size() && host.compare(host.size() - end.size(), end.size(), end) == 0;
  };
  return host == "localhost" || endsWith(".localhost") || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

void WebKitExternalApps::open(const std::string& url) {
  // In background mode only the scheme is logged, never the full URL, and nothing is opened.
  if (VeltoLaunchConfig::shared().background()) {
    velto::log::line("[webkit] ", "external URL (background mode, not opened): scheme " + schemeOf(url));
    return;
  }
  appkit::NSWorkspace::shared().openURL(url);
}

std::optional<velto::Value::Object> WebKitExternalApps::request(const std::string& url,
                                                                const std::optional<std::string>& origin,
                                                                const std::string& profile) {
  std::string scheme = schemeOf(url);
  // A link without a scheme is refused here too and logs as ": scheme".
  if (scheme.empty() || blockedSchemes().count(scheme)) {
    velto::log::line("[webkit] ", "refused a link to the " + scheme + ": scheme");
    return std::nullopt;
  }
  // With no application for the scheme, appPath and app stay empty; the prompt then only informs
  // and is not kept in pending_.
  std::optional<std::string> appPath = appkit::NSWorkspace::shared().URLForApplicationToOpenURL(url);
  std::optional<std::string> app;
  if (appPath) app = displayName(*appPath);
  bool trusted = origin && isTrustworthy(*origin);
  std::optional<Rememberable> rememberable;
  // Remembering needs an installed app, a trustworthy origin and a non-private profile; an
  // existing allowance for the (origin, scheme) pair skips the prompt entirely.
  if (appPath && origin && trusted && !VeltoHost::isPrivateProfile(profile)) {
    WebKitStores::StoreID key = WebKitStores::ProfileStore{profile};
    std::pair<std::string, std::string> choice{*origin, scheme};
    if (stores_.state(key).externalAllowances.count({choice.first, choice.second})) {
      open(url);
      return std::nullopt;
    }
    rememberable = Rememberable{key, choice, Grant{*origin, scheme, *app, *appPath}};
  }
  // The counter advances for every request that gets this far, kept or not, so the fifth such
  // request is "wk-external-5".
  std::string id = "wk-external-" + std::to_string(++lastRequest_);
  if (appPath) {
    // When 50 prompts already wait, all are dropped before the new one is stored, so their ids
    // later resolve to nothing.
    if (pending_.size() > 49) pending_.clear();
    pending_[id] = Pending{url, rememberable};
  }
  // Missing values become null fields instead of absent ones.
  auto orNull = [](const std::optional<std::string>& text) { return text ? velto::Value(*text) : velto::Value(); };
  std::string message;
  if (!app) {
    message = "Your computer doesn\u2019t have an app for \u201c" + scheme + ":\u201d links.";
  } else if (origin) {
    message = *origin + " wants to open this application.";
  } else {
    message = "This page wants to open this application.";
  }
  return velto::Value::Object{
      {"id", id},
      {"url", url},
      {"scheme", scheme},
      {"origin", orNull(origin)},
      {"app", orNull(app)},
      {"appPath", orNull(appPath)},
      {"icon", velto::Value()},
      {"title", app ? "Open \u201c" + *app + "\u201d?" : std::string("No application is set to open this link")},
      {"message", message},
      {"remember", rememberable ? velto::Value("Always allow " + *origin + " to open links of this type in " + *app)
                                : velto::Value()},
  };
}

void WebKitExternalApps::resolve(const std::string& id, bool openIt, bool remember) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  // Removing the entry before acting makes each id answerable once; a repeated or declined answer
  // finds nothing.
  Pending taken = std::move(it->second);
  pending_.erase(it);
  if (!openIt) return;
  // The allowance is written only while the store is still live; the link opens either way.
  if (remember && taken.rememberable && stores_.isLive(taken.rememberable->store)) {
    const Rememberable& r = *taken.rememberable;
    // The store's state is copied, edited and written back, with the grant time in seconds from
    // the wall clock.
    WebKitSiteChoices choices = stores_.state(r.store);
    choices.allow({r.key.first, r.key.second},
                  WebKitSiteChoices::ExternalGrant{r.grant.origin, r.grant.scheme, r.grant.app, r.grant.appPath},
                  static_cast<double>(foundation::Clock::wallMillis()) / 1000.0);
    stores_.states[r.store] = std::move(choices);
  }
  open(taken.url);
}

velto::Value::Array WebKitExternalApps::allowances(const std::string& profile) {
  velto::Value::Array list;
  // Each allowance of the profile's store becomes an entry with a null icon.
  for (const auto& [key, grant] : stores_.state(stores_.storeKey(profile)).externalAllowances) {
    list.push_back(velto::Value(velto::Value::Object{
        {"origin", grant.origin}, {"scheme", grant.scheme}, {"app", grant.app}, {"icon", velto::Value()}}));
  }
  return list;
}

void WebKitExternalApps::removeAllowance(const std::string& profile, const std::string& origin,
                                         const std::string& scheme) {
  WebKitStores::StoreID key = stores_.storeKey(profile);
  // Nothing is removed from a store that is no longer live.
  if (!stores_.isLive(key)) return;
  WebKitSiteChoices choices = stores_.state(key);
  choices.disallow({origin, scheme});
  stores_.states[key] = std::move(choices);
}
