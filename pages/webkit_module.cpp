// VeltoWebKit: the UI's module for the WebKit page engine. Each handler reads its arguments,
// runs one operation of the WebKit side and answers; WebKit-side failures end in the false, 0 or
// null answers of each call, never in a rejection. Seven calls exist only in test instances. Its
// view is the WebKit page view, WebKitTabView.
#include <algorithm>

#include "base/strings.h"
#include "base/url.h"
#include "host/velto_host.h"
#include "pages/module_calls.h"
#include "pages/page_view_definition.h"
#include "pages/webkit_tab_view.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_content_blocker.h"
#include "webkit/webkit_menu_commands.h"
#include "webkit/webkit_passkeys.h"
#include "webkit/webkit_dev_pages.h"
#include "webkit/webkit_downloads.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_site_data.h"

namespace pages::module_calls {

namespace {

using velto::Value;

// The most web origins readSiteData passes on: after filtering, anything past the sixteenth is
// dropped, keeping the first ones in the caller's order.
constexpr size_t kReadOrigins = 16;

// The scheme of text that reads as a URL, with no spaces or control characters anywhere.
std::optional<std::string> schemeOf(const std::string& url) {
  // Any byte at or below space (which covers every control character) or DEL means the text isn't
  // a URL, so "not a url" gets no scheme at all.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  return velto::url::scheme(url);
}

// An http or https URL (any letter case) with a host.
bool webOriginURL(const std::string& url) {
  auto scheme = schemeOf(url);
  // A missing scheme compares unequal to both strings, so text without one is refused here before
  // any parsing.
  if (scheme != "http" && scheme != "https") return false;
  auto parts = velto::url::parseIgnoringPortRange(url);
  return parts && parts->hasAuthority && !parts->host.empty();
}

// Stores the flag for configurations made later, then pushes it into the views the transfers
// already hold. Checking started() first keeps this call from making the hub; with no hub there
// are no existing views to change.
void setFraudWarnings(bool enabled) {
  WebKitFraudWarnings::enabled() = enabled;
  if (!WebKitHub::started()) return;
  WebKitTransfers& transfers = WebKitHub::shared().transfers;
  std::vector<std::shared_ptr<webkit::WKWebView>> views = transfers.ownedViews();
  // Parked and offered views are gathered next to the owned ones; a view found in two lists only
  // gets the same value twice.
  for (const auto& [key, view] : transfers.parked) views.push_back(view);
  for (const auto& [key, view] : transfers.offered) views.push_back(view);
  // Null views and views without a configuration are skipped.
  for (const auto& view : views)
    if (view && view->configuration()) view->configuration()->preferences.fraudulentWebsiteWarningEnabled = enabled;
}

}  // namespace

// Allocated once and never freed, so the set outlives static destruction. Each name must match a
// key in webKit() exactly.
const std::set<std::string>& webKitTestOnly() {
  static const auto* names =
      new std::set<std::string>{"devStoreExists", "devHoldStore", "devTouchStore", "devParkedTransfers", "devContentBlocker",
                                 "devOpenPage", "devClosePage"};
  return *names;
}

// Maps each call name to its handler. Handlers answer through reply, some only later from a hub
// completion; answeringNull wraps handlers that answer null after they run.
Calls webKit() {
  return {
      {"removeDownloadStaging",
       [](const auto& args, const CallReply& reply) {
         reply.ok(Value(WebKitDownloads::removeStaging(args->template required<std::string>("path"))));
       }},
      {"endPrivateSession", answeringNull([](const CallArgs& args) {
         WebKitHub::endPrivateSessionIfStarted(args.required<std::string>("session"));
       })},
      {"cookieStoreKey",
       [](const auto& args, const CallReply& reply) {
         const std::string& profile = args->profile();
         // A profile that isn't private is its own cookie store key.
         if (!VeltoHost::isPrivateProfile(profile)) return reply.ok(Value(profile));
         std::string base = VeltoHost::baseProfileOf(profile);
         // The key is built from the base profile and that base's current session token. It stays
         // the same until endPrivateSession gives the session a new token, after which imports
         // under the old key set nothing. This line makes the hub if it isn't made yet.
         const std::string& token = WebKitHub::shared().stores.session(base).token;
         reply.ok(Value(WebKitStores::wireKey(WebKitStores::PrivateStore{base, token})));
       }},
      {"importCookies",
       [](const auto& args, const CallReply& reply) {
         auto cookies = args->template required<std::vector<Value::Object>>("cookies");
         auto storeKey = args->template required<std::string>("storeKey");
         // The reply carries how many cookies the hub actually set; objects missing cookie fields
         // don't count.
         WebKitHub::shared().importCookies(arrayOf(std::move(cookies)), args->profile(), storeKey,
                                           [reply](int set) { reply.ok(Value(set)); });
       }},
      {"exportCookies",
       [](const auto& args, const CallReply& reply) {
         auto urls = args->template required<std::vector<std::string>>("urls");
         std::optional<std::vector<std::string>> keys;
         // Present but null is refused as missing: a caller that names the key means a list.
         if (args->values().contains("keys")) keys = args->template required<std::vector<std::string>>("keys");
         // URLs without a readable scheme are dropped before export, so "not a url" is never sent;
         // other schemes still pass here.
         urls.erase(std::remove_if(urls.begin(), urls.end(), [](const std::string& url) { return !schemeOf(url); }),
                    urls.end());
         // With no keys, every cookie of the URLs goes out; a list limits the export to the named
         // cookies. The reply is the count sent.
         WebKitHub::shared().exportCookies(args->profile(), urls, keys, [reply](int sent) { reply.ok(Value(sent)); });
       }},
      {"writeCopiedAddress",
       [](const auto& args, const CallReply& reply) {
         int64_t request = args->template required<int64_t>("request");
         auto url = args->template required<std::string>("url");
         // The write is posted to the main queue and answers whether it wrote; the request number
         // is narrowed to long for WebKitMenuCommands.
         dispatch::Queue::main().async(
             [reply, request, url] { reply.ok(Value(WebKitMenuCommands::write(static_cast<long>(request), url))); });
       }},
      {"setFraudWarnings",
       answeringNull([](const CallArgs& args) { setFraudWarnings(args.required<bool>("enabled")); })},
      {"watchSiteData", answeringNull([](const CallArgs& args) {
         // Turns the site-data gate on or off; while it is off, loads go ahead at once.
         WebKitSiteData::shared().watchingGate = args.required<bool>("enabled");
       })},
      {"siteDataReady",
       answeringNull([](const CallArgs& args) { WebKitSiteData::shared().release(args.required<std::string>("id")); })},
      {"readSiteData",
       [](const auto& args, const CallReply& reply) {
         std::vector<std::string> origins;
         for (const std::string& origin : args->template required<std::vector<std::string>>("origins"))
           if (webOriginURL(origin)) origins.push_back(origin);
         // Truncation comes after filtering, so refused origins don't use up any of the sixteen
         // places.
         if (origins.size() > kReadOrigins) origins.resize(kReadOrigins);
         auto domains = args->template required<std::vector<std::string>>("domains");
         WebKitSiteData::shared().read(args->profile(), domains, origins, [reply](std::optional<Value::Object> data) {
           reply.ok(data ? Value(std::move(*data)) : Value());
         });
       }},
      {"writeSiteData",
       [](const auto& args, const CallReply& reply) {
         Value::Object storage;
         for (const auto& [origin, values] : args->template required<Value::Object>("storage"))
           if (values.isObject()) storage.set(origin, values);
         auto set = args->template required<std::vector<Value::Object>>("set");
         auto remove = args->template required<std::vector<Value::Object>>("remove");
         WebKitSiteData::shared().write(args->profile(), arrayOf(std::move(set)), arrayOf(std::move(remove)), storage,
                                        [reply](std::optional<Value::Object> counts) {
                                          // A null answer stands for no counts, which is what a
                                          // private profile gets.
                                          reply.ok(counts ? Value(std::move(*counts)) : Value());
                                        });
       }},
      {"setZoom", answeringNull([](const CallArgs& args) {
         double zoom = args.required<double>("zoom");
         // The host is lower-cased so that "A.Test" and "a.test" share one zoom entry.
         std::string host = velto::strings::lowerASCII(args.required<std::string>("host"));
         WebKitHub::shared().setZoom(zoom, args.profile(), host);
       })},
      {"notificationAction", answeringNull([](const CallArgs& args) {
         auto action = args.required<std::string>("action");
         // The action is checked before the id is read, so an unknown action answers null even
         // without an id; a hub not made yet isn't made for this.
         if (!WebKitHub::started() || (action != "click" && action != "close")) return;
         WebKitHub::shared().notifications->act(args.required<std::string>("id"), action);
       })},
      {"passkeyAccess", [](const auto&, const CallReply& reply) { reply.ok(Value(WebKitPasskeys::access())); }},
      {"requestPasskeyAccess",
       [](const auto&, const CallReply& reply) {
         // The answer object is passed on unchanged once the request completes.
         WebKitPasskeys::requestAccess([reply](Value::Object answer) { reply.ok(Value(std::move(answer))); });
       }},
      {"devStoreExists",
       [](const auto& args, const CallReply& reply) {
         WebKitHub::shared().storeExists(args->profile(), [reply](bool exists) { reply.ok(Value(exists)); });
       }},
      {"devHoldStore", answeringNull([](const CallArgs& args) {
         WebKitHub& hub = WebKitHub::shared();
         // Keeps the profile's data store referenced in heldForTest, so it isn't let go while the
         // test holds it.
         hub.stores.heldForTest[args.profile()] = hub.stores.dataStore(args.profile());
       })},
      {"devTouchStore",
       [](const auto& args, const CallReply& reply) {
         WebKitHub::shared().touchStore(args->profile(), [reply](bool found) { reply.ok(Value(found)); });
       }},
      {"devParkedTransfers",
       [](const auto&, const CallReply& reply) {
         Value::Array keys;
         // Without a started hub the answer is an empty list, and the hub isn't made just to
         // report that.
         if (WebKitHub::started())
           for (const auto& [key, view] : WebKitHub::shared().transfers.parked) keys.push_back(Value(key));  // map order: sorted
         reply.ok(Value(std::move(keys)));
       }},
      {"devOpenPage",
       [](const auto& args, const CallReply& reply) {
         reply.ok(Value(WebKitDevPages::open(args->profile(), args->template required<std::string>("url"))));
       }},
      {"devClosePage",
       answeringNull([](const CallArgs& args) { WebKitDevPages::close(args.required<std::string>("id")); })},
      {"devContentBlocker",
       [](const auto&, const CallReply& reply) { reply.ok(WebKitContentBlocker::shared().state()); }},
  };
}

void extendWebKit(modules::ModuleDefinition& definition) {
  // Registers WebKitTabView as the module's view, with the properties PageViewDefinition sets up.
  definition.view<WebKitTabView>([](modules::ViewBuilder<WebKitTabView>& v) { PageViewDefinition::of(v); });
}

}  // namespace pages::module_calls
