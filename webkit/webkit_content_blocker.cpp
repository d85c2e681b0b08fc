// The blocker's settings and files, its start, how it follows the engine-side blocker, the choice
// of rule lists and extras, its state, the pages it serves and the user's filters.
#include "webkit/webkit_content_blocker.h"

#include <algorithm>
#include <chrono>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "host/consent_stamp.h"
#include "host/velto_content_blocker.h"
#include "host/velto_events.h"
#include "host/velto_host.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/notification_center.h"
#include "webkit/webkit_content_blocker_scripts.h"

using velto::Value;

namespace {

constexpr const char* kTag = "[blocker] ";

// The stamp defaults to one begun at the call, and its fields are merged onto an object that
// carries only the counter's name.
void count(const std::string& name, VeltoConsentStamp stamp = VeltoConsentStamp::begin()) {
  VeltoEvents::emit("webKit.counted", Value(stamp.onto(Value(Value::Object{{"name", name}}))));
}

// Strips leading and trailing dots only, so "..a.b." gives "a.b" and "..." gives "".
std::string trimDots(const std::string& text) {
  size_t start = text.find_first_not_of('.');
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of('.');
  return text.substr(start, end - start + 1);
}

std::optional<std::vector<std::string>> strings(const Value* value) { return WebKitUserFilters::stringsOf(value); }

std::string lower(std::string_view text) { return velto::strings::lowerASCII(text); }

// An allowed-host entry covers the host itself and its subdomains; an entry of only dots none.
bool covers(const std::string& entry, const std::string& host) {
  std::string domain = lower(trimDots(entry));
  if (domain.empty()) return false;
  return WebKitHostList::walk(host, [&](std::string_view candidate) { return candidate == domain; });
}

// The ruleset id → the filter-list ids that select it; a ruleset without a row is selected by
// its own id.
const std::map<std::string, std::vector<std::string>>& sources() {
  // The ids in this table are lowercased before they are compared with the chosen lists (see
  // wantedRulesets).
  static const std::map<std::string, std::vector<std::string>> table = {
      {"ublock-filters", {"ublock-filters"}},
      {"pgl", {"kesto-0"}},
      {"ublock-badware", {"ublock-badware"}},
      {"urlhaus-full", {"urlhaus-1"}},
      {"annoyances-ai", {"fanboy-ai-suggestions"}},
      {"annoyances-cookies", {"fanboy-cookiemonster", "ublock-cookies-easylist", "adguard-cookies", "ublock-cookies-adguard"}},
      {"annoyances-overlays", {"easylist-newsletters", "ublock-annoyances", "adguard-popup-overlays"}},
      {"annoyances-social", {"fanboy-social", "fanboy-thirdparty_social", "adguard-social"}},
      {"annoyances-widgets", {"easylist-chat", "adguard-widgets"}},
      {"annoyances-others", {"easylist-annoyances", "adguard-other-annoyances"}},
      {"annoyances-notifications", {"easylist-notifications"}},
  };
  return table;
}

// Returns none when the URL does not parse or has no host; callers treat none as "nothing to block
// or allow".
std::optional<std::string> hostOf(const std::string& url) {
  auto parsed = velto::url::parse(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  return parsed->bareHost();
}

double millisSince(foundation::Clock::TimePoint start) {
  return std::chrono::duration<double, std::milli>(foundation::Clock::now() - start).count();
}

// The data folder is the parent of the engine's data directory; when there is none, it falls back
// to $HOME/.local/share/velto, or to /.local/share/velto when HOME is unset.
WebKitContentBlocker::Sources programSources() {
  WebKitContentBlocker::Sources out;
  std::string engineData = VeltoHost::dataDirectory();
  // If the engine path has no '/', find_last_of gives npos and substr keeps the whole path.
  std::string data = engineData.empty() ? "" : engineData.substr(0, engineData.find_last_of('/'));
  if (data.empty()) {
    const char* home = std::getenv("HOME");
    data = std::string(home ? home : "") + "/.local/share/velto";
  }
  out.folder = data + "/WebKit Content Rules";
  const std::string& resources = foundation::Bundle::main().resourcePath();
  // Without a resource path the rules directory stays unset, which later makes refreshExtras load
  // no strict rules, selectors or scriptlets.
  if (!resources.empty()) out.rulesDirectory = resources + "/ContentRules";
  out.userFilters = [](std::function<void(Value, std::optional<std::string>)> reply) {
    VeltoContentBlocker::userFilters(std::move(reply));
  };
  // The state request only prompts the host; its reply is discarded here.
  out.askState = [] { VeltoContentBlocker::state([](Value::Object) {}); };
  return out;
}

}  // namespace

// ---- records

Value WebKitContentBlocker::Settings::toJSON() const {
  Value::Object out{{"enabled", enabled}};
  // lists is written only when set; leaving it out means "the bundle's defaults" when read back.
  if (lists) out.set("lists", WebKitUserFilters::stringArray(*lists));
  out.set("allowedHosts", WebKitUserFilters::stringArray(allowedHosts));
  return Value(std::move(out));
}

// enabled and allowedHosts are required. lists is optional, but if it is present and is not a
// string array, the whole record is rejected rather than partly used.
std::optional<WebKitContentBlocker::Settings> WebKitContentBlocker::Settings::fromJSON(const Value& value) {
  if (!value.isObject()) return std::nullopt;
  const Value* enabled = value.find("enabled");
  auto hosts = strings(value.find("allowedHosts"));
  if (!enabled || !enabled->isBool() || !hosts) return std::nullopt;
  Settings out;
  out.enabled = enabled->asBool();
  out.allowedHosts = std::move(*hosts);
  if (value.find("lists")) {
    auto lists = strings(value.find("lists"));
    if (!lists) return std::nullopt;
    out.lists = std::move(*lists);
  }
  return out;
}

// version and a rulesets array are required, and digest and scriptletSecret must be strings when
// present. A single malformed ruleset rejects the whole manifest.
std::optional<WebKitContentBlocker::Bundled> WebKitContentBlocker::Bundled::fromJSON(const Value& value) {
  if (!value.isObject()) return std::nullopt;
  const Value* version = value.find("version");
  const Value* rulesets = value.find("rulesets");
  if (!version || !version->isString() || !rulesets || !rulesets->isArray()) return std::nullopt;
  Bundled out;
  out.version = version->asString();
  if (const Value* digest = value.find("digest")) {
    if (!digest->isString()) return std::nullopt;
    out.digest = digest->asString();
  }
  if (const Value* secret = value.find("scriptletSecret")) {
    if (!secret->isString()) return std::nullopt;
    out.scriptletSecret = secret->asString();
  }
  for (const auto& item : rulesets->asArray()) {
    const Value* id = item.find("id");
    const Value* enabled = item.find("enabled");
    if (!item.isObject() || !id || !id->isString() || !enabled || !enabled->isBool()) return std::nullopt;
    Ruleset ruleset{id->asString(), enabled->asBool(), {}};
    if (item.find("scriptlets")) {
      auto worlds = strings(item.find("scriptlets"));
      if (!worlds) return std::nullopt;
      ruleset.scriptlets = std::move(*worlds);
    }
    out.rulesets.push_back(std::move(ruleset));
  }
  return out;
}

Value WebKitContentBlocker::RejectedUserFilters::toJSON() const {
  Value::Object out{{"digest", digest}, {"error", error}};
  if (rules) out.set("rules", WebKitUserFilters::stringArray(*rules));
  return Value(std::move(out));
}

// digest and error are required. A present but malformed rules field rejects the record rather
// than dropping only that field.
std::optional<WebKitContentBlocker::RejectedUserFilters> WebKitContentBlocker::RejectedUserFilters::fromJSON(
    const Value& value) {
  if (!value.isObject()) return std::nullopt;
  const Value* digest = value.find("digest");
  const Value* error = value.find("error");
  if (!digest || !digest->isString() || !error || !error->isString()) return std::nullopt;
  RejectedUserFilters out{digest->asString(), error->asString(), std::nullopt};
  if (value.find("rules")) {
    auto rules = strings(value.find("rules"));
    if (!rules) return std::nullopt;
    out.rules = std::move(*rules);
  }
  return out;
}

// ---- the object

WebKitContentBlocker& WebKitContentBlocker::shared() {
  // Never released: it outlives the notification centre it observes.
  static auto* blocker = new std::shared_ptr<WebKitContentBlocker>(make(programSources()));
  return **blocker;
}

std::shared_ptr<WebKitContentBlocker> WebKitContentBlocker::make(Sources sources) {
  return std::make_shared<WebKitContentBlocker>(std::move(sources));
}

// The two serial queues keep file writes in call order and run user-filter parsing one text at a
// time, off the main thread.
WebKitContentBlocker::WebKitContentBlocker(Sources sources)
    : rulesDirectory(sources.rulesDirectory),
      folder(sources.folder),
      scripts(std::make_shared<WebKitContentBlockerScripts>()),
      strict(WebKitStrictBlock::empty()),
      sources_(std::move(sources)),
      settingsWriter_(dispatch::Queue::serial("velto.webkit-content-blocker.settings")),
      userFilterParser_(dispatch::Queue::serial("velto.webkit-content-blocker.user-filters")) {}

WebKitContentBlocker::~WebKitContentBlocker() {
  // observer_ is set only by start, so a blocker that was never started has nothing to remove.
  if (observer_) foundation::NotificationCenter::defaultCenter().removeObserver(*observer_);
}

std::string WebKitContentBlocker::path(const std::string& name) const { return velto::files::joinPath(folder, name); }

// ---- settings and files

const WebKitContentBlocker::Bundled* WebKitContentBlocker::bundled() {
  // The outer optional records that the read was attempted: a missing, oversized (over 16 MiB) or
  // malformed manifest is cached as none and never read again.
  if (!bundled_) {
    bundled_.emplace();
    if (rulesDirectory) {
      auto read = velto::files::readBounded(velto::files::joinPath(*rulesDirectory, "rulesets.json"), 16 * 1024 * 1024);
      if (read.status == velto::files::ReadStatus::ok) {
        auto parsed = velto::parseJSON(read.contents);
        if (parsed.ok()) *bundled_ = Bundled::fromJSON(*parsed);
      }
    }
  }
  return *bundled_ ? &**bundled_ : nullptr;
}

webkit::WKContentRuleListStore* WebKitContentBlocker::store() {
  // The store is created once, in folder/Store with mode 0700. The cached result may be null,
  // which reselect treats as having no rule lists.
  if (!store_) {
    std::string where = path("Store");
    velto::files::makeFolders(where, 0700);
    store_ = webkit::WKContentRuleListStore::storeWithURL(where);
  }
  return store_->get();
}

std::vector<std::string> WebKitContentBlocker::wantedRulesets() {
  const Bundled* bundle = bundled();
  std::vector<std::string> out;
  if (!bundle) return out;
  // Without an explicit choice of lists, every ruleset the bundle marks enabled is used, in bundle
  // order.
  if (!settings.lists) {
    for (const auto& ruleset : bundle->rulesets)
      if (ruleset.enabled) out.push_back(ruleset.id);
    return out;
  }
  std::set<std::string> chosen(settings.lists->begin(), settings.lists->end());
  // Otherwise a ruleset is used when any of its source ids is chosen: choosing "kesto-0" selects
  // "pgl", and a ruleset with no row needs its own id.
  for (const auto& ruleset : bundle->rulesets) {
    auto row = sources().find(ruleset.id);
    std::vector<std::string> ids = row == sources().end() ? std::vector<std::string>{ruleset.id} : row->second;
    for (const auto& id : ids) {
      if (chosen.count(lower(id))) {
        out.push_back(ruleset.id);
        break;
      }
    }
  }
  return out;
}

bool WebKitContentBlocker::trusted(const std::string& host) const {
  // An empty host never matches, which is how pages with unparseable URLs stay blocked.
  if (host.empty()) return false;
  for (const auto& entry : settings.allowedHosts)
    if (covers(entry, host)) return true;
  return false;
}

void WebKitContentBlocker::save() {
  // The text is captured on the main thread, and the serial queue writes in order, so the latest
  // settings always land last; the atomic replace means readers never see half a file.
  std::string text = velto::JSONText(settings.toJSON());
  std::string where = folder;
  settingsWriter_.async([where, text] {
    velto::files::makeFolders(where, 0700);
    velto::files::atomicReplace(velto::files::joinPath(where, "settings.json"), text, 0600);
  });
}

void WebKitContentBlocker::reject(const std::string& digest, const std::string& error, std::vector<std::string> rules) {
  // The record is kept in memory at once, so userRules and userFiltersError see it before the file
  // is written.
  rejectedUserFilters = RejectedUserFilters{digest, error, std::move(rules)};
  std::string text = velto::JSONText(rejectedUserFilters->toJSON());
  std::string where = folder;
  settingsWriter_.async([where, text] {
    velto::files::makeFolders(where, 0700);
    velto::files::atomicReplace(velto::files::joinPath(where, "user-filters-rejected.json"), text, 0600);
  });
}

namespace {

std::set<std::string> rejectedSet(const std::optional<WebKitContentBlocker::RejectedUserFilters>& record,
                                  const WebKitUserFilters& filters) {
  // Rejections apply only to the filter text they were recorded for: once the user's filters
  // change digest, the old record is ignored.
  if (!record || record->digest != filters.digest || !record->rules) return {};
  return std::set<std::string>(record->rules->begin(), record->rules->end());
}

}  // namespace

WebKitContentBlocker::UserRules WebKitContentBlocker::userRules() const {
  auto rejected = rejectedSet(rejectedUserFilters, userFilters);
  UserRules out;
  for (const auto& rule : userFilters.network)
    if (!rejected.count(rule.json)) out.rules.push_back(rule);
  // If every rule was rejected, or there are none, the result is an empty UserRules, so no rules
  // are compiled for the user.
  if (out.rules.empty()) return UserRules{};
  out.digest = userFilters.digest;
  // The suffix gives a partly rejected set its own key: digest "d" with 2 rules rejected becomes
  // "d-2".
  if (!rejected.empty()) out.digest += "-" + std::to_string(rejected.size());
  return out;
}

std::optional<std::string> WebKitContentBlocker::userFiltersError() const {
  // No message is given when the record belongs to other filter text or when there are no network
  // rules to speak of.
  if (!rejectedUserFilters || rejectedUserFilters->digest != userFilters.digest || userFilters.network.empty())
    return std::nullopt;
  size_t n = 0;
  if (rejectedUserFilters->rules)
    n = std::set<std::string>(rejectedUserFilters->rules->begin(), rejectedUserFilters->rules->end()).size();
  if (n == 0) return std::nullopt;
  // For example, 2 rejected out of 5 rules gives "2 of your filters didn't compile…", while
  // rejecting all 5 gives the message without a count.
  if (n < userFilters.network.size())
    return std::to_string(n) + " of your filters didn't compile, so they're left out: " + rejectedUserFilters->error;
  return "your filters didn't compile, so they're left out: " + rejectedUserFilters->error;
}

void WebKitContentBlocker::readFiles() {
  auto readJSON = [&](const std::string& name) -> std::optional<Value> {
    // Each file is read on its own, up to 256 MiB; a missing or malformed file leaves that field
    // at its current value.
    auto read = velto::files::readBounded(path(name), size_t(256) * 1024 * 1024);
    if (read.status != velto::files::ReadStatus::ok) return std::nullopt;
    auto parsed = velto::parseJSON(read.contents);
    if (!parsed.ok()) return std::nullopt;
    return *parsed;
  };
  if (auto value = readJSON("settings.json"))
    if (auto read = Settings::fromJSON(*value)) settings = std::move(*read);
  if (auto value = readJSON("user-filters.json"))
    if (auto read = WebKitUserFilters::fromJSON(*value)) userFilters = std::move(*read);
  if (auto value = readJSON("user-filters-rejected.json"))
    if (auto read = RejectedUserFilters::fromJSON(*value)) rejectedUserFilters = std::move(*read);
}

// ---- lifecycle

void WebKitContentBlocker::start() {
  // start runs once; attach calls it every time, so later calls return at once.
  if (started) return;
  started = true;
  readFiles();
  if (auto error = userFiltersError()) {
    lastError = error;
    count("blockerUserFiltersFailed");
  }
  // The observer and the delayed task hold only a weak reference, so they never keep the blocker
  // alive and do nothing once it is gone.
  std::weak_ptr<WebKitContentBlocker> weak = weak_from_this();
  observer_ = foundation::NotificationCenter::defaultCenter().addObserver(
      kChanged, nullptr, [weak](const foundation::Notification& note) {
        // A notification without an object payload is treated as an empty change, which still
        // triggers the user-filter refresh in noteChange.
        Value info = note.userInfo.isObject() ? note.userInfo : Value::object();
        auto run = [weak, info] {
          if (auto blocker = weak.lock()) blocker->noteChange(info);
        };
        // Notifications may be posted from any thread, but all blocker state is touched only on
        // the main thread.
        if (dispatch::isMainThread()) run();
        else dispatch::Queue::main().async(run);
      });
  reselect();
  // Two seconds after start, the host is asked for its state and the user's filters, subject to
  // refreshUserFilters' 30-second limit.
  dispatch::Queue::main().after(std::chrono::seconds(2), [weak] {
    auto blocker = weak.lock();
    if (!blocker) return;
    if (blocker->sources_.askState) blocker->sources_.askState();
    blocker->refreshUserFilters(false);
  });
}

void WebKitContentBlocker::noteChange(const Value& info) {
  // Every key is optional: the change is applied to a copy, so a notification that alters nothing
  // is caught by the comparison below.
  Settings next = settings;
  if (const Value* enabled = info.find("enabled"); enabled && enabled->isBool()) next.enabled = enabled->asBool();
  // Lowercasing and sorting make the comparison with the current settings independent of case and
  // order.
  auto sortedLower = [](std::vector<std::string> items) {
    for (auto& item : items) item = lower(item);
    std::sort(items.begin(), items.end());
    return items;
  };
  if (auto lists = strings(info.find("lists"))) next.lists = sortedLower(std::move(*lists));
  if (auto hosts = strings(info.find("allowedHosts"))) next.allowedHosts = sortedLower(std::move(*hosts));
  const Value* host = info.find("host");
  const Value* allowed = info.find("allowed");
  if (host && host->isString() && allowed && allowed->isBool()) {
    std::string name = lower(host->asString());
    const Value* exact = info.find("exact");
    bool isExact = exact && exact->isBool() && exact->asBool();
    auto& hosts = next.allowedHosts;
    // Allowing a host, or removing an exact entry, touches only that exact name. Removing without
    // exact drops every entry that covers the host: blocking "a.example.com" also removes
    // "example.com".
    if (allowed->asBool() || isExact) {
      hosts.erase(std::remove(hosts.begin(), hosts.end(), name), hosts.end());
    } else {
      hosts.erase(std::remove_if(hosts.begin(), hosts.end(), [&](const std::string& entry) { return covers(entry, name); }),
                  hosts.end());
    }
    if (allowed->asBool()) hosts.push_back(name);
    std::sort(hosts.begin(), hosts.end());
  }
  const Value* list = info.find("list");
  const Value* listEnabled = info.find("listEnabled");
  // A single-list toggle applies only when lists were already chosen explicitly; under the bundle
  // defaults it is ignored.
  if (list && list->isString() && listEnabled && listEnabled->isBool() && next.lists) {
    std::string id = lower(list->asString());
    auto& ids = *next.lists;
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    if (listEnabled->asBool()) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
  }
  const Value* force = info.find("userFilters");
  // This runs before the equality check, so a forced user-filter refresh happens even when no
  // setting changed.
  refreshUserFilters(force && force->isBool() && force->asBool());
  if (next == settings) return;
  settings = std::move(next);
  save();
  reselect();
  applyEverywhere();
}

void WebKitContentBlocker::setReady() {
  // This is a one-way switch: waiters are flushed the first time only.
  if (ready) return;
  ready = true;
  flushWaiters();
}

void WebKitContentBlocker::reselect() {
  // Extras are refreshed first, so scripts and strict rules follow the same settings as the rule
  // lists.
  refreshExtras();
  std::vector<std::string> wanted = settings.enabled ? wantedRulesets() : std::vector<std::string>{};
  // The desired key is empty when blocking is off, no ruleset is wanted, or the store could not be
  // opened.
  std::string desired = !wanted.empty() && store() ? key(wanted) : std::string();
  desiredKey = desired;
  // If the lists are already installed under this key, nothing needs compiling; they are only
  // reapplied to the pages.
  if (desired == listsKey) {
    setReady();
    applyEverywhere();
    return;
  }
  if (desired.empty()) {
    install("", {});
    return;
  }
  // No new load starts while one is running, and a key whose load already failed is not retried,
  // so a failing compile cannot loop on every change.
  if (!loadingKey && (!failedKey || *failedKey != desired)) load(wanted, desired, userRules());
}

void WebKitContentBlocker::refreshExtras() {
  std::vector<std::string> wanted = settings.enabled ? wantedRulesets() : std::vector<std::string>{};
  const std::vector<std::string>& hosts = settings.allowedHosts;
  const WebKitUserFilters& user = settings.enabled ? userFilters : WebKitUserFilters::none();
  const Bundled* bundle = bundled();
  // The key joins the wanted rulesets, the allowed hosts, the user's filter digest and the bundle
  // digest, so a change to any of them rebuilds the scripts. For example, "a,b|x.test|d1|d2".
  std::string key = velto::strings::join(wanted, ",") + "|" + velto::strings::join(hosts, ",") + "|" +
                    user.digest + "|" + (bundle && bundle->digest ? *bundle->digest : "");
  if (key == extrasKey) return;
  extrasKey = key;
  // Without rules, a bundle or blocking enabled, everything is cleared, and the empty state still
  // counts as ready.
  if (!rulesDirectory || !bundle || !settings.enabled) {
    strict = WebKitStrictBlock::empty();
    scripts->update(std::nullopt, WebKitCosmeticIndex::empty(), WebKitUserFilters::none(), {}, key);
  } else if (extras && extras->rulesets == wanted) {
    strict = extras->strict;
    scripts->update(extras->sources, extras->index, user, hosts, key);
  } else {
    std::map<std::string, std::vector<std::string>> worlds;
    for (const auto& ruleset : bundle->rulesets) worlds.emplace(ruleset.id, ruleset.scriptlets);
    std::string secret = bundle->scriptletSecret.value_or("");
    std::string directory = *rulesDirectory;
    std::weak_ptr<WebKitContentBlocker> weak = weak_from_this();
    // Copies are taken because the work runs on a global queue after this call returns.
    WebKitUserFilters userCopy = user;
    std::vector<std::string> hostsCopy = hosts;
    dispatch::Queue::global(dispatch::QoS::userInitiated).async([=] {
      auto began = foundation::Clock::now();
      auto loaded = std::make_shared<Extras>();
      loaded->rulesets = wanted;
      loaded->strict = WebKitStrictBlock::load(wanted, directory);
      loaded->index = WebKitCosmeticIndex::load(wanted, directory);
      // Scriptlet sources load only when the bundle carries a non-empty secret; otherwise they
      // stay unset.
      if (!secret.empty()) loaded->sources = WebKitScriptletSources::load(wanted, worlds, secret, directory);
      loaded->loadMs = millisSince(began);
      dispatch::Queue::main().async([weak, loaded, key, userCopy, hostsCopy] {
        auto blocker = weak.lock();
        // A result is dropped if the blocker is gone or a later key has replaced this one, so a
        // slow load never overwrites newer settings.
        if (!blocker || blocker->extrasKey != key) return;
        velto::log::line(kTag, "WebKit strict blocking (" + std::to_string(loaded->strict.hostCount()) + " hosts, " +
                                   std::to_string(loaded->strict.rules.size()) + " rules), " +
                                   std::to_string(loaded->index.selectorCount()) +
                                   " scripted selectors and scriptlets loaded in " +
                                   std::to_string(static_cast<int64_t>(loaded->loadMs + 0.5)) + " ms");
        blocker->extras = *loaded;
        blocker->strict = loaded->strict;
        blocker->scripts->update(loaded->sources, loaded->index, userCopy, hostsCopy, key);
        // extrasReady becomes true on the first completed load only; later loads just replace the
        // data.
        if (!blocker->extrasReady) {
          blocker->extrasReady = true;
          blocker->flushWaiters();
        }
      });
    });
    return;
  }
  if (!extrasReady) {
    extrasReady = true;
    flushWaiters();
  }
}

Value WebKitContentBlocker::state() {
  int64_t passes = 0;
  // strictPasses sums the hosts let through in every store, and cosmetic counts the selectors of
  // all the user's hide entries.
  for (const auto& [store, hosts] : strictPasses) passes += static_cast<int64_t>(hosts.size());
  int64_t cosmetic = 0;
  for (const auto& [key, selectors] : userFilters.hide) cosmetic += static_cast<int64_t>(selectors.size());
  const Bundled* bundle = bundled();
  return Value::object({
      {"ready", ready},
      {"enabled", settings.enabled},
      {"lists", static_cast<int64_t>(lists.size())},
      {"key", listsKey},
      {"loading", loadingKey ? Value(*loadingKey) : Value()},
      {"rulesets", WebKitUserFilters::stringArray(wantedRulesets())},
      {"allowedHosts", WebKitUserFilters::stringArray(settings.allowedHosts)},
      {"compileMs", lastCompileMs},
      {"error", lastError ? Value(*lastError) : Value()},
      {"version", bundle ? bundle->version : std::string()},
      {"strictHosts", static_cast<int64_t>(strict.hostCount())},
      {"strictRules", static_cast<int64_t>(strict.rules.size())},
      {"strictPasses", passes},
      {"scripted", static_cast<int64_t>(scripts->index.selectorCount())},
      {"scriptletBytes", scripts->scriptletBytes},
      {"cosmeticLookups", scripts->lookups},
      {"cosmeticApplied", scripts->applied},
      {"extrasMs", extras ? Value(extras->loadMs) : Value(0)},
      {"extrasReady", extrasReady},
      {"userFilters", Value::object({{"accepted", userFilters.accepted},
                                     {"rejected", userFilters.rejected},
                                     {"network", static_cast<int64_t>(userFilters.network.size())},
                                     {"cosmetic", cosmetic},
                                     {"strict", static_cast<int64_t>(userFilters.strictHosts.size())},
                                     {"uncompiled", static_cast<int64_t>(rejectedSet(rejectedUserFilters, userFilters).size())}})},
  });
}

// ---- pages

std::vector<webkit::UserContentControllerRef> WebKitContentBlocker::liveControllers() {
  std::vector<webkit::UserContentControllerRef> out;
  // Entries whose controller has been released are removed as they are met; the rest are returned
  // as strong references for the caller to use.
  for (auto it = controllers_.begin(); it != controllers_.end();) {
    if (auto controller = it->second.controller.lock()) {
      out.push_back(std::move(controller));
      ++it;
    } else {
      it = controllers_.erase(it);
    }
  }
  return out;
}

void WebKitContentBlocker::applyEverywhere() {
  for (const auto& controller : liveControllers()) apply(controller);
}

void WebKitContentBlocker::attach(const webkit::UserContentControllerRef& controller) {
  // Starting first makes the saved settings and filters load before the first page gets its lists.
  start();
  // A new entry has nothing applied yet, so apply below adds the current lists in full.
  controllers_[controller.get()] = Attached{controller, std::nullopt};
  apply(controller);
  scripts->attach(controller);
  controller->addScriptMessageHandlerWithReply(scripts, WebKitContentBlockerScripts::world(), "veltoContentBlocker");
  scripts->apply(controller);
  refreshUserFilters(false);
}

void WebKitContentBlocker::apply(const webkit::UserContentControllerRef& controller) {
  // An empty key means no lists should be attached: blocking is off or nothing has been compiled.
  std::string key = settings.enabled && !lists.empty() ? listsKey : std::string();
  auto& entry = controllers_[controller.get()];
  // Entries are keyed by address, so a new controller at a reused address gets a fresh entry
  // instead of inheriting another controller's lists.
  if (entry.controller.lock() != controller) entry = Attached{controller, std::nullopt};
  // When the same key is already applied, nothing is done; otherwise the old lists are removed
  // before the new ones are added.
  if (entry.applied && entry.applied->key == key) return;
  if (entry.applied)
    for (const auto& list : entry.applied->lists) controller->removeContentRuleList(list);
  AppliedLists now{key, {}};
  if (!key.empty()) {
    for (const auto& list : lists) {
      controller->addContentRuleList(list);
      now.lists.push_back(list);
    }
  }
  entry.applied = std::move(now);
}

bool WebKitContentBlocker::configure(const std::function<void(bool)>& setEnabled, const std::string& url) {
  // With no setter it reports "not allowed" and changes nothing. Otherwise blocking is turned off
  // exactly for allowed hosts, and a URL without a host stays blocked.
  if (!setEnabled) return false;
  bool allowed = trusted(hostOf(url).value_or(""));
  setEnabled(!allowed);
  return allowed;
}

bool WebKitContentBlocker::strictBlocks(const std::string& url, const std::optional<std::string>& initiator,
                                        const WebKitStores::StoreID& store) {
  // The checks run in order: blocking off, no host, a pass granted in this store, an allowed host,
  // the user's strict allow list, then the user's strict blocks, and only then the bundled strict
  // rules. The user's allow list therefore beats their block list.
  if (!settings.enabled) return false;
  auto host = hostOf(url);
  if (!host) return false;
  if (auto passes = strictPasses.find(store); passes != strictPasses.end() && passes->second.count(*host)) return false;
  if (trusted(*host)) return false;
  std::set<std::string, std::less<>> allow(userFilters.strictAllowHosts.begin(), userFilters.strictAllowHosts.end());
  if (!allow.empty() && WebKitStrictBlock::covered(*host, allow)) return false;
  std::set<std::string, std::less<>> block(userFilters.strictHosts.begin(), userFilters.strictHosts.end());
  if (!block.empty() && WebKitStrictBlock::covered(*host, block)) return true;
  return strict.blocks(url, initiator);
}

void WebKitContentBlocker::passStrict(const std::string& url, const WebKitStores::StoreID& store) {
  auto host = hostOf(url);
  if (!host) return;
  // Passes are kept per store and for the whole host, so every later request to that host in that
  // store passes.
  strictPasses[store].insert(*host);
}

// ---- the user's filters

void WebKitContentBlocker::refreshUserFilters(bool force) {
  // Nothing is asked before start. While a request is in flight, a forced request is remembered
  // rather than sent twice.
  if (!started) return;
  if (userFiltersPending) {
    if (force) userFiltersAskAgain = true;
    return;
  }
  // Unforced requests go out at most once every 30 seconds after the last request.
  if (!force && userFiltersAsked && foundation::Clock::now() - *userFiltersAsked <= std::chrono::seconds(30)) return;
  askUserFilters();
}

void WebKitContentBlocker::askUserFilters() {
  if (!sources_.userFilters) return;
  userFiltersPending = true;
  userFiltersAsked = foundation::Clock::now();
  std::weak_ptr<WebKitContentBlocker> weak = weak_from_this();
  // The reply may arrive on any thread, so it is handed to the main queue before touching any
  // state.
  sources_.userFilters([weak](Value reply, std::optional<std::string> error) {
    dispatch::Queue::main().async([weak, reply = std::move(reply), error] {
      auto blocker = weak.lock();
      if (!blocker) return;
      blocker->userFiltersPending = false;
      // A forced request that came in meanwhile is sent on a later main-queue turn, once this
      // request is no longer pending.
      if (blocker->userFiltersAskAgain) {
        blocker->userFiltersAskAgain = false;
        dispatch::Queue::main().async([weak] {
          auto again = weak.lock();
          if (again && again->started && !again->userFiltersPending) again->askUserFilters();
        });
      }
      if (error || !reply.isObject()) {
        // After an error or an unusable reply, the time of the last request is cleared, so the
        // next unforced refresh asks again at once.
        blocker->userFiltersAsked.reset();
        return;
      }
      std::string text;
      const Value* enabled = reply.find("enabled");
      // An empty reply object, or enabled set to false, is handled as empty text, which clears the
      // user's filters.
      bool off = reply.asObject().empty() || (enabled && enabled->isBool() && !enabled->asBool());
      if (!off) {
        const Value* content = reply.find("content");
        if (content && content->isString()) text = content->asString();
      }
      std::string current = blocker->userFilters.digest;
      blocker->userFilterParser_.async([weak, text = std::move(text), current] {
        size_t start = text.find_first_not_of(" \t\r\n\v\f");
        // Whitespace-only text gets an empty digest. If it equals the digest current when the
        // reply arrived, parsing is skipped.
        std::string digest = start == std::string::npos ? std::string() : WebKitUserFilters::digestOf(text);
        if (digest == current) return;
        auto filters = std::make_shared<WebKitUserFilters>(start == std::string::npos ? WebKitUserFilters::none()
                                                                                      : WebKitUserFilters::parse(text));
        dispatch::Queue::main().async([weak, filters] {
          if (auto blocker = weak.lock()) blocker->useUserFilters(std::move(*filters));
        });
      });
    });
  });
}

void WebKitContentBlocker::finishQueuedWork() const {
  // Blocking on empty tasks waits until both serial queues have finished the work queued before
  // this call; main-queue work they posted may still be pending.
  userFilterParser_.sync([] {});
  settingsWriter_.sync([] {});
}

void WebKitContentBlocker::useUserFilters(WebKitUserFilters filters) {
  // The digest is checked again here, since the filters may have changed while the text was being
  // parsed.
  if (filters.digest == userFilters.digest) return;
  userFilters = std::move(filters);
  if (userFilters.accepted > 0) count("blockerUserFilters");
  auto copy = std::make_shared<WebKitUserFilters>(userFilters);
  std::string where = folder;
  settingsWriter_.async([where, copy] {
    velto::files::makeFolders(where, 0700);
    std::string file = velto::files::joinPath(where, "user-filters.json");
    // Empty filters delete the file instead of saving an empty record, so a later readFiles keeps
    // the defaults.
    if (*copy == WebKitUserFilters::none()) ::unlink(file.c_str());
    else velto::files::atomicReplace(file, velto::JSONText(copy->toJSON()), 0600);
  });
  reselect();
  applyEverywhere();
}
