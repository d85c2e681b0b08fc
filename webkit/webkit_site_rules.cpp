/*
 * Applies the site rules that WebKit has no setting for. cookieList turns an origin into a URL
 * regex and an identifier, compiles a one-rule block-cookies list into the on-disk store, caches
 * it per origin and lets concurrent callers share one compile. attachCookieBlock records which
 * list each web view wants, grouped by user content controller. It then adds and removes lists so
 * the controller carries each list its live views want exactly once. The clipboard guard is a
 * page-world user script switched on or off per controller, and setAutoplay writes one
 * navigation's preferences.
 */
#include "webkit/webkit_site_rules.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/json.h"
#include "base/log.h"
#include "base/url.h"
#include "base/utf8.h"
#include "platform/webkit/user_content_controller.h"
#include "platform/webkit/web_view.h"
#include "platform/webkit/web_view_configuration.h"
#include "webkit/webkit_transfers.h"

WebKitSiteRules& WebKitSiteRules::shared() {
  // The instance is never deleted, so it outlives every caller, static destructors included.
  static WebKitSiteRules* rules = new WebKitSiteRules();
  return *rules;
}

std::optional<std::string> WebKitSiteRules::cookieFilter(const std::string& origin) {
  auto url = velto::url::parse(origin);
  if (!url || url->scheme.empty() || url->host.empty()) return std::nullopt;
  std::string host;
  // Walks the host one code point at a time: dots are escaped for the regex, and dashes and
  // letters or digits are copied. u_isalnum also accepts non-ASCII letters. Anything else, such as
  // the colons of a bracketed IPv6 host, gives none.
  for (size_t at = 0; at < url->host.size();) {
    velto::utf8::CodePoint point = velto::utf8::codePointAt(url->host, at);
    if (point.value == '.') host += "\\.";
    else if (point.value == '-' || u_isalnum(static_cast<UChar32>(point.value))) host += url->host.substr(at, point.length);
    else return std::nullopt;
    at += point.length;
  }
  std::string port = url->port ? ":" + std::to_string(*url->port) : "";
  return "^" + url->scheme + "://" + host + port + "[/?#]";
}

std::string WebKitSiteRules::identifier(const std::string& origin) {
  std::string out = "cookies-";
  char hex[16];
  // Each code point becomes unpadded lower-case hex, so "h" gives "68" and "é" gives "e9", not the
  // hex of its two UTF-8 bytes.
  for (size_t at = 0; at < origin.size();) {
    velto::utf8::CodePoint point = velto::utf8::codePointAt(origin, at);
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(point.value));
    out += hex;
    at += point.length;
  }
  return out;
}

const std::string& WebKitSiteRules::clipboardGuardSource() {
  // Run at document start, the script replaces read and readText on the clipboard's prototype with
  // functions that reject with NotAllowedError, so page code can still write but not read. The
  // computed-name object gives each replacement its original name.
  static const std::string source = R"((() => {
  const clipboard = navigator.clipboard;
  const proto = clipboard && Object.getPrototypeOf(clipboard);
  if (!proto) return;
  for (const name of ['read', 'readText']) {
    if (typeof proto[name] !== 'function') continue;
    const denied = { [name]() { return Promise.reject(new DOMException('Read permission denied.', 'NotAllowedError')); } };
    Object.defineProperty(proto, name, { value: denied[name], configurable: true, writable: true });
  }
})();)";
  return source;
}

std::string WebKitSiteRules::folder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::filesystem::path base;
  // A relative XDG_CACHE_HOME is ignored. Without HOME the system temp directory is used.
  if (cache && cache[0] == '/') base = cache;
  else if (const char* home = std::getenv("HOME")) base = std::filesystem::path(home) / ".cache";
  else base = std::filesystem::temp_directory_path();
  return (base / "VeltoSiteRules").string();
}

std::shared_ptr<webkit::WKContentRuleListStore> WebKitSiteRules::store() {
  // storeMade_ is set before the attempt, so a store that comes back null is not retried and every
  // later call returns null. Errors from creating the folder are swallowed here; they show up as a
  // null store.
  if (storeMade_) return store_;
  storeMade_ = true;
  std::error_code error;
  std::filesystem::create_directories(folder(), error);
  store_ = webkit::WKContentRuleListStore::storeWithURL(folder());
  return store_;
}

void WebKitSiteRules::cookieList(const std::string& origin, ListDone done) {
  // A cached list calls done synchronously. A failed compile is not cached, so the next call for
  // that origin compiles again.
  if (auto found = cookieLists_.find(origin); found != cookieLists_.end()) return done(found->second);
  auto rules = store();
  auto filter = cookieFilter(origin);
  if (!rules || !filter) return done(nullptr);
  velto::Value::Object trigger{{"url-filter", *filter}};
  velto::Value::Object action{{"type", "block-cookies"}};
  velto::Value list(velto::Value::Array{velto::Value(velto::Value::Object{{"trigger", trigger}, {"action", action}})});
  std::string json = velto::JSONText(list);
  auto waiting = compiling_.find(origin);
  // A compile for this origin is already running, so this caller only waits for it; one compile
  // serves every caller.
  if (waiting != compiling_.end()) {
    waiting->second.push_back(std::move(done));
    return;
  }
  compiling_[origin].push_back(std::move(done));
  rules->compileContentRuleList(identifier(origin), json,
                                [this, origin](webkit::ContentRuleListRef made, std::optional<std::string> error) {
                                  if (error || !made) {
                                    velto::log::line("[webkit] ", "cookie rule for a blocked site didn't compile: " +
                                                                      error.value_or("no list"));
                                    made = nullptr;
                                  } else {
                                    cookieLists_[origin] = made;
                                  }
                                  // The waiters are moved out and the entry erased before any of
                                  // them runs. A waiter that calls cookieList again therefore
                                  // finds the cache or starts a new compile, and never grows the
                                  // vector being walked.
                                  auto waiters = std::move(compiling_[origin]);
                                  compiling_.erase(origin);
                                  for (auto& waiter : waiters) waiter(made);
                                });
}

void WebKitSiteRules::attachCookieBlock(const webkit::ContentRuleListRef& list, webkit::WKWebView& view,
                                        WebKitTransfers& transfers) {
  // A view without a configuration or controller changes nothing.
  const auto& controller = view.configuration() ? view.configuration()->userContentController : nullptr;
  if (!controller) return;
  // Blocks of controllers that are gone are dropped.
  for (auto it = blocks_.begin(); it != blocks_.end();)
    it = it->second.controller.expired() ? blocks_.erase(it) : std::next(it);
  CookieBlocks& blocks = blocks_[controller.get()];
  blocks.controller = controller;
  if (list) blocks.byView[&view] = list;
  else blocks.byView.erase(&view);
  // Only views held by transfers (owned, parked or offered) that share this controller count as
  // live. The calling view is always kept, even if transfers doesn't hold it yet.
  std::set<const webkit::WKWebView*> live;
  auto note = [&](const std::shared_ptr<webkit::WKWebView>& other) {
    if (other && other->configuration() && other->configuration()->userContentController == controller)
      live.insert(other.get());
  };
  for (const auto& other : transfers.ownedViews()) note(other);
  for (const auto& [key, other] : transfers.parked) note(other);
  for (const auto& [key, other] : transfers.offered) note(other);
  for (auto it = blocks.byView.begin(); it != blocks.byView.end();)
    it = it->first == &view || live.count(it->first) ? std::next(it) : blocks.byView.erase(it);
  // Duplicates are collapsed, so two views wanting one origin's list add it once.
  std::vector<webkit::ContentRuleListRef> wanted;
  for (const auto& [who, want] : blocks.byView)
    if (std::find(wanted.begin(), wanted.end(), want) == wanted.end()) wanted.push_back(want);
  // Lists are compared by reference. Stale lists are removed before new ones are added.
  for (const auto& had : blocks.attached)
    if (std::find(wanted.begin(), wanted.end(), had) == wanted.end()) controller->removeContentRuleList(had);
  for (const auto& want : wanted)
    if (std::find(blocks.attached.begin(), blocks.attached.end(), want) == blocks.attached.end())
      controller->addContentRuleList(want);
  // The order they were added: the ones kept, then the new ones.
  std::vector<webkit::ContentRuleListRef> now;
  // Example: attached [A, B] and wanted [C, A] gives removal of B, addition of C and a new
  // attached list of [A, C].
  for (const auto& had : blocks.attached)
    if (std::find(wanted.begin(), wanted.end(), had) != wanted.end()) now.push_back(had);
  for (const auto& want : wanted)
    if (std::find(now.begin(), now.end(), want) == now.end()) now.push_back(want);
  blocks.attached = std::move(now);
}

std::vector<webkit::ContentRuleListRef> WebKitSiteRules::attached(const webkit::WKUserContentController& controller) const {
  auto found = blocks_.find(&controller);
  return found == blocks_.end() ? std::vector<webkit::ContentRuleListRef>{} : found->second.attached;
}

void WebKitSiteRules::setClipboardGuard(bool on, webkit::WKUserContentController& controller) {
  const std::string& guard = clipboardGuardSource();
  // The guard is recognised by identical source text and no content world, so other scripts with
  // the same text in another world are left alone.
  auto isGuard = [&](const webkit::WKUserScript& script) { return script.source == guard && !script.world; };
  const auto& scripts = controller.userScripts();
  bool has = std::any_of(scripts.begin(), scripts.end(), isGuard);
  // Calling with the state already in place does nothing, so repeated calls never stack copies.
  if (has == on) return;
  if (on) {
    webkit::WKUserScript script;
    script.source = guard;
    script.injectionTime = webkit::WKUserScriptInjectionTime::atDocumentStart;
    // Not main-frame only, so iframes are guarded too.
    script.forMainFrameOnly = false;
    controller.addUserScript(script);
    return;
  }
  // The other scripts are re-added in their former order after removeAllUserScripts clears the
  // controller.
  std::vector<webkit::WKUserScript> kept;
  for (const auto& script : scripts)
    if (!isGuard(script)) kept.push_back(script);
  controller.removeAllUserScripts();
  for (const auto& script : kept) controller.addUserScript(script);
}

void WebKitSiteRules::setAutoplay(std::optional<WebKitSitePolicy::Autoplay> autoplay,
                                  webkit::WKWebpagePreferences& preferences) {
  // None leaves the preferences untouched, so WebKit's default or an earlier setting stands.
  if (!autoplay) return;
  preferences.autoplayPolicy = *autoplay == WebKitSitePolicy::Autoplay::allow ? webkit::WKWebsiteAutoplayPolicy::allow
                                                                              : webkit::WKWebsiteAutoplayPolicy::deny;
}
