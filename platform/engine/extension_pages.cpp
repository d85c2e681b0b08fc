/*
 * Keeps, per profile, which component extensions are loaded (id to folder) and a navigation hold
 * text, and models an extension's hidden page as HiddenTab. A tab opens only for a URL whose
 * extension is loaded in its profile, and it tells its delegate of the commit on a later
 * main-queue turn. evaluate runs each script in a new JavaScriptCore world. That world is seeded
 * with the extension's saved state and the page model, and virtual timers fire until the page
 * posts a result. The extension's state is then written back, to disk or to memory for
 * off-the-record profiles.
 */
#include "platform/engine/extension_pages.h"

#include <JavaScriptCore/JavaScript.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"
#include "base/json5.h"
#include "platform/foundation/dispatch.h"

namespace engine {

namespace detail {
// The page model script, run after the setup variables and before every evaluated script.
extern const char* const kExtensionPageModel;
}

namespace {

using velto::Value;

struct ProfileExtensions {
  // Weak, so Entry can tell a live owner from a new profile allocated at an ended one's address.
  std::weak_ptr<ZozuvIzirProfile> owner;
  std::map<std::string, std::string> loaded;  // id → folder
  // Empty, "held", "ready" or "released: <reason>"; only recorded here and read back by
  // navigationHoldState.
  std::string hold;
};

// Keyed by the profile's raw address; heap-allocated and never freed, so it outlives static
// destruction.
std::map<const ZozuvIzirProfile*, ProfileExtensions>& Table() {
  static auto* table = new std::map<const ZozuvIzirProfile*, ProfileExtensions>;
  return *table;
}

// The profile's entry; a profile made where an ended one lived starts with nothing loaded.
ProfileExtensions& Entry(const ProfileRef& profile) {
  auto& entry = Table()[profile.get()];
  // A fresh entry from operator[] has an empty owner, so it is reset here too, taking this profile
  // as owner.
  if (entry.owner.lock() != profile) entry = ProfileExtensions{profile, {}, {}};
  return entry;
}

// Each of the first 16 bytes becomes two letters in a–p, high half first: 0x3F gives "dp". A
// SHA-256 digest thus yields a 32-letter id.
std::string IdFromDigest(const velto::crypto::Bytes& digest) {
  std::string id;
  for (size_t i = 0; i < 16 && i < digest.size(); ++i) {
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 0x0F));
  }
  return id;
}

std::string StatePath(const ProfileRef& profile, const std::string& id) {
  // Other extensions' state goes to <profile>/Local Extension Settings/<id>/storage.json.
  if (id == kModelledBlockerId) return velto::files::joinPath(profile->path(), "engine-content-blocker.json");
  // Other extensions keep their storage where the engine keeps extension storage, one folder each.
  return velto::files::joinPath(velto::files::joinPath(velto::files::joinPath(profile->path(), "Local Extension Settings"), id),
                                "storage.json");
}

// In memory for off-the-record profiles, which keep nothing on disk.
std::map<std::string, std::string>& MemoryStates() {
  static auto* table = new std::map<std::string, std::string>;
  return *table;
}

std::string ReadState(const ProfileRef& profile, const std::string& id) {
  // Keyed by the disk path plus "#private"; operator[] inserts an empty text for a state never
  // written.
  if (profile->offTheRecord()) return MemoryStates()[StatePath(profile, id) + "#private"];
  // Any read failure, including a file over 16 MiB, gives empty text, which evaluate turns into
  // {}.
  auto read = velto::files::readBounded(StatePath(profile, id), 16 * 1024 * 1024);
  return read.status == velto::files::ReadStatus::ok ? read.contents : "";
}

void WriteState(const ProfileRef& profile, const std::string& id, const std::string& text) {
  if (profile->offTheRecord()) {
    MemoryStates()[StatePath(profile, id) + "#private"] = text;
    return;
  }
  std::string path = StatePath(profile, id);
  // The parent folder is made first (0700), then the file is replaced atomically with mode 0600.
  velto::files::makeFolders(path.substr(0, path.rfind('/')), 0700);
  velto::files::atomicReplace(path, text, 0600);
}

// "chrome-extension://<id>/..." → id.
std::string ExtensionOf(const std::string& url) {
  static const std::string kScheme = "chrome-extension://";
  if (url.rfind(kScheme, 0) != 0) return "";
  auto end = url.find('/', kScheme.size());
  return url.substr(kScheme.size(), end == std::string::npos ? std::string::npos : end - kScheme.size());
}

std::string Text(JSContextRef ctx, JSValueRef value) {
  // Converts as JavaScript's toString would, ignoring a thrown exception; a failed conversion
  // gives "".
  JSStringRef string = JSValueToStringCopy(ctx, value, nullptr);
  if (!string) return "";
  size_t size = JSStringGetMaximumUTF8CStringSize(string);
  std::string out(size, '\0');
  size_t written = JSStringGetUTF8CString(string, out.data(), size);
  JSStringRelease(string);
  // The written count includes the terminating NUL, so one byte is dropped.
  out.resize(written > 0 ? written - 1 : 0);
  return out;
}

std::function<void(HiddenTab&)>& LoadedHook() {
  static auto* hook = new std::function<void(HiddenTab&)>;
  return *hook;
}

}  // namespace

namespace testing {
// Replaces any earlier hook; it runs after each opened tab's deferred load.
void onHiddenTabLoaded(std::function<void(HiddenTab&)> hook) { LoadedHook() = std::move(hook); }
}  // namespace testing

// One page's JavaScript world. Timers run in due order as soon as the script has returned, so a
// script's waits cost no real time; Date.now() stays the real clock.
struct HiddenTab::Context {
  JSGlobalContextRef ctx = nullptr;
  struct Timer {
    // Virtual milliseconds; order breaks ties between equal due times.
    double due;
    uint64_t order;
    JSObjectRef function;
  };
  std::map<int64_t, Timer> timers;
  int64_t nextTimer = 1;
  uint64_t order = 0;
  // Virtual clock; moves forward to each fired timer's due time and never back.
  double now = 0;
  // Set by post("result", ...); its presence stops drain.
  std::optional<std::string> result;

  Context() = default;
  ~Context() {
    if (!ctx) return;
    // Pending timer functions were protected by AddTimer, so they are unprotected before the
    // context goes.
    for (auto& [id, timer] : timers) JSValueUnprotect(ctx, timer.function);
    JSGlobalContextRelease(ctx);
  }

  static Context* of(JSContextRef ctx) {
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    // Null until evaluate stores the Context in the global object.
    return static_cast<Context*>(JSObjectGetPrivate(global));
  }

  void define(const char* name, JSObjectCallAsFunctionCallback callback) {
    JSStringRef key = JSStringCreateWithUTF8CString(name);
    JSObjectRef fn = JSObjectMakeFunctionWithCallback(ctx, key, callback);
    JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), key, fn, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(key);
  }

  bool run(const std::string& source, std::string* error = nullptr) {
    JSStringRef script = JSStringCreateWithUTF8CString(source.c_str());
    JSValueRef exception = nullptr;
    JSEvaluateScript(ctx, script, nullptr, nullptr, 1, &exception);
    JSStringRelease(script);
    // On an exception, returns false and, if asked, gives its text in error.
    if (exception && error) *error = Text(ctx, exception);
    return !exception;
  }

  // Fires due timers in order until the page posted a result or nothing is left to run.
  void drain() {
    // The 100000 cap ends timers that keep rescheduling themselves. The earliest due time fires
    // first, and equal due times fire in creation order: two timers due at 10 with orders 3 and 1
    // fire order 1 first.
    for (int fired = 0; fired < 100000 && !result && !timers.empty(); ++fired) {
      auto next = std::min_element(timers.begin(), timers.end(), [](const auto& a, const auto& b) {
        return a.second.due != b.second.due ? a.second.due < b.second.due : a.second.order < b.second.order;
      });
      Timer timer = next->second;
      // Copied and erased before the call, so a clearTimeout of this id inside the callback finds
      // nothing and cannot unprotect twice.
      timers.erase(next);
      now = std::max(now, timer.due);
      JSObjectCallAsFunction(ctx, timer.function, nullptr, 0, nullptr, nullptr);
      JSValueUnprotect(ctx, timer.function);
    }
  }
};

namespace {

JSValueRef AddTimer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[], JSValueRef*) {
  auto* context = HiddenTab::Context::of(ctx);
  // Needs an object first argument; anything else schedules nothing and returns undefined.
  if (!context || count < 1 || !JSValueIsObject(ctx, args[0])) return JSValueMakeUndefined(ctx);
  JSObjectRef fn = JSValueToObject(ctx, args[0], nullptr);
  double delay = count > 1 ? JSValueToNumber(ctx, args[1], nullptr) : 0;
  // Negative, zero or NaN delays become 0; with now at 50, a delay of 20 is due at 70.
  if (!(delay > 0)) delay = 0;
  // Protected so garbage collection keeps the function alive until it fires or is cleared.
  JSValueProtect(ctx, fn);
  int64_t id = context->nextTimer++;
  context->timers[id] = {context->now + delay, context->order++, fn};
  return JSValueMakeNumber(ctx, static_cast<double>(id));
}

JSValueRef ClearTimer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[], JSValueRef*) {
  auto* context = HiddenTab::Context::of(ctx);
  if (context && count > 0) {
    // An unknown or already fired id is ignored.
    auto id = static_cast<int64_t>(JSValueToNumber(ctx, args[0], nullptr));
    if (auto it = context->timers.find(id); it != context->timers.end()) {
      JSValueUnprotect(ctx, it->second.function);
      context->timers.erase(it);
    }
  }
  return JSValueMakeUndefined(ctx);
}

JSValueRef Post(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t count, const JSValueRef args[], JSValueRef*) {
  auto* context = HiddenTab::Context::of(ctx);
  // Only the "result" kind is kept; a later post in the same run replaces the earlier text.
  if (context && count >= 2 && Text(ctx, args[0]) == "result") context->result = Text(ctx, args[1]);
  return JSValueMakeUndefined(ctx);
}

}  // namespace

// Returns "" without a live profile or when manifest.json is unreadable (over 8 MiB included) or
// not a JSON5 object. Loading another folder under the same id replaces its folder.
std::string loadComponentExtension(const ProfileRef& profile, const std::string& folder) {
  if (!profile || profile->destroyed()) return "";
  auto read = velto::files::readBounded(velto::files::joinPath(folder, "manifest.json"), 8 * 1024 * 1024);
  if (read.status != velto::files::ReadStatus::ok) return "";
  auto manifest = velto::parseJSON5(read.contents);
  if (!manifest || !manifest->isObject()) return "";
  std::string id;
  // The id comes from velto_stand_in_id when it is a string, else from the SHA-256 of the
  // base64-decoded key.
  if (const Value* standIn = manifest->find("velto_stand_in_id"); standIn && standIn->isString()) {
    id = standIn->asString();
  } else if (const Value* key = manifest->find("key"); key && key->isString()) {
    if (auto bytes = velto::encoding::base64DecodeLoosely(key->asString())) {
      id = IdFromDigest(velto::crypto::sha256(velto::crypto::ByteView(bytes->data(), bytes->size())));
    }
  }
  if (id.empty()) id = IdFromDigest(velto::crypto::sha256(velto::crypto::ByteView(
                          reinterpret_cast<const uint8_t*>(folder.data()), folder.size())));
  Entry(profile).loaded[id] = folder;
  return id;
}

void unloadComponentExtension(const ProfileRef& profile, const std::string& extensionId) {
  // Only forgets the id; the extension's saved state stays.
  if (profile) Entry(profile).loaded.erase(extensionId);
}

bool componentExtensionLoaded(const ProfileRef& profile, const std::string& extensionId) {
  return profile && Entry(profile).loaded.count(extensionId) > 0;
}

void holdNavigationsUntilRulesetsOf(const ProfileRef& profile, const std::string&) {
  // The ruleset argument is ignored.
  if (profile) Entry(profile).hold = "held";
}
void releaseNavigationHold(const ProfileRef& profile, const std::string& reason) {
  if (profile) Entry(profile).hold = "released: " + reason;
}
void releaseNavigationHoldReady(const ProfileRef& profile) {
  if (profile) Entry(profile).hold = "ready";
}
std::string navigationHoldState(const ProfileRef& profile) {
  return profile ? Entry(profile).hold : "";
}

HiddenTab::HiddenTab(ProfileRef profile, std::string url) : profile_(std::move(profile)), url_(std::move(url)) {}

HiddenTab::~HiddenTab() = default;

std::shared_ptr<HiddenTab> HiddenTab::open(const ProfileRef& profile, const std::string& url) {
  // Null unless the URL's extension is loaded in this profile.
  if (!componentExtensionLoaded(profile, ExtensionOf(url))) return nullptr;
  std::shared_ptr<HiddenTab> tab(new HiddenTab(profile, url));
  std::weak_ptr<HiddenTab> weak = tab;
  // The events come on a later turn, so a delegate set right after open still hears them. A tab
  // released before then gets nothing.
  dispatch::Queue::main().async([weak] {
    auto tab = weak.lock();
    if (!tab || tab->closed_) return;
    tab->tell([](HiddenTabDelegate& d) { d.tabDidChangeURL(); });
    tab->tell([](HiddenTabDelegate& d) { d.tabDidCommitDocument(); });
    tab->loading_ = false;
    tab->tell([](HiddenTabDelegate& d) { d.tabDidChangeLoading(); });
    if (auto& hook = LoadedHook()) hook(*tab);
  });
  return tab;
}

template <typename Call>
void HiddenTab::tell(Call call) {
  if (auto delegate = delegate_.lock()) call(*delegate);
}

void HiddenTab::closeNow() {
  // Closing twice is a no-op, and the delegate hears tabWillClose before the tab counts as closed.
  if (closed_) return;
  tell([](HiddenTabDelegate& d) { d.tabWillClose(); });
  closed_ = true;
}

void HiddenTab::navigate(const std::string& url) {
  if (closed_) return;
  url_ = url;
  // Loads synchronously: loading turns on, URL and document change, then loading turns off, all
  // within the call.
  loading_ = true;
  tell([](HiddenTabDelegate& d) { d.tabDidChangeLoading(); });
  tell([](HiddenTabDelegate& d) { d.tabDidChangeURL(); });
  tell([](HiddenTabDelegate& d) { d.tabDidCommitDocument(); });
  loading_ = false;
  tell([](HiddenTabDelegate& d) { d.tabDidChangeLoading(); });
}

void HiddenTab::crash(const std::string& reason) {
  if (closed_) return;
  // The exit code is always 1.
  tell([&](HiddenTabDelegate& d) { d.tabRendererGone(reason, 1); });
}

void HiddenTab::failLoad(int code, const std::string& description) {
  tell([&](HiddenTabDelegate& d) { d.tabDidFailLoad(code, description); });
}

void HiddenTab::evaluate(const std::string& script, std::function<void(const std::string&)> completion) {
  // The tab must be held by a shared_ptr, as open makes it.
  std::weak_ptr<HiddenTab> weak = shared_from_this();
  dispatch::Queue::main().after(answerDelay, [weak, script, completion = std::move(completion)] {
    auto tab = weak.lock();
    // A tab released or closed before the delay ends answers "".
    if (!tab || tab->closed_) {
      if (completion) completion("");
      return;
    }
    std::string id = ExtensionOf(tab->url_);
    // State is read and written back only when the tab's URL belongs to an extension loaded in its
    // profile.
    bool ownPage = componentExtensionLoaded(tab->profile_, id);
    // A fresh world for each script: what lasts is the extension's saved state.
    auto context = std::make_unique<Context>();
    // One global class for every world, created on first use.
    static JSClassRef globalClass = [] {
      JSClassDefinition definition = kJSClassDefinitionEmpty;
      definition.className = "Window";
      return JSClassCreate(&definition);
    }();
    context->ctx = JSGlobalContextCreate(globalClass);
    // Lets the timer and post callbacks find this Context from their JSContextRef.
    JSObjectSetPrivate(JSContextGetGlobalObject(context->ctx), context.get());
    context->define("__addTimer", AddTimer);
    context->define("__clearTimer", ClearTimer);
    context->define("post", Post);
    std::string state = ownPage ? ReadState(tab->profile_, id) : "";
    auto parsed = velto::parseJSON(state);
    // Unparseable or non-object state is replaced: a saved "[1]" starts the page with {}.
    if (!parsed.ok() || !parsed->isObject()) state = "{}";
    std::string setup = "var __state = " + state + "; var __url = " + velto::JSONText(Value(tab->url_)) +
                        "; var __blocker = " + (ownPage && id == kModelledBlockerId ? "true" : "false") + ";";
    std::string error;
    // If setup or the model throws, the script never runs, no state is written and the answer is
    // "".
    if (context->run(setup, &error) && context->run(detail::kExtensionPageModel, &error)) {
      // A throwing script answers {"error": "<text>"}; drain then stops at once, since a result
      // exists.
      if (!context->run(script, &error)) context->result = velto::JSONText(Value::object({{"error", error}}));
      context->drain();
      // State is saved even when the script threw, with whatever __state then holds.
      if (ownPage) {
        JSStringRef name = JSStringCreateWithUTF8CString("__state");
        JSValueRef value = JSObjectGetProperty(context->ctx, JSContextGetGlobalObject(context->ctx), name, nullptr);
        JSStringRelease(name);
        JSStringRef json = JSValueCreateJSONString(context->ctx, value, 0, nullptr);
        if (json) {
          size_t size = JSStringGetMaximumUTF8CStringSize(json);
          std::string text(size, '\0');
          text.resize(JSStringGetUTF8CString(json, text.data(), size) - 1);
          JSStringRelease(json);
          WriteState(tab->profile_, id, text);
        }
      }
    }
    // A page that never posts a result answers "".
    std::string answer = context->result.value_or("");
    if (completion) completion(answer);
  });
}

}  // namespace engine
