// The one content blocker of WebKit pages: it mirrors the engine-side blocker's settings, has the
// wanted shipped rulesets and the user's network rules compiled by WebKit into content-rule lists
// (kept in a store under a key, so an unchanged set is only looked up), finds the user rules WebKit
// refuses by bisection, loads the strict rules, cosmetic index and scriptlets of the rulesets, puts
// the user's own filters into force, attaches all that to every page's controller, and decides
// strict blocking. Main thread; slow work runs on its queues and comes back to the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/webkit/content_rule_list_store.h"
#include "platform/webkit/user_content_controller.h"
#include "webkit/webkit_cosmetic_index.h"
#include "webkit/webkit_scriptlet_sources.h"
#include "webkit/webkit_stores.h"
#include "webkit/webkit_strict_block.h"
#include "webkit/webkit_user_filters.h"

class WebKitContentBlockerScripts;

class WebKitContentBlocker : public std::enable_shared_from_this<WebKitContentBlocker> {
 public:
  static constexpr const char* kChanged = "VeltoContentBlockerDidChange";

  struct Settings {
    bool enabled = true;
    std::optional<std::vector<std::string>> lists;  // absent: the bundle's defaults
    std::vector<std::string> allowedHosts;
    bool operator==(const Settings&) const = default;
    velto::Value toJSON() const;
    static std::optional<Settings> fromJSON(const velto::Value& value);
  };
  struct Ruleset {
    std::string id;
    bool enabled = false;
    std::vector<std::string> scriptlets;  // world names
  };
  struct Bundled {
    std::string version;
    std::optional<std::string> digest;
    std::optional<std::string> scriptletSecret;
    std::vector<Ruleset> rulesets;
    static std::optional<Bundled> fromJSON(const velto::Value& value);
  };
  struct RejectedUserFilters {
    std::string digest;
    std::string error;
    std::optional<std::vector<std::string>> rules;
    velto::Value toJSON() const;
    static std::optional<RejectedUserFilters> fromJSON(const velto::Value& value);
  };
  struct UserRules {
    std::string digest;
    std::vector<WebKitUserFilters::NetworkRule> rules;
  };
  struct Extras {
    std::vector<std::string> rulesets;
    WebKitStrictBlock strict;
    WebKitCosmeticIndex index;
    std::optional<WebKitScriptletSources> sources;
    double loadMs = 0;
  };
  struct AppliedLists {
    std::string key;
    std::vector<webkit::ContentRuleListRef> lists;
  };

  // Where the blocker keeps its files and finds its resources, and how it asks the engine side;
  // the shared blocker's come from the program, a test's from the test.
  struct Sources {
    std::string folder;                         // "WebKit Content Rules"
    std::optional<std::string> rulesDirectory;  // the resources' "ContentRules"
    std::function<void(std::function<void(velto::Value, std::optional<std::string>)>)> userFilters;
    std::function<void()> askState;
  };

  static WebKitContentBlocker& shared();
  static std::shared_ptr<WebKitContentBlocker> make(Sources sources);
  explicit WebKitContentBlocker(Sources sources);
  ~WebKitContentBlocker();

  void start();
  velto::Value state();
  void refreshUserFilters(bool force);
  // Waits until the user-filter parser and the settings writer have finished what they hold, so
  // a process about to end leaves no writer running into its exit.
  void finishQueuedWork() const;

  // Pages.
  void attach(const webkit::UserContentControllerRef& controller);
  void apply(const webkit::UserContentControllerRef& controller);
  // Switches WebKit's content blockers for a navigation to `url` through `setEnabled` (none: the
  // platform has no such switch, and nothing changes); answers whether the host is allowed.
  bool configure(const std::function<void(bool enabled)>& setEnabled, const std::string& url);
  bool strictBlocks(const std::string& url, const std::optional<std::string>& initiator,
                    const WebKitStores::StoreID& store);
  void passStrict(const std::string& url, const WebKitStores::StoreID& store);

  // Settings and files.
  const Bundled* bundled();
  webkit::WKContentRuleListStore* store();
  std::vector<std::string> wantedRulesets();
  bool trusted(const std::string& host) const;
  void save();
  void reject(const std::string& digest, const std::string& error, std::vector<std::string> rules);
  UserRules userRules() const;
  std::optional<std::string> userFiltersError() const;

  // Lifecycle.
  void noteChange(const velto::Value& userInfo);
  void reselect();
  void refreshExtras();
  void useUserFilters(WebKitUserFilters filters);

  // Rule lists.
  std::string key(const std::vector<std::string>& rulesets);
  void load(const std::vector<std::string>& rulesets, const std::string& key, UserRules user);
  void finishLoading(const std::string& key, std::optional<std::vector<webkit::ContentRuleListRef>> lists);
  void install(const std::string& key, std::vector<webkit::ContentRuleListRef> lists);
  void removeStale(const std::set<std::string>& keeping, const std::string& previous);
  void flushWaiters();
  void isolateUncompiled(UserRules user, const std::string& error, const std::string& key);
  static std::vector<std::string> assemble(const std::vector<std::string>& rulesets, const std::string& folder,
                                           const std::vector<WebKitUserFilters::NetworkRule>& user);

  const std::optional<std::string> rulesDirectory;
  const std::string folder;
  bool started = false;
  Settings settings;
  std::vector<webkit::ContentRuleListRef> lists;
  std::string listsKey;
  std::optional<std::string> loadingKey;
  std::string desiredKey;
  std::optional<std::string> failedKey;
  bool ready = false;
  std::vector<std::function<void()>> waiters;
  double lastCompileMs = 0;
  std::optional<std::string> lastError;
  std::shared_ptr<WebKitContentBlockerScripts> scripts;
  std::optional<Extras> extras;
  std::string extrasKey;
  bool extrasReady = false;
  WebKitStrictBlock strict;
  std::map<WebKitStores::StoreID, std::set<std::string>> strictPasses;
  WebKitUserFilters userFilters;
  std::optional<foundation::Clock::TimePoint> userFiltersAsked;
  bool userFiltersPending = false;
  bool userFiltersAskAgain = false;
  std::optional<RejectedUserFilters> rejectedUserFilters;

 private:
  struct Attached {
    std::weak_ptr<webkit::WKUserContentController> controller;
    std::optional<AppliedLists> applied;
  };
  std::vector<webkit::UserContentControllerRef> liveControllers();
  void applyEverywhere();
  void compile(const std::vector<std::string>& rulesets, const std::string& key, UserRules user);
  void lookUp(std::vector<std::string> identifiers, const std::string& key, const std::vector<std::string>& rulesets,
              UserRules user);
  void setReady();
  void askUserFilters();
  void readFiles();
  std::string path(const std::string& name) const;

  Sources sources_;
  dispatch::Queue settingsWriter_;
  dispatch::Queue userFilterParser_;
  std::optional<std::optional<Bundled>> bundled_;
  std::optional<std::shared_ptr<webkit::WKContentRuleListStore>> store_;
  std::map<const webkit::WKUserContentController*, Attached> controllers_;
  std::optional<uint64_t> observer_;
};
