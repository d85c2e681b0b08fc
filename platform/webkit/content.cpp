// Content worlds, user scripts and message handlers, content-rule lists, and the feature table.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "base/json.h"
#include "base/url.h"
#include "platform/foundation/dispatch.h"
#include "platform/webkit/features.h"
#include "platform/webkit/features_testing.h"
#include "platform/webkit/gtk_internal.h"

namespace webkit {

// ---- features

bool WKFeatures::available(std::string_view feature) {
  // A test override decides first; otherwise only these three features are reported as available.
  if (auto chosen = testing::chosenFeature(feature)) return *chosen;
  return feature == "pageMuting" || feature == "contentRuleLists" || feature == "offlineHold";
}

// ---- content worlds

std::shared_ptr<WKContentWorld> WKContentWorld::page() {
  // One shared page world with an empty name, created on first use and returned on every call.
  static auto world = std::make_shared<WKContentWorld>(std::string());
  return world;
}

// Named worlds are interned: the same name always yields the same object, and entries are never
// removed. The mutex guards the map against concurrent first lookups. An empty name means the page
// world.
std::shared_ptr<WKContentWorld> WKContentWorld::world(const std::string& name) {
  if (name.empty()) return page();
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<WKContentWorld>> worlds;
  std::lock_guard<std::mutex> guard(lock);
  auto& world = worlds[name];
  if (!world) world = std::make_shared<WKContentWorld>(name);
  return world;
}

// ---- helpers

namespace internal {

// Undefined, null, a failed JSON conversion or unparsable text all become an empty Value.
// Everything else round-trips through JSON text, so only what JSON can represent survives.
velto::Value valueOfJSC(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return velto::Value();
  char* json = jsc_value_to_json(value, 0);
  if (!json) return velto::Value();
  auto parsed = velto::parseJSON(json);
  g_free(json);
  if (!parsed) return velto::Value();
  return *parsed;
}

// Falls back to "unknown error" when there is no error or it carries no message.
std::string errorText(GError* error) { return error && error->message ? error->message : "unknown error"; }

}  // namespace internal

// ---- user content controller

namespace {

// Null for a null world or the page world, which selects the GTK calls for the default world.
// Otherwise the pointer refers to the interned world's name, which outlives the call.
const char* worldName(const ContentWorldRef& world) {
  return world && !world->isPage() ? world->name().c_str() : nullptr;
}

std::string jsString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Runs first in the handler's world in every frame: every message leaves with the frame's origin,
// URL and main-frame fact, out of the page's reach.
std::string stampScript(const std::string& name) {
  // The script returns early when the handler is absent or already stamped, so repeated injection
  // wraps postMessage only once. defineProperty without writable or configurable keeps the page
  // from replacing the wrapper. Errors are swallowed so a failing stamp never breaks the page.
  return "(function(){try{var hs=window.webkit&&window.webkit.messageHandlers;var h=hs&&hs[" + jsString(name) +
         "];if(!h||h.__veltoStamped)return;var post=h.postMessage;"
         "Object.defineProperty(h,'postMessage',{value:function(b){return post.call(h,{__veltoBody:b,"
         "__veltoFrame:{origin:String(location.origin),url:String(location.href),main:window===window.top}});}});"
         "Object.defineProperty(h,'__veltoStamped',{value:true});"
         // The handler object is made on demand and may be collected once nothing holds it, and
         // a new one would post unstamped: the world's global keeps every stamped one.
         "var kept=window.__veltoStampedHandlers;if(!kept){kept=[];Object.defineProperty(window,"
         "'__veltoStampedHandlers',{value:kept});}kept.push(h);}catch(e){}})();";
}

// Yields an empty origin when the text does not parse or has no authority. The port is 0 when the
// parser reports none.
WKSecurityOrigin originOf(const std::string& text) {
  WKSecurityOrigin origin;
  auto u = velto::url::parseIgnoringPortRange(text);
  if (!u || !u->hasAuthority) return origin;
  origin.protocol = u->scheme;
  origin.host = u->host;
  origin.port = u->port.value_or(0);
  return origin;
}

// A handler registered with no world reports the page world. webView is an empty weak pointer
// unless exactly one open web view is served.
WKScriptMessage messageOf(WKUserContentController::Impl::Handler& handler, JSCValue* value) {
  WKScriptMessage message;
  message.name = handler.name;
  message.world = handler.world ? handler.world : WKContentWorld::page();
  message.webView = handler.owner->impl().servedWebView();
  WKStampedMessage read = WKStampedMessage::read(internal::valueOfJSC(value));
  message.body = std::move(read.body);
  message.frameInfo = std::move(read.frameInfo);
  return message;
}

// An entry created for a with-reply handler has no plain handler and is ignored here. The
// shared_ptr copy keeps the handler object alive even if the callback removes its own
// registration.
void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* handler = static_cast<WKUserContentController::Impl::Handler*>(data);
  if (!handler->plain) return;
  WKScriptMessage message = messageOf(*handler, webkit_javascript_result_get_js_value(result));
  auto keep = handler->plain;
  keep->userContentController(*handler->owner, message);
}

// Returning TRUE tells WebKit the reply will come later. The reply and context references taken
// here are released only inside the answer callback. The shared flag makes only the first call of
// any copy of that callback answer and release them. Later calls do nothing.
gboolean onMessageWithReply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
  auto* handler = static_cast<WKUserContentController::Impl::Handler*>(data);
  if (!handler->withReply) return FALSE;
  WKScriptMessage message = messageOf(*handler, value);
  webkit_script_message_reply_ref(reply);
  // The answer is made in the message's own context: a context of its own per answer (a VM of
  // its own) leaves WebKit's serializer in another VM's strings and crashes now and then.
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  auto answered = std::make_shared<bool>(false);
  auto keep = handler->withReply;
  keep->userContentController(
      *handler->owner, message,
      [reply, context, answered](const velto::Value& result, const std::optional<std::string>& error) {
        if (*answered) return;
        *answered = true;
        if (error) {
          webkit_script_message_reply_return_error_message(reply, error->c_str());
        } else {
          std::string json = velto::JSONText(result);
          JSCValue* value = jsc_value_new_from_json(context, json.c_str());
          webkit_script_message_reply_return_value(reply, value);
          g_object_unref(value);
        }
        g_object_unref(context);
        webkit_script_message_reply_unref(reply);
      });
  return TRUE;
}

}  // namespace

// A message counts as stamped only when it is an object whose __veltoFrame is an object. Then the
// body is unwrapped and the frame fields are read, with strings defaulting to empty and
// isMainFrame true only for a boolean true. Any other value is the body itself, with default frame
// info.
WKStampedMessage WKStampedMessage::read(const velto::Value& stamped) {
  WKStampedMessage message;
  if (stamped.isObject()) {
    const velto::Value& frame = stamped["__veltoFrame"];
    if (frame.isObject()) {
      const velto::Value& origin = frame["origin"];
      const velto::Value& url = frame["url"];
      const velto::Value& main = frame["main"];
      message.frameInfo.securityOrigin = originOf(origin.isString() ? origin.asString() : "");
      message.frameInfo.url = url.isString() ? url.asString() : "";
      message.frameInfo.isMainFrame = main.isBool() && main.asBool();
      message.body = stamped["__veltoBody"];
      return message;
    }
  }
  message.body = stamped;
  return message;
}

// Expired and closed views are skipped. The result is empty when none remain or when two or more
// do.
std::weak_ptr<WKWebView> WKUserContentController::Impl::servedWebView() const {
  std::shared_ptr<WKWebView> served;
  for (const auto& weak : webViews) {
    auto view = weak.lock();
    if (!view || view->isClosed()) continue;
    if (served) return {};  // more than one: no single web view to name
    served = view;
  }
  return served;
}

// The runtime class is looked up once and then reused.
runtime::Class& WKUserContentController::runtimeClass() {
  static runtime::Class& cls = runtime::Class::named("WKUserContentController", &runtime::Object::rootClass());
  return cls;
}

std::shared_ptr<WKUserContentController> WKUserContentController::make() {
  return std::make_shared<WKUserContentController>();
}

// The controller owns the manager reference and releases it in the destructor.
WKUserContentController::WKUserContentController() : runtime::Object(runtimeClass()), impl_(std::make_unique<Impl>()) {
  impl_->manager = webkit_user_content_manager_new();
}

// Signals are disconnected before the handler entries are destroyed, because each connection holds
// a raw pointer to its entry as user data.
WKUserContentController::~WKUserContentController() {
  for (auto& handler : impl_->handlers) {
    if (handler->signal) g_signal_handler_disconnect(impl_->manager, handler->signal);
  }
  webkit_user_content_manager_remove_all_filters(impl_->manager);
  g_object_unref(impl_->manager);
}

// Rebuilds the whole script set from scratch. For each handler, one stamp script is added at
// document start in all frames and in the handler's world. These come before the user scripts,
// which are re-added in insertion order.
void WKUserContentController::rebuildScripts() {
  webkit_user_content_manager_remove_all_scripts(impl_->manager);
  auto add = [&](const WKUserScript& script) {
    WebKitUserContentInjectedFrames frames =
        script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    WebKitUserScriptInjectionTime time = script.injectionTime == WKUserScriptInjectionTime::atDocumentStart
                                             ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                             : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
    const char* world = worldName(script.world);
    WebKitUserScript* gtkScript =
        world ? webkit_user_script_new_for_world(script.source.c_str(), frames, time, world, nullptr, nullptr)
              : webkit_user_script_new(script.source.c_str(), frames, time, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl_->manager, gtkScript);
    // The manager keeps its own reference, so this one is dropped.
    webkit_user_script_unref(gtkScript);
  };
  for (auto& handler : impl_->handlers) {
    add(WKUserScript{stampScript(handler->name), WKUserScriptInjectionTime::atDocumentStart, false, handler->world});
  }
  for (const WKUserScript& script : scripts_) add(script);
}

void WKUserContentController::addUserScript(const WKUserScript& script) {
  scripts_.push_back(script);
  rebuildScripts();
}

void WKUserContentController::removeAllUserScripts() {
  scripts_.clear();
  rebuildScripts();
}

// A null world and the page world share the empty key, so they count as one world for duplicates.
// The result is false on a duplicate or when GTK refuses the name. Entries are held by unique_ptr,
// so the pointer given to the signal stays valid while the vector grows.
bool WKUserContentController::addScriptMessageHandler(std::shared_ptr<WKScriptMessageHandler> handler,
                                                      const ContentWorldRef& world, const std::string& name) {
  const std::string key = world ? world->name() : std::string();
  for (auto& existing : impl_->handlers) {
    if (existing->name == name && (existing->world ? existing->world->name() : std::string()) == key) return false;
  }
  const char* gtkWorld = worldName(world);
  bool registered = gtkWorld ? webkit_user_content_manager_register_script_message_handler_in_world(
                                   impl_->manager, name.c_str(), gtkWorld)
                             : webkit_user_content_manager_register_script_message_handler(impl_->manager, name.c_str());
  if (!registered) {
    return false;
  }
  auto entry = std::make_unique<Impl::Handler>();
  entry->name = name;
  entry->world = world;
  entry->plain = std::move(handler);
  entry->owner = this;
  // The signal detail is the handler name, so each connection receives only its own messages.
  std::string signal = "script-message-received::" + name;
  entry->signal = g_signal_connect(impl_->manager, signal.c_str(), G_CALLBACK(onMessage), entry.get());
  impl_->handlers.push_back(std::move(entry));
  rebuildScripts();
  return true;
}

// Same duplicate rule as plain handlers. A null GTK world, for the page world, is passed straight
// to the single registration call.
bool WKUserContentController::addScriptMessageHandlerWithReply(std::shared_ptr<WKScriptMessageHandlerWithReply> handler,
                                                               const ContentWorldRef& world, const std::string& name) {
  const std::string key = world ? world->name() : std::string();
  for (auto& existing : impl_->handlers) {
    if (existing->name == name && (existing->world ? existing->world->name() : std::string()) == key) return false;
  }
  const char* gtkWorld = worldName(world);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(impl_->manager, name.c_str(),
                                                                              gtkWorld)) {
    return false;
  }
  auto entry = std::make_unique<Impl::Handler>();
  entry->name = name;
  entry->world = world;
  entry->withReply = std::move(handler);
  entry->owner = this;
  std::string signal = "script-message-with-reply-received::" + name;
  entry->signal = g_signal_connect(impl_->manager, signal.c_str(), G_CALLBACK(onMessageWithReply), entry.get());
  impl_->handlers.push_back(std::move(entry));
  rebuildScripts();
  return true;
}

// Null lists are ignored. Adding the same list twice records it twice.
void WKUserContentController::addContentRuleList(const std::shared_ptr<WKContentRuleList>& list) {
  if (!list) return;
  impl_->lists.push_back(list);
  webkit_user_content_manager_add_filter(impl_->manager, list->impl().filter);
}

// Removes only the first matching entry. A list that was never added, or a null one, changes
// nothing.
void WKUserContentController::removeContentRuleList(const std::shared_ptr<WKContentRuleList>& list) {
  auto at = std::find(impl_->lists.begin(), impl_->lists.end(), list);
  if (!list || at == impl_->lists.end()) return;
  impl_->lists.erase(at);
  webkit_user_content_manager_remove_filter(impl_->manager, list->impl().filter);
}

const std::vector<std::shared_ptr<WKContentRuleList>>& WKUserContentController::contentRuleLists() const {
  return impl_->lists;
}

void WKUserContentController::removeAllContentRuleLists() {
  impl_->lists.clear();
  webkit_user_content_manager_remove_all_filters(impl_->manager);
}

// ---- content-rule lists

WKContentRuleList::WKContentRuleList(std::string identifier, std::unique_ptr<Impl> impl)
    : identifier_(std::move(identifier)), impl_(std::move(impl)) {}
WKContentRuleList::~WKContentRuleList() = default;

// Holds the GTK filter store, released in the store's destructor.
struct WKContentRuleListStore::Impl {
  WebKitUserContentFilterStore* store = nullptr;
};

std::shared_ptr<WKContentRuleListStore> WKContentRuleListStore::storeWithURL(const std::string& folder) {
  return std::make_shared<WKContentRuleListStore>(folder);
}

// Creates the folder and its parents with owner-only permissions before opening the store. A
// failure to create it is not checked here.
WKContentRuleListStore::WKContentRuleListStore(std::string folder)
    : folder_(std::move(folder)), impl_(std::make_unique<Impl>()) {
  g_mkdir_with_parents(folder_.c_str(), 0700);
  impl_->store = webkit_user_content_filter_store_new(folder_.c_str());
}

WKContentRuleListStore::~WKContentRuleListStore() { g_object_unref(impl_->store); }

namespace {

// Carries the identifier, the completion and which finish call to use, across one asynchronous
// save or load. It is allocated per call and owned by the callback.
struct FilterCall {
  std::string identifier;
  WKContentRuleListStore::Completion completion;
  bool lookUp = false;
};

// Taking ownership first frees the call on every return path. On failure the completion gets no
// list and the error text. On success the returned filter is handed to the list's Impl.
void filterDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FilterCall> call(static_cast<FilterCall*>(data));
  GError* error = nullptr;
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
  WebKitUserContentFilter* filter = call->lookUp ? webkit_user_content_filter_store_load_finish(store, result, &error)
                                                 : webkit_user_content_filter_store_save_finish(store, result, &error);
  if (!filter) {
    std::string text = internal::errorText(error);
    if (error) g_error_free(error);
    call->completion(nullptr, text);
    return;
  }
  auto impl = std::make_unique<WKContentRuleList::Impl>();
  impl->filter = filter;
  call->completion(std::make_shared<WKContentRuleList>(call->identifier, std::move(impl)), std::nullopt);
}

}  // namespace

void WKContentRuleListStore::compileContentRuleList(const std::string& identifier,
                                                    const std::string& encodedContentRuleList, Completion completion) {
  // Only this function's reference to the bytes is dropped after the save starts.
  GBytes* bytes = g_bytes_new(encodedContentRuleList.data(), encodedContentRuleList.size());
  webkit_user_content_filter_store_save(impl_->store, identifier.c_str(), bytes, nullptr, filterDone,
                                        new FilterCall{identifier, std::move(completion), false});
  g_bytes_unref(bytes);
}

void WKContentRuleListStore::lookUpContentRuleList(const std::string& identifier, Completion completion) {
  webkit_user_content_filter_store_load(impl_->store, identifier.c_str(), nullptr, filterDone,
                                        new FilterCall{identifier, std::move(completion), true});
}

// The callback is heap-allocated and reclaimed in the callback. An empty callback is skipped, and
// the error text is set only when removal fails.
void WKContentRuleListStore::removeContentRuleList(const std::string& identifier,
                                                   std::function<void(std::optional<std::string>)> done) {
  auto* call = new std::function<void(std::optional<std::string>)>(std::move(done));
  webkit_user_content_filter_store_remove(
      impl_->store, identifier.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
            static_cast<std::function<void(std::optional<std::string>)>*>(data));
        GError* error = nullptr;
        bool ok = webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
        std::optional<std::string> text;
        if (!ok) text = internal::errorText(error);
        if (error) g_error_free(error);
        if (*done) (*done)(text);
      },
      call);
}

// ---- removing a script message handler

bool WKUserContentController::removeScriptMessageHandler(const ContentWorldRef& world, const std::string& name) {
  // Matches by name and world key just as registration does. The signal is disconnected before the
  // entry is erased. The scripts are rebuilt so that handler's stamp script disappears. Returns
  // false when nothing matches.
  const std::string key = world ? world->name() : std::string();
  for (auto it = impl_->handlers.begin(); it != impl_->handlers.end(); ++it) {
    Impl::Handler& entry = **it;
    if (entry.name != name || (entry.world ? entry.world->name() : std::string()) != key) continue;
    g_signal_handler_disconnect(impl_->manager, entry.signal);
    const char* gtkWorld = worldName(world);
    if (gtkWorld) {
      webkit_user_content_manager_unregister_script_message_handler_in_world(impl_->manager, name.c_str(), gtkWorld);
    } else {
      webkit_user_content_manager_unregister_script_message_handler(impl_->manager, name.c_str());
    }
    impl_->handlers.erase(it);
    rebuildScripts();
    return true;
  }
  return false;
}

// A null identifier array yields an empty vector, and an empty callback is skipped.
void WKContentRuleListStore::getAvailableContentRuleListIdentifiers(
    std::function<void(std::vector<std::string>)> done) {
  auto* call = new std::function<void(std::vector<std::string>)>(std::move(done));
  webkit_user_content_filter_store_fetch_identifiers(
      impl_->store, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::vector<std::string>)>> done(
            static_cast<std::function<void(std::vector<std::string>)>*>(data));
        gchar** identifiers =
            webkit_user_content_filter_store_fetch_identifiers_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result);
        std::vector<std::string> out;
        for (gchar** at = identifiers; at && *at; ++at) out.emplace_back(*at);
        g_strfreev(identifiers);
        if (*done) (*done)(std::move(out));
      },
      call);
}

}  // namespace webkit
