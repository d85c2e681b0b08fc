// The engine: start and run, profiles, windows, and the answers to the vc_* functions.
#include "platform/engine/engine.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "base/files.h"
#include "base/json.h"
#include "base/secret_bytes.h"
#include "platform/appkit/application.h"
#include "platform/engine/engine_delegate.h"
#include "platform/engine/engine_functions.h"
#include "platform/engine/engine_private.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/page_view.h"
#include "platform/engine/tab.h"
#include "platform/engine/vc_functions.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"

namespace engine {

using runtime::Class;
using runtime::Object;

namespace {

// One queued change to a single later reply of one function: drop it, deliver it after a delay, or
// swap its text; answer takes them front first.
struct ReplyHook {
  bool drop = false;
  std::chrono::nanoseconds delay{0};
  bool replace = false;
  std::optional<std::string> replacement;  // none: the reply callback gets no text
};

// Process-wide state shared by the engine and the testing hooks below; the counters and queues in
// it are spent one by one by the take* functions.
struct State {
  std::shared_ptr<ZozuvIzirEngine> engine;
  std::map<std::string, std::deque<ReplyHook>> hooks;
  std::set<std::string> refused;
  bool recording = false;
  std::deque<testing::Call> calls;
  std::deque<std::string> tabCalls;
  // Per function, overrides answersAtOnce when deciding whether a reply is delivered inside the
  // call.
  std::map<std::string, bool> atOnce;
  int withheldNSWindows = 0;
  int refusedDiscards = 0;
  // Keyed by window address; entries stay until reset, whatever happens to the window.
  std::map<const ZozuvIzirWindow*, std::deque<int>> adoptionAnswers;
  std::optional<int> newWindowsAdoptionAnswer;
  std::vector<long> cancelledChoosers;
  std::vector<long> closedCastDialogs;
  std::optional<foundation::NotificationCenter::ObserverToken> willTerminateObserver;
  bool shutDownTold = false;
  bool pickDisplayMedia = false;
  bool failNextDeletion = false;
  std::optional<std::string> sleepRefusal;
  std::vector<std::pair<std::string, bool>> resolvedPrompts;
  int reservedShortcutChanges = 0;
};

// Allocated once and never deleted, so no destructor for it runs at exit.
State& state() {
  static State* s = new State();
  return *s;
}

// Trailing slashes go first, but a lone "/" stays: "/a/b/" gives "b", "/" gives "/", "name" gives
// "name".
std::string lastComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// A refusal entered as a full path or as a bare folder name both match, since the last component
// is checked too.
bool isRefused(const std::string& pathOrName) {
  const auto& refused = state().refused;
  return refused.count(pathOrName) || refused.count(lastComponent(pathOrName));
}

}  // namespace

// ---- EngineAccess: the engine's private fields for this file

struct EngineAccess {
  // An empty --user-data-dir= counts as absent, and the user data folder falls back to a ZozuvIzir
  // folder in the temporary directory.
  static void setArguments(ZozuvIzirEngine& e, std::vector<std::string> arguments, const runtime::Id& delegate) {
    e.arguments_ = std::move(arguments);
    e.delegate_ = delegate;
    auto dir = e.switchValue("user-data-dir");
    if (dir && !dir->empty()) {
      e.userDataDir_ = *dir;
    } else {
      e.userDataDir_ = (std::filesystem::temp_directory_path() / "ZozuvIzir").string();
    }
  }
  static void setDefaultProfile(ZozuvIzirEngine& e, ProfileRef p) { e.defaultProfile_ = std::move(p); }
  static void keepWindow(ZozuvIzirEngine& e, const EngineWindowRef& w) {
    if (std::find(e.windows_.begin(), e.windows_.end(), w) == e.windows_.end()) e.windows_.push_back(w);
  }
  // Only a single path component other than "." or ".." is accepted, so the profile folder stays
  // directly under the user data folder. An already loaded profile is returned by name. Otherwise
  // the folder is made with mode 0700 and a new regular profile is appended. The result is null
  // for a refused name or a folder that can't be made.
  static ProfileRef loadNow(ZozuvIzirEngine& e, const std::string& directoryName) {
    if (directoryName.empty() || directoryName == "." || directoryName == ".." ||
        directoryName.find('/') != std::string::npos || isRefused(directoryName)) {
      return nullptr;
    }
    for (const auto& p : e.profiles_) {
      if (p->name() == directoryName) return p;
    }
    std::string path = velto::files::joinPath(e.userDataDir_, directoryName);
    if (!velto::files::makeFolders(path, 0700)) return nullptr;
    auto profile = std::make_shared<ZozuvIzirProfile>(directoryName, path, false);
    e.profiles_.push_back(profile);
    return profile;
  }
};

namespace {

// Does nothing when there is no engine, no delegate, or the delegate doesn't answer the selector.
template <typename Sig, typename... Args>
void tellDelegate(runtime::Selector<Sig> selector, Args&&... args) {
  auto engine = state().engine;
  if (!engine || !engine->delegate() || !engine->delegate()->responds(selector)) return;
  engine->delegate()->send(selector, std::forward<Args>(args)...);
}

// Both the will-terminate notification and the end of runWithArgc reach this; the flag lets the
// delegate hear of shutdown once per start.
void tellShutDown() {
  if (state().shutDownTold || !state().engine) return;
  state().shutDownTold = true;
  tellDelegate(sel::engineWillShutDown);
}

// The engine hears of a quit the app cancelled through its own hook on terminate:.
void watchTerminate() {
  // Installed once per process. The replacement first runs the previous terminate:. If the app is
  // then neither terminated nor terminating, the quit was cancelled.
  static bool installed = false;
  if (installed) return;
  installed = true;
  Class& cls = appkit::NSApplication::runtimeClass();
  runtime::Method* method = cls.instanceMethod(appkit::sel::terminate.name);
  // The previous implementation is copied out before being replaced, so the wrapper can still call
  // it.
  auto previous = *method->implementation().as<void(const runtime::Id&)>();
  auto replacement = [previous](Object& self, const runtime::Id& sender) {
    previous(self, sender);
    auto& app = static_cast<appkit::NSApplication&>(self);
    if (state().engine && !app.isTerminated() && !app.isTerminating()) tellDelegate(sel::engineQuitCancelled);
  };
  auto imp = runtime::AnyImplementation::of<void(const runtime::Id&)>(replacement);
  // When addMethod refuses, the class already has its own terminate:, and that method's
  // implementation is swapped instead.
  if (!cls.addMethod(appkit::sel::terminate.name, imp)) cls.ownMethod(appkit::sel::terminate.name)->setImplementation(imp);
}

void dispatchCall(const char* name, const char* profilePath, const char* argsJSON, vc_reply_fn reply, void* context);

// Starts the engine without running the loop; null when the user-data folder can't be made.
std::shared_ptr<ZozuvIzirEngine> startEngine(std::vector<std::string> arguments, const runtime::Id& delegate) {
  dispatch::adoptMainThread();
  // The dispatcher is installed before the engine exists; until state().engine is set, every call
  // is answered "the engine isn't running".
  velto_engine_set_dispatcher(&dispatchCall);
  auto engine = std::make_shared<ZozuvIzirEngine>();
  EngineAccess::setArguments(*engine, std::move(arguments), delegate);
  std::string dir = engine->userDataDirectory();
  if (!velto::files::makeFolders(dir, 0700)) {
    std::fprintf(stderr, "[engine] can't make the user data folder %s\n", dir.c_str());
    return nullptr;
  }
  // The engine becomes shared only after its folder exists, so a failed start leaves the previous
  // state().engine in place.
  state().engine = engine;
  state().shutDownTold = false;
  std::string profileDirectory = engine->switchValue("profile-directory").value_or("Default");
  // The default profile comes from --profile-directory, else "Default"; it is null when that name
  // is refused or its folder can't be made.
  EngineAccess::setDefaultProfile(*engine, EngineAccess::loadNow(*engine, profileDirectory));
  watchTerminate();
  // The token is kept so the observer is added only once across starts.
  if (!state().willTerminateObserver) {
    state().willTerminateObserver = foundation::NotificationCenter::defaultCenter().addObserver(
        appkit::NSApplicationWillTerminateNotification, nullptr, [](const foundation::Notification&) { tellShutDown(); });
  }
  return engine;
}

// ---- Calls

struct PendingReply {
  vc_reply_fn reply;
  void* context;
};

// Each answer spends one hook for its function, even when the caller gave no reply callback. For
// example, after dropNextReply("f"), the first call to f gets nothing and the second is answered
// normally. A delay wins over at-once delivery; otherwise the reply goes out inside the call or on
// a later main-queue turn.
void answer(const std::string& name, PendingReply pending, std::string text) {
  ReplyHook hook;
  auto& hooks = state().hooks[name];
  if (!hooks.empty()) {
    hook = hooks.front();
    hooks.pop_front();
  }
  if (hook.drop || !pending.reply) return;
  // A replacement with no text makes the callback receive null.
  std::optional<std::string> reply = hook.replace ? hook.replacement : std::optional<std::string>(std::move(text));
  auto deliver = [pending, reply = std::move(reply)] { pending.reply(pending.context, reply ? reply->c_str() : nullptr); };
  auto forced = state().atOnce.find(name);
  bool atOnce = forced != state().atOnce.end() ? forced->second : answersAtOnce(name);
  if (hook.delay.count() > 0) {
    dispatch::Queue::main().after(hook.delay, deliver);
  } else if (atOnce) {
    deliver();
  } else {
    dispatch::Queue::main().async(deliver);
  }
}

velto::Value errorReply(const std::string& message) { return velto::Value::object({{"error", message}}); }

// Secrets reach the engine as members named "...Hex" (hex text of the secret's bytes).
bool isSecretMember(const std::string& key) { return key.size() > 3 && key.compare(key.size() - 3, 3, "Hex") == 0; }

// Zeroes the text of every secret member, at any depth, and takes those members out when
// `remove`; answers their names ("card.numberHex").
void stripSecrets(velto::Value& value, bool remove, const std::string& prefix, std::vector<std::string>& names) {
  // Array items keep their parent's prefix, so a secret inside an array member "cards" is named
  // "cards.numberHex". Non-string secret members are not wiped, but they are still named and, with
  // `remove`, taken out.
  if (value.isArray()) {
    for (auto& item : value.asArray()) stripSecrets(item, remove, prefix, names);
    return;
  }
  if (!value.isObject()) return;
  std::vector<std::string> secretKeys;
  for (auto& [key, member] : value.asObject()) {
    if (isSecretMember(key)) {
      if (member.isString()) {
        const std::string& text = member.asString();
        // Wipes the string's own buffer in place, so the text is gone before any copy of the value
        // is made.
        velto::wipe(const_cast<char*>(text.data()), text.size());
      }
      secretKeys.push_back(key);
      names.push_back(prefix + key);
    } else {
      stripSecrets(member, remove, prefix + key + ".", names);
    }
  }
  // Erasing waits until after the loop, because erasing during iteration would break the range
  // being walked.
  if (remove) {
    for (const auto& key : secretKeys) value.asObject().erase(key);
  }
}

// Nothing is kept unless recording is on. When no secrets are found, the argument text is stored
// as given. Otherwise it is re-serialised with the secrets removed. Unparsable arguments are
// stored with no text and a single "<unreadable>" name. The record keeps at most kCallRecordLimit
// entries, oldest first out.
void record(const std::string& function, const std::string& path, const char* argsJSON) {
  auto& s = state();
  if (!s.recording) return;
  testing::Call entry{function, path, "", argsJSON != nullptr, {}};
  if (argsJSON) {
    auto parsed = velto::parseJSON(argsJSON);
    if (!parsed.ok()) {
      entry.withheld = {"<unreadable>"};  // no telling what it holds
    } else {
      stripSecrets(*parsed, true, "", entry.withheld);
      entry.argsJSON = entry.withheld.empty() ? std::string(argsJSON) : velto::JSONText(*parsed);
    }
  }
  s.calls.push_back(std::move(entry));
  while (s.calls.size() > testing::kCallRecordLimit) s.calls.pop_front();
}

// The checks run in order: arguments, engine running, profile refused, profile loaded, function
// known. Every call reaches answer once, so a reply follows unless a hook drops it. A null name
// becomes "" and is answered " isn't supported". Empty argument text counts as no arguments; JSON
// that isn't an object is "bad arguments".
void dispatchCall(const char* name, const char* profilePath, const char* argsJSON, vc_reply_fn reply, void* context) {
  std::string function = name ? name : "";
  std::string path = profilePath ? profilePath : "";
  record(function, path, argsJSON);
  PendingReply pending{reply, context};

  velto::Value result;
  velto::Value args = velto::Value::object();
  if (argsJSON && *argsJSON) {
    auto parsed = velto::parseJSON(argsJSON);
    if (parsed.ok() && parsed->isObject()) args = std::move(*parsed);
    else result = errorReply("bad arguments");
  }
  auto engine = state().engine;
  if (!result.isNull()) {
    // bad arguments already
  } else if (!engine) {
    result = errorReply("the engine isn't running");
  } else if (isRefused(path)) {
    result = errorReply("profile refused");
  } else if (!engine->profileAtPath(path)) {
    result = errorReply("no profile at " + path);
  } else if (const FunctionHandler* handler = findFunction(function)) {
    // Only a boolean true counts; a string "true" leaves the call on the record.
    bool offTheRecord = args["offTheRecord"].isBool() && args["offTheRecord"].asBool();
    FunctionCall call{function, path, offTheRecord, std::move(args)};
    result = (*handler)(call);
    // The handler kept what it needs; the engine's copies of the arguments forget any secret.
    std::vector<std::string> ignored;
    // The secrets are wiped but left in place here, since call.args is discarded afterwards.
    stripSecrets(call.args, false, "", ignored);
  } else {
    result = errorReply(function + " isn't supported");
  }
  answer(function, pending, velto::JSONText(result));
}

}  // namespace

// ---- ZozuvIzirEngine

Class& ZozuvIzirEngine::runtimeClass() {
  static Class& cls = Class::named("ZozuvIzirEngine", &Object::rootClass());
  return cls;
}

ZozuvIzirEngine::ZozuvIzirEngine() : Object(runtimeClass()) {}

int ZozuvIzirEngine::runWithArgc(int argc, const char* const* argv, const runtime::Id& delegate) {
  std::vector<std::string> arguments;
  // Copying stops at the first null entry even when argc is larger.
  for (int i = 0; i < argc && argv && argv[i]; ++i) arguments.emplace_back(argv[i]);
  auto engine = startEngine(std::move(arguments), delegate);
  if (!engine) return 1;
  // The renderer is marked as running only while the application's loop runs.
  setRendererRuns(true);
  auto& app = appkit::NSApplication::shared();
  auto appRef = appkit::NSApplication::sharedRef();
  // First turn: AppKit finishes launching, then the engine reports that it started.
  dispatch::Queue::main().async([appRef] { appRef->finishLaunching(); });
  dispatch::Queue::main().async([] { tellDelegate(sel::engineDidStart); });
  app.run();
  setRendererRuns(false);
  // Covers a loop that ended without the will-terminate notification; the shutDownTold flag
  // prevents a second report.
  tellShutDown();
  return 0;
}

std::shared_ptr<ZozuvIzirEngine> ZozuvIzirEngine::sharedEngine() { return state().engine; }

std::string ZozuvIzirEngine::chromiumVersion() const { return "120.0.6099.0"; }

// The first argument is skipped, "--" ends the switches, and the last match wins. For example,
// {"app", "--x=1", "--x=2", "--", "--x=3"} gives "2". A bare "--x" gives no value.
std::optional<std::string> ZozuvIzirEngine::switchValue(std::string_view name) const {
  std::string prefix = "--" + std::string(name) + "=";
  std::optional<std::string> value;
  for (size_t i = 1; i < arguments_.size(); ++i) {
    if (arguments_[i] == "--") break;
    if (arguments_[i].rfind(prefix, 0) == 0) value = arguments_[i].substr(prefix.size());  // the last one wins
  }
  return value;
}

// Both "--name" and "--name=value" count as present.
bool ZozuvIzirEngine::hasSwitch(std::string_view name) const {
  std::string exact = "--" + std::string(name);
  for (size_t i = 1; i < arguments_.size(); ++i) {
    if (arguments_[i] == "--") break;
    if (arguments_[i] == exact || arguments_[i].rfind(exact + "=", 0) == 0) return true;
  }
  return false;
}

// The profile is loaded right away; only the completion waits for a later main-queue turn.
void ZozuvIzirEngine::loadProfile(const std::string& directoryName, std::function<void(ProfileRef)> completion) {
  ProfileRef profile = EngineAccess::loadNow(*this, directoryName);
  dispatch::Queue::main().async([completion = std::move(completion), profile] {
    if (completion) completion(profile);
  });
}

// A live off-the-record profile for the same original is reused. A new one shares the original's
// name and path, and keeps the original as its parent.
void ZozuvIzirEngine::offTheRecordProfileFor(
    const ProfileRef& profile, std::function<void(ProfileRef, std::optional<std::string>)> completion) {
  ProfileRef result;
  std::optional<std::string> error;
  if (!profile || profile->destroyed() || profile->offTheRecord()) {
    error = "no regular profile to go off the record from";
  } else {
    for (const auto& [original, otr] : offTheRecord_) {
      if (original == profile && !otr->destroyed()) result = otr;
    }
    if (!result) {
      result = std::make_shared<ZozuvIzirProfile>(profile->name(), profile->path(), true, profile);
      offTheRecord_.emplace_back(profile, result);
    }
  }
  dispatch::Queue::main().async([completion = std::move(completion), result, error] {
    if (completion) completion(result, error);
  });
}

// Marks the profile destroyed so holders of other references can tell. Its off-the-record profiles
// are destroyed too. Pairs are dropped when either side is this profile or their off-the-record
// side is already destroyed. No files are touched.
void ZozuvIzirEngine::releaseProfile(const ProfileRef& profile) {
  if (!profile) return;
  profile->destroyed_ = true;
  std::erase(profiles_, profile);
  for (auto& [original, otr] : offTheRecord_) {
    if (original == profile) otr->destroyed_ = true;
  }
  std::erase_if(offTheRecord_, [&](const auto& pair) {
    return pair.first == profile || pair.second == profile || pair.second->destroyed();
  });
  if (defaultProfile_ == profile) defaultProfile_.reset();
}

void ZozuvIzirEngine::deleteProfile(const ProfileRef& profile, std::function<void(bool)> completion) {
  // The injected failure is used up by this call even when the profile itself would fail.
  bool ok = profile && !profile->offTheRecord() && !profile->destroyed() && !state().failNextDeletion;
  state().failNextDeletion = false;
  if (ok) {
    // The path is copied before release, because the profile's files are removed by path after it
    // leaves the engine.
    std::string path = profile->path();
    releaseProfile(profile);
    forgetProfileState(path);
    std::error_code failed;
    std::filesystem::remove_all(path, failed);
    ok = !failed;
  }
  dispatch::Queue::main().async([completion = std::move(completion), ok] {
    if (completion) completion(ok);
  });
}

// A missing or destroyed profile gives the refusal "profile". Otherwise it returns the one
// injected refusal, if any; no value means the profile was not refused.
std::optional<std::string> ZozuvIzirEngine::sleepIdleProfile(const ProfileRef& profile, const std::vector<TabRef>&) {
  if (!profile || profile->destroyed()) return std::string("profile");
  // Moving out of an optional leaves it holding a moved-from string, so the reset is what clears
  // the refusal.
  auto refusal = std::move(state().sleepRefusal);
  state().sleepRefusal.reset();
  return refusal;
}

std::string ZozuvIzirEngine::unloadIdleProfile(const ProfileRef& profile) {
  if (!profile || profile->destroyed()) return "released";
  releaseProfile(profile);
  return "unloaded";
}

void ZozuvIzirEngine::resolveExtensionInstallPrompt(const std::string& requestId, bool accepted) {
  state().resolvedPrompts.emplace_back(requestId, accepted);
}

void ZozuvIzirEngine::reservedShortcutsChanged() { state().reservedShortcutChanges += 1; }

// Exact string comparison, so "/a/b/" does not find a profile stored at "/a/b".
ProfileRef ZozuvIzirEngine::profileAtPath(const std::string& path) const {
  for (const auto& p : profiles_) {
    if (p->path() == path) return p;
  }
  return nullptr;
}

std::vector<ProfileRef> ZozuvIzirEngine::loadedProfiles() const { return profiles_; }

// Replaces every earlier hold. Tabs pair with `until` by index, up to the shorter list, and null
// or closed tabs are skipped. Indices whose `live` entry is true and whose tab isn't discarded are
// added to `marked`, which is never cleared here. For example, 3 tabs with 2 deadlines hold at
// most the first two. The result counts the tabs held.
long ZozuvIzirEngine::holdTabsForCli(const std::vector<TabRef>& tabs, const std::vector<double>& until,
                                     const std::vector<bool>& live, std::set<size_t>& marked) {
  holds_.clear();
  long kept = 0;
  for (size_t i = 0; i < tabs.size() && i < until.size(); ++i) {
    const TabRef& tab = tabs[i];
    if (!tab || tab->closed()) continue;
    holds_[tab.get()] = {tab, until[i]};
    ++kept;
    if (i < live.size() && live[i] && !tab->discarded()) marked.insert(i);
  }
  return kept;
}

std::optional<double> ZozuvIzirEngine::heldUntil(const TabRef& tab) const {
  auto it = tab ? holds_.find(tab.get()) : holds_.end();
  // Holds are keyed by address; the stored reference must still lock to this very tab, so a new
  // tab at a reused address isn't taken as held.
  if (it == holds_.end() || it->second.first.lock() != tab) return std::nullopt;
  return it->second.second;
}

// The delegate may supply the window. Otherwise a 1200×800 window is made at 100,100, with the
// native window class for "popup" and the frameless class for every other type.
EngineWindowRef ZozuvIzirEngine::newBrowserWindow(const ProfileRef& profile, const std::string& type) {
  EngineWindowRef window;
  if (delegate_ && delegate_->responds(sel::engineWindowForNewBrowserOfProfile)) {
    window = delegate_->send(sel::engineWindowForNewBrowserOfProfile, profile, type);
  }
  if (!window) {
    auto& cls = type == "popup" ? ZozuvIzirWindow::nativeWindowClass() : ZozuvIzirWindow::framelessNativeWindowClass();
    uint64_t style = appkit::NSWindowStyleMask::titled | appkit::NSWindowStyleMask::closable |
                     appkit::NSWindowStyleMask::miniaturizable | appkit::NSWindowStyleMask::resizable;
    auto ns = appkit::NSWindow::make(appkit::NSRect::make(100, 100, 1200, 800), style, cls);
    // Its own browser windows are full-screen primary windows, as the engine makes them.
    if (ns) ns->setCollectionBehavior(appkit::NSWindowCollectionBehavior::fullScreenPrimary);
    window = std::make_shared<ZozuvIzirWindow>(profile, type, ns);
  }
  // The delegate may hand back a window the engine already has, so it is added only once.
  if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) windows_.push_back(window);
  WindowAccess::registerWindow(window);
  return window;
}

void ZozuvIzirEngine::closeWindow(const EngineWindowRef& window) {
  if (!window) return;
  WindowAccess::closeNow(*window);
  std::erase(windows_, window);
}

void ZozuvIzirEngine::cancelDeviceChooser(long chooserId) { state().cancelledChoosers.push_back(chooserId); }
void ZozuvIzirEngine::closeCastDialog(long dialogId) { state().closedCastDialogs.push_back(dialogId); }
void ZozuvIzirEngine::setPagesPickDisplayMedia(bool pick) { state().pickDisplayMedia = pick; }

// ---- Between the engine's files

void noteTabCall(const ZozuvIzirTab& tab, const std::string& call) {
  auto& s = state();
  if (!s.recording) return;
  s.tabCalls.push_back(std::to_string(tab.tabId()) + " " + call);
  while (s.tabCalls.size() > testing::kCallRecordLimit) s.tabCalls.pop_front();
}

bool callRecordOn() { return state().recording; }

// Each refuseNextDiscard makes exactly one later discard refused.
bool takeDiscardRefusal() {
  if (state().refusedDiscards == 0) return false;
  state().refusedDiscards -= 1;
  return true;
}

bool takeWithheldNSWindow() {
  if (state().withheldNSWindows == 0) return false;
  state().withheldNSWindows -= 1;
  return true;
}

// Answers queued for this window are used first in, first out; peekAdoptionAnswer reads the same
// front without using it.
std::optional<int> takeAdoptionAnswer(const ZozuvIzirWindow& window) {
  auto found = state().adoptionAnswers.find(&window);
  if (found == state().adoptionAnswers.end() || found->second.empty()) return std::nullopt;
  int answer = found->second.front();
  found->second.pop_front();
  return answer;
}

std::optional<int> peekAdoptionAnswer(const ZozuvIzirWindow& window) {
  auto found = state().adoptionAnswers.find(&window);
  if (found == state().adoptionAnswers.end() || found->second.empty()) return std::nullopt;
  return found->second.front();
}

// While a new-windows answer is set, every window noted here gets that answer queued once.
void noteNewWindow(const ZozuvIzirWindow& window) {
  if (auto answer = state().newWindowsAdoptionAnswer) state().adoptionAnswers[&window].push_back(*answer);
}

void engineKeepsWindow(const EngineWindowRef& window) {
  auto engine = state().engine;
  if (!engine || !window) return;
  EngineAccess::keepWindow(*engine, window);
}

// ---- Testing

namespace testing {

// The requests engine_requests.cpp keeps.
void resetRequests();

// A default first argument is added because switch parsing skips the first one. Recording is
// turned on. The loop is not run, so engineDidStart arrives only when the main queue next runs.
std::shared_ptr<ZozuvIzirEngine> start(std::vector<std::string> arguments, const runtime::Id& delegate) {
  if (arguments.empty()) arguments.push_back("Velto");
  auto engine = startEngine(std::move(arguments), delegate);
  if (engine) {
    state().recording = true;
    dispatch::Queue::main().async([] { tellDelegate(sel::engineDidStart); });
  }
  return engine;
}

// Drops the engine and every injected answer and record. The terminate: wrapper, the
// will-terminate observer and the dispatcher stay installed, so later calls are answered "the
// engine isn't running".
void reset() {
  auto& s = state();
  s.engine.reset();
  s.hooks.clear();
  s.refused.clear();
  s.calls.clear();
  s.recording = false;
  s.tabCalls.clear();
  s.atOnce.clear();
  s.withheldNSWindows = 0;
  s.refusedDiscards = 0;
  ZozuvIzirPageView::setScrollObserver(nullptr);
  s.adoptionAnswers.clear();
  s.newWindowsAdoptionAnswer.reset();
  resetTabState();
  s.cancelledChoosers.clear();
  s.closedCastDialogs.clear();
  s.shutDownTold = false;
  s.failNextDeletion = false;
  s.sleepRefusal.reset();
  s.resolvedPrompts.clear();
  s.reservedShortcutChanges = 0;
  resetRequests();
  resetFunctionState();
  vc_engine_set_event_sink(nullptr, nullptr);
}

// With no sink set, the event is dropped.
void emitRawEvent(const char* name, const char* dataJSON) {
  vc_event_sink_fn sink = nullptr;
  void* context = nullptr;
  velto_engine_event_sink(&sink, &context);
  if (sink) sink(context, name, dataJSON);
}

void emitEvent(const std::string& name, const velto::Value& data) {
  std::string text = velto::JSONText(data);
  emitRawEvent(name.c_str(), text.c_str());
}

bool hasEventSink() {
  vc_event_sink_fn sink = nullptr;
  void* context = nullptr;
  velto_engine_event_sink(&sink, &context);
  return sink != nullptr;
}

void delayNextReply(const std::string& function, std::chrono::nanoseconds delay) {
  state().hooks[function].push_back(ReplyHook{false, delay, false, std::nullopt});
}

void dropNextReply(const std::string& function) { state().hooks[function].push_back(ReplyHook{true, {}, false, std::nullopt}); }

void replaceNextReply(const std::string& function, std::optional<std::string> text) {
  state().hooks[function].push_back(ReplyHook{false, {}, true, std::move(text)});
}

void refuseProfile(const std::string& pathOrDirectoryName) { state().refused.insert(pathOrDirectoryName); }

void failNextProfileDeletion() { state().failNextDeletion = true; }
void refuseNextSleep(const std::string& reason) { state().sleepRefusal = reason; }
std::vector<std::pair<std::string, bool>> resolvedInstallPrompts() { return state().resolvedPrompts; }
int reservedShortcutChanges() { return state().reservedShortcutChanges; }

std::vector<Call> calls() { return {state().calls.begin(), state().calls.end()}; }

// Turning recording off also empties both records.
void recordCalls(bool on) {
  state().recording = on;
  if (!on) {
    state().calls.clear();
    state().tabCalls.clear();
  }
}
bool recordingCalls() { return state().recording; }

std::vector<std::string> tabCalls() { return {state().tabCalls.begin(), state().tabCalls.end()}; }

// The prefix ends in a space, so tab 1 does not match entries of tab 12; entries come back without
// the prefix.
std::vector<std::string> tabCalls(const TabRef& tab) {
  std::vector<std::string> list;
  if (!tab) return list;
  std::string prefix = std::to_string(tab->tabId()) + " ";
  for (const auto& c : state().tabCalls) {
    if (c.rfind(prefix, 0) == 0) list.push_back(c.substr(prefix.size()));
  }
  return list;
}

void setAnswersAtOnce(const std::string& function, bool atOnce) { state().atOnce[function] = atOnce; }

void withholdNextNSWindow() { state().withheldNSWindows += 1; }
void refuseNextDiscard() { state().refusedDiscards += 1; }

// A null window queues nothing.
void answerNextAdoption(const EngineWindowRef& window, int answer) {
  if (window) state().adoptionAnswers[window.get()].push_back(answer);
}
void answerFirstAdoptionInNewWindows(std::optional<int> answer) { state().newWindowsAdoptionAnswer = answer; }
std::vector<long> cancelledDeviceChoosers() { return state().cancelledChoosers; }
std::vector<long> closedCastDialogs() { return state().closedCastDialogs; }
bool pagesPickDisplayMedia() { return state().pickDisplayMedia; }

}  // namespace testing
}  // namespace engine

namespace engine {
namespace {
// The engine's classes exist from the start, so that a lookup by name finds them before any
// instance is made.
[[maybe_unused]] const bool kClassesRegistered = [] {
  // Run during static initialisation, so every class below is registered by name before main
  // starts.
  ZozuvIzirEngine::runtimeClass();
  ZozuvIzirProfile::runtimeClass();
  ZozuvIzirTab::runtimeClass();
  ZozuvIzirWindow::runtimeClass();
  ZozuvIzirWindow::framelessNativeWindowClass();
  ZozuvIzirPageView::runtimeClass();
  ZozuvIzirPageView::contentsViewClass();
  ZozuvIzirPageView::renderViewClass();
  return true;
}();
}  // namespace
}  // namespace engine
