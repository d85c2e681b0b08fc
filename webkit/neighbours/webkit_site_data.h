// The site data the UI moves between a WebKit profile and the page engine: the cookies of a
// site's domains, read and written in the engine's cookie form, and the gate that holds a load
// to another site until the UI has brought that site's data over (at most 0.6 s). Local storage
// of http and https origins goes through a hidden site storage page of the profile's store, one
// origin at a time; without a display it is neither read nor written. Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/value.h"
#include "platform/runtime/object.h"

class WebKitSiteData {
 public:
  static WebKitSiteData& shared();
  static constexpr double kGateSeconds = 0.6;
  static constexpr size_t kReadLimit = 4000;

  // Whether loads to other sites wait for the UI.
  bool watchingGate = false;

  // Holds a load of a regular profile while the gate is on and a sender listens on "webKit",
  // when the URL's host differs from the host the load comes from (none for a first load):
  // emits "webKit.siteDataWanted" {id, profile, origin} and proceeds on release or after 0.6 s.
  // Otherwise proceeds at once. Answers the gate id of a held load.
  std::optional<std::string> gate(const std::string& profile, const std::string& url,
                                  const std::optional<std::string>& from, std::function<void()> proceed);
  // Lets the load held under the id go on; an unknown or released id does nothing.
  void release(const std::string& id);

  // None for a private profile; else {cookies (of the domains, lower-cased, empty ones dropped,
  // at most 4000), storage}. Watches the profile's cookies from then on: changes are announced as
  // "webKit.siteCookiesChanged" {profile, domains}.
  void read(const std::string& profile, const std::vector<std::string>& domains, const std::vector<std::string>& origins,
            std::function<void(std::optional<velto::Value::Object>)> completion);
  // None for a private profile; else {cookies: set, removed, storage: written}.
  void write(const std::string& profile, const velto::Value::Array& set, const velto::Value::Array& remove,
             const velto::Value::Object& storage, std::function<void(std::optional<velto::Value::Object>)> completion);

 private:
  long lastGate_ = 0;
  std::map<std::string, std::function<void()>> held_;
  std::map<std::string, std::set<std::string>> watchedDomains_;
  std::map<std::string, std::shared_ptr<runtime::Observation>> watches_;
};
