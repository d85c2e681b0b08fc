/*
 * Implements the functions of the native sync module and registers them. functionTable names each
 * function and the queue it runs on; definition walks that table, and member wraps each member
 * function so that a queued call keeps only a weak reference to the module. The key functions
 * install a secret into the shared KeyState, which vault, sealLocal and the recovery functions
 * read; while the state is empty, those calls throw or reject with the locked error. Every
 * function that reveals the phrase goes through disclose, which checks for a secret, asks the
 * device-owner check, and then runs its body on the queue it was given.
 */
#include "sync/sync_module.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <set>
#include <system_error>

#include "base/url.h"
#include "base/strings.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "platform/appkit/application.h"
#include "platform/appkit/panels.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/window.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/process_info.h"
#include "sync/recovery_kit.h"
#include "sync/recovery_phrase.h"
#include "sync/replacement_folder.h"
#include "sync/sealed_logins.h"
#include "sync/sync_folder.h"
#include "sync/sync_host.h"
#include "sync/text.h"

namespace sync_app {

namespace {

// The same text is used by the thrown locked error and by promise rejections, so the UI sees one
// message either way.
constexpr const char* kLockedMessage = "Sync isn't set up on this Mac.";
// The reason handed to the device-owner check when it asks before revealing the phrase.
constexpr const char* kReason = "show your sync recovery phrase";
// Written as an empty entry next to a copied phrase; clipboard tools that follow this pasteboard
// convention leave such contents out of their history.
constexpr const char* kConcealedType = "org.nspasteboard.ConcealedType";
constexpr const char* kPNGPrefix = "data:image/png;base64,";
// How long a kit written for copying or sharing stays for the app that takes it.
constexpr auto kKitGrace = std::chrono::seconds(60);

void syncLog(const std::string& message) { velto::log::line("[sync] ", message); }

modules::Exception locked() { return modules::Exception("ERR_LOCKED", kLockedMessage); }

// The span views the string's own bytes, so it is valid only while that string lives and is not
// changed.
std::span<const uint8_t> bytesOf(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The path of the location a panel answered: a file URL's path with its escapes decoded, a bare
// path as it is, nothing for any other location.
std::string panelPath(const std::string& location) {
  if (auto path = velto::strings::fileURLPath(location)) return *path;
  // Any other URL with a scheme, such as https, gives the empty string, which callers treat as no
  // choice.
  if (velto::url::scheme(location)) return {};
  return location;
}

// A host instance value named syncFolder overrides the default folder, and folderInfo then reports
// the cloud drive as available.
std::optional<std::string> testFolder() { return SyncHost::shared().instanceValue("syncFolder"); }

// Printed on the recovery kit; it falls back to "this Mac" in lower case, unlike deviceName's
// "This Mac".
std::string kitDevice() {
  std::string name = foundation::ProcessInfo::processInfo().hostName();
  return name.empty() ? "this Mac" : name;
}

int64_t nowSeconds() { return static_cast<int64_t>(::time(nullptr)); }

// Read once per process. The host's loginsTimeout test value is used only if it parses in full as
// a non-negative number: "2.5" gives 2.5, "2.5s" stops after 3 of its 4 characters and gives 30,
// and "-1" fails the range check and also gives 30.
double loginsTimeout() {
  static const double t = [] {
    auto v = SyncHost::shared().test("loginsTimeout");
    if (v) {
      try {
        size_t used = 0;
        double d = std::stod(*v, &used);
        if (used == v->size() && d >= 0) return d;
      } catch (...) {
      }
    }
    return 30.0;
  }();
  return t;
}

// Writes the bytes to the path in one step (a sibling temporary file renamed over it).
void writeAtomically(const std::string& path, std::string_view bytes, unsigned mode = 0600) {
  // Any failure becomes a runtime_error carrying the store's error text, which reaches the caller
  // as a rejection.
  auto written = velto::files::atomicReplace(path, bytes, mode);
  if (!written.ok()) throw std::runtime_error("The file couldn't be saved: " + written.error());
}

std::string pngURL(const std::string& png) { return kPNGPrefix + velto::encoding::base64Encode(bytesOf(png)); }

// A function of the module: its name, where it runs and the member that answers it.
enum class Runs { sync, work, main };

// One entry per exported function; declare registers that entry on the definition.
struct Row {
  const char* name;
  Runs runs;
  std::function<void(modules::ModuleDefinition&, const char*, Runs, SyncModule*)> declare;
};

// Adapts a pointer to any SyncModule member into a declare function; the member's parameter types
// A... become the argument list of the exported function.
template <typename R, typename... A>
std::function<void(modules::ModuleDefinition&, const char*, Runs, SyncModule*)> member(R (SyncModule::*m)(A...)) {
  return [m](modules::ModuleDefinition& d, const char* name, Runs runs, SyncModule* self) {
    // The module may be gone (a reload) by the time a queued call runs.
    std::weak_ptr<modules::Module> weak = self->weak_from_this();
    // Each call locks the weak reference and throws kUnexpected once the module is gone; held
    // keeps the module alive until the member returns.
    auto call = [weak, m](A... a) -> R {
      auto held = std::static_pointer_cast<SyncModule>(weak.lock());
      if (!held) throw modules::Exception(modules::kUnexpected, "The module has gone.");
      return (held.get()->*m)(std::move(a)...);
    };
    // Only Runs::work picks the serial work queue; both main and sync map to the main queue here,
    // and sync matters only below, for members without a promise.
    dispatch::Queue queue = runs == Runs::work ? SyncModule::work() : dispatch::Queue::main();
    // A member whose last parameter is a Promise settles later, so it is always declared
    // asynchronous, whatever its Runs value.
    if constexpr (modules::detail::endsWithPromise<std::tuple<std::decay_t<A>...>>()) {
      d.asyncFunction(name, queue, call);
    } else {
      // Runs::sync members are called directly on the caller's thread and return their result at
      // once.
      if (runs == Runs::sync) d.function(name, call);
      else d.asyncFunction(name, queue, call);
    }
  };
}

// Built once; definition declares the functions in this order.
const std::vector<Row>& functionTable() {
  static const std::vector<Row> rows = {
      {"folderInfo", Runs::work, member(&SyncModule::folderInfo)},
      {"chooseFolder", Runs::main, member(&SyncModule::chooseFolder)},
      {"newDeviceId", Runs::sync, member(&SyncModule::newDeviceId)},
      {"takeOpenFailures", Runs::sync, member(&SyncModule::takeOpenFailures)},
      {"deviceName", Runs::sync, member(&SyncModule::deviceName)},
      {"createPhrase", Runs::work, member(&SyncModule::createPhrase)},
      {"enterPhrase", Runs::work, member(&SyncModule::enterPhrase)},
      {"unlock", Runs::work, member(&SyncModule::unlock)},
      {"forget", Runs::work, member(&SyncModule::forget)},
      {"chainStatus", Runs::work, member(&SyncModule::chainStatus)},
      {"createChain", Runs::work, member(&SyncModule::createChain)},
      {"write", Runs::work, member(&SyncModule::write)},
      {"read", Runs::work, member(&SyncModule::read)},
      {"remove", Runs::work, member(&SyncModule::remove)},
      {"deleteChain", Runs::work, member(&SyncModule::deleteChain)},
      {"sealLocal", Runs::work, member(&SyncModule::sealLocal)},
      {"openLocal", Runs::work, member(&SyncModule::openLocal)},
      {"recoveryWords", Runs::work, member(&SyncModule::recoveryWords)},
      {"qrCode", Runs::work, member(&SyncModule::qrCode)},
      {"recoveryKitPreview", Runs::main, member(&SyncModule::recoveryKitPreview)},
      {"saveRecoveryKit", Runs::main, member(&SyncModule::saveRecoveryKit)},
      {"copyRecoveryKit", Runs::main, member(&SyncModule::copyRecoveryKit)},
      {"shareRecoveryKit", Runs::main, member(&SyncModule::shareRecoveryKit)},
      {"copyRecoveryPhrase", Runs::main, member(&SyncModule::copyRecoveryPhrase)},
      {"revealFolder", Runs::main, member(&SyncModule::revealFolder)},
      // Hands its work to the main queue at once.
      {"readPasswords", Runs::main, member(&SyncModule::readPasswords)},
      {"savePassword", Runs::work, member(&SyncModule::savePassword)},
  };
  return rows;
}

}  // namespace

// owner_ is held by a shared pointer; forget clears its grant.
SyncModule::SyncModule(DeviceOwnerCheck::Evaluator evaluator)
    : owner_(std::make_shared<DeviceOwnerCheck>(std::move(evaluator))) {}

modules::ModuleDefinition SyncModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoSync");
  // On creation, a process-wide epoch source is installed that asks the host each time and gives
  // the empty string when the host has none, which turns off failed-open counting. Kits left by an
  // earlier run are then removed on the work queue.
  d.onCreate([] {
    SyncKeys::setConsentEpoch([] {
      const auto& host = SyncHost::shared();
      return host.consentEpoch ? host.consentEpoch() : std::string();
    });
    work().async([] { removeTemporaryKits(); });
  });
  // Passes this, but member keeps only a weak reference to it.
  for (const Row& row : functionTable()) row.declare(d, row.name, row.runs, this);
  // Exposes which core backend the keys use as a constant.
  d.constant("core", SyncKeys::backend);
  return d;
}

// A single static serial queue, so work functions of any instance run one at a time, in the order
// they were called.
dispatch::Queue SyncModule::work() {
  static dispatch::Queue q = dispatch::Queue::serial("velto.sync");
  return q;
}

// Chosen once per process: a file store in the host's data folder when the host gives one,
// otherwise the keychain under that name.
const SyncKeyStore& SyncModule::keyStore() {
  static const std::unique_ptr<SyncKeyStore> store = []() -> std::unique_ptr<SyncKeyStore> {
    if (auto data = SyncHost::shared().data()) return std::make_unique<FileKeyStore>(*data);
    return std::make_unique<KeychainKeyStore>("Velto Sync Key");
  }();
  return *store;
}

std::string SyncModule::defaultFolder() {
  if (auto t = testFolder()) return *t;
  // There is no cloud drive on Linux: the default lives in the app data folder, where a former
  // installation's folder, moved in with the data folder, is still used while it alone has data.
  auto data = SyncHost::shared().appData();
  std::string base = data ? *data : foundation::ProcessInfo::processInfo().homeDirectory();
  std::string fresh = velto::files::joinPath(base, "Velto Sync");
  std::string former = velto::files::joinPath(base, "Quarrimel Sync");
  struct stat st;
  // The former folder is used only when the new path does not exist at all and the former folder
  // holds sync data. lstat succeeds on a dangling symlink, so even that counts as existing; once
  // the new folder exists, the former one is ignored.
  if (::lstat(fresh.c_str(), &st) != 0 && SyncFolder::hasSyncData(former)) return former;
  return fresh;
}

std::string SyncModule::temporaryKitFolder() {
  // A folder of this user's own: the runtime folder, else one made private in the temporary
  // folder, so no other user can plant or read a kit.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base;
  if (runtime && *runtime && velto::files::isFolder(runtime)) {
    base = runtime;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    // With TMPDIR unset and uid 501, the base is /tmp/velto-501 and the kit folder is
    // "/tmp/velto-501/Velto Recovery Kit".
    base = velto::files::joinPath(tmp && *tmp ? tmp : "/tmp", "velto-" + std::to_string(::getuid()));
  }
  return velto::files::joinPath(base, "Velto Recovery Kit");
}

// Removes the whole kit folder, including any kit whose removal timer never ran.
void SyncModule::removeTemporaryKits() { removeTree(temporaryKitFolder()); }

// Throws the locked error when no keys are installed; otherwise the vault shares the installed
// keys.
SyncVault SyncModule::vault(const std::string& folder) const {
  auto keys = state_->keys();
  if (!keys) throw locked();
  return SyncVault(folder, keys);
}

// openLocal sets the flag; write and sealLocal refuse while it is set, but read and openLocal do
// not check it.
void SyncModule::ensureLocalStateReadable() const {
  if (state_->localUnreadable())
    throw modules::Exception("ERR_UNREADABLE",
                             "This Mac's sync state couldn't be read safely, so sync is paused to keep it.");
}

// ---- folder ------------------------------------------------------------------------------------

velto::Value SyncModule::folderInfo(std::optional<std::string> folder) {
  // With no folder given, the default folder is described.
  std::string target = folder ? *folder : defaultFolder();
  bool exists = velto::files::isFolder(target);
  velto::Value::Object info;
  info.set("path", target);
  info.set("defaultPath", defaultFolder());
  // Always true while a test folder is configured.
  info.set("iCloudAvailable", testFolder() ? true : SyncFolder::cloudDriveAvailable());
  info.set("inICloud", SyncFolder::isInCloudDrive(target));
  info.set("exists", exists);
  // The writable and hasSyncData checks run only if the folder exists; access checks writing for
  // the real user.
  info.set("writable", exists && ::access(target.c_str(), W_OK) == 0);
  info.set("hasSyncData", exists && SyncFolder::hasSyncData(target));
  return velto::Value(std::move(info));
}

// Resolves with the chosen path, or with null when the panel is cancelled or the answer is not a
// file path.
void SyncModule::chooseFolder(std::optional<std::string> start, modules::Promise promise) {
  auto panel = appkit::NSOpenPanel::openPanel();
  panel->canChooseFiles = false;
  panel->canChooseDirectories = true;
  panel->canCreateDirectories = true;
  panel->allowsMultipleSelection = false;
  panel->prompt = "Use Folder";
  panel->message =
      "Choose a folder that syncs between your Macs, like one in iCloud Drive or Dropbox, or on a NAS or USB drive.";
  if (start) panel->directoryURL = *start;
  // The handler captures the panel, so the panel stays alive and its URLs can still be read when
  // it answers.
  panel->beginWithCompletionHandler([panel, promise](long response) {
    std::string chosen;
    if (response == appkit::NSModalResponseOK)
      chosen = panelPath(!panel->URLs.empty() && !panel->URLs.front().empty() ? panel->URLs.front() : panel->URL);
    if (chosen.empty())
      promise.resolve(nullptr);
    else
      promise.resolve(chosen);
  });
}

void SyncModule::revealFolder(std::string folder) { appkit::NSWorkspace::shared().openFile(folder); }

std::string SyncModule::deviceName() {
  std::string name = foundation::ProcessInfo::processInfo().hostName();
  return name.empty() ? "This Mac" : name;
}

std::string SyncModule::newDeviceId() { return SyncKeys::newFileId(); }

// Turns the map into an object, for example {"authentication":2}. Taking the counts drains them,
// so a second call gives {} until new failures arrive.
velto::Value SyncModule::takeOpenFailures() {
  velto::Value::Object out;
  for (auto& [name, count] : SyncKeys::takeOpenFailures()) out.set(name, count);
  return velto::Value(std::move(out));
}

// ---- keys --------------------------------------------------------------------------------------

bool SyncModule::createPhrase(std::string account) {
  velto::SecretBytes secret = RecoveryPhrase::generateEntropy();
  // The secret is saved before it is installed, so the state never holds a secret the store lacks;
  // if saving fails, nothing is installed.
  if (!keyStore().save({secret.data(), secret.size()}, account)) return false;
  state_->install({secret.data(), secret.size()});
  return true;
}

velto::Value SyncModule::enterPhrase(std::string account, std::string phrase, std::string folder) {
  auto read = RecoveryPhrase::entropy(phrase);
  // The caller's phrase is wiped right after parsing, before any of the early returns below.
  velto::wipe(phrase.data(), phrase.size());
  // Each problem is returned as an error object rather than thrown, for example
  // {"error":"wordCount","count":23}.
  if (auto* problem = std::get_if<RecoveryPhrase::Problem>(&read)) {
    switch (problem->kind) {
      case RecoveryPhrase::Problem::Kind::wordCount:
        return velto::Value::object({{"error", "wordCount"}, {"count", int64_t(problem->count)}});
      case RecoveryPhrase::Problem::Kind::unknownWord:
        return velto::Value::object({{"error", "unknownWord"}, {"word", problem->word}});
      case RecoveryPhrase::Problem::Kind::checksum:
        return velto::Value::object({{"error", "checksum"}});
    }
  }
  velto::SecretBytes& secret = std::get<velto::SecretBytes>(read);
  // The probe uses keys made from the entered secret only to look for a chain in the folder;
  // nothing is saved or installed yet.
  SyncVault probe(folder, SyncKeys::make({secret.data(), secret.size()}));
  if (!probe.chainExists())
    return velto::Value::object({{"error", SyncFolder::hasSyncData(folder) ? "mismatch" : "noData"}});
  // The secret is saved only after the chain check passes, so a phrase that matches no chain never
  // reaches the store.
  if (!keyStore().save({secret.data(), secret.size()}, account)) return velto::Value::object({{"error", "keychain"}});
  state_->install({secret.data(), secret.size()});
  return velto::Value::object({{"ok", true}});
}

bool SyncModule::unlock(std::string account) {
  auto secret = keyStore().load(account);
  // A missing secret, or one that is not exactly 32 bytes, leaves the state untouched and returns
  // false.
  if (!secret || secret->size() != 32) return false;
  state_->install({secret->data(), secret->size()});
  return true;
}

void SyncModule::forget(std::string account) {
  keyStore().remove(account);
  // After the state is cleared, every key function throws or rejects with the locked error until
  // unlock or a phrase installs a secret again.
  state_->clear();
  owner_->clearGrant();
}

// ---- chain and records -------------------------------------------------------------------------

std::string SyncModule::chainStatus(std::string folder) {
  // The vault is made first, so a locked state throws before the folder is checked.
  SyncVault v = vault(folder);
  if (!velto::files::isFolder(folder)) return "unavailable";
  return v.chainExists() ? "ok" : "missing";
}

void SyncModule::createChain(std::string folder) {
  // If makeFolders fails without setting errno, EEXIST is reported instead of 0.
  if (!velto::files::makeFolders(folder))
    throw std::system_error(errno ? errno : EEXIST, std::generic_category(), "The folder couldn't be made");
  vault(folder).createChain();
}

std::string SyncModule::write(std::string folder, std::string scope, std::string payload) {
  ensureLocalStateReadable();
  SyncVault v = vault(folder);
  std::string bytes = std::move(payload);
  // A payload containing the legacy password marker is rewritten with the keys before sealing, and
  // the original bytes are wiped.
  if (bytes.find(LegacyPasswords::marker) != std::string::npos) {
    std::string rewritten = LegacyPasswords::rewrite(bytes, *v.keys(), false);
    velto::wipe(bytes.data(), bytes.size());
    bytes = std::move(rewritten);
  }
  // Each write gets a fresh id, which is returned so the caller can name the record later, for
  // example in remove.
  std::string id = SyncKeys::newFileId();
  v.write(scope, bytesOf(bytes), id);
  // The plaintext is wiped once it has been sealed into the vault.
  velto::wipe(bytes.data(), bytes.size());
  return id;
}

velto::Value SyncModule::read(std::string folder, std::string scope, std::vector<std::string> skipping) {
  SyncVault v = vault(folder);
  SyncVault::Listing listing;
  try {
    // Any exception from the vault becomes ERR_SYNC_FOLDER_UNREADABLE, with the vault's reason
    // appended.
    listing = v.read(scope, std::set<std::string>(skipping.begin(), skipping.end()));
  } catch (const std::exception& e) {
    throw modules::Exception("ERR_SYNC_FOLDER_UNREADABLE", std::string("The sync folder couldn't be read: ") + e.what());
  }
  velto::Value::Array files, damaged, pending, present;
  for (const auto& d : listing.damaged)
    damaged.push_back(velto::Value::object({{"id", d.id}, {"age", d.age * 1000}}));
  for (const auto& f : listing.files) {
    // A file that opened but that hide cannot turn into text is reported as damaged, with age 0.
    auto textForUI = LegacyPasswords::hide(f.payload.view(), *v.keys());
    if (textForUI) files.push_back(velto::Value::object({{"id", f.id}, {"payload", *textForUI}}));
    else damaged.push_back(velto::Value::object({{"id", f.id}, {"age", 0}}));
  }
  for (const auto& p : listing.pending) pending.push_back(p);
  for (const auto& p : listing.present) present.push_back(p);
  return velto::Value::object({{"files", velto::Value::array(std::move(files))},
                               {"pending", velto::Value::array(std::move(pending))},
                               {"damaged", velto::Value::array(std::move(damaged))},
                               {"present", velto::Value::array(std::move(present))}});
}

void SyncModule::remove(std::string folder, std::string scope, std::vector<std::string> ids) {
  vault(folder).remove(scope, ids);
}

void SyncModule::deleteChain(std::string folder) { vault(folder).deleteChain(); }

std::string SyncModule::sealLocal(std::string plain) {
  ensureLocalStateReadable();
  auto keys = state_->keys();
  if (!keys) throw locked();
  // The fixed scope "local" and id "state" mean the record opens only through openLocal, never as
  // a vault record; the result is base64 text.
  CoreBytes sealed = keys->seal(bytesOf(plain), "local", "state");
  velto::wipe(plain.data(), plain.size());
  return velto::encoding::base64Encode(sealed.span());
}

velto::Value SyncModule::openLocal(std::string sealed) {
  auto keys = state_->keys();
  // Returns null rather than throwing when the state is locked, the text is not base64, or the
  // open fails.
  if (!keys) return nullptr;
  auto record = velto::encoding::base64Decode(sealed);
  if (!record) return nullptr;
  try {
    CoreBytes plain = keys->open(*record, "local", "state");
    auto textForUI = LegacyPasswords::hide(plain.view(), *keys);
    if (!textForUI) {
      // The state is marked unreadable only when the open succeeds but hide fails; that mark then
      // blocks write and sealLocal.
      state_->markLocalUnreadable();
      return nullptr;
    }
    return *textForUI;
  } catch (const SyncKeysError&) {
    return nullptr;  // counted by the open already
  }
}

// ---- recovery ----------------------------------------------------------------------------------

std::vector<std::string> SyncModule::words() const {
  auto secret = state_->entropy();
  if (!secret) throw locked();
  return RecoveryPhrase::words({secret->data(), secret->size()});
}

void SyncModule::disclose(const modules::Promise& promise, dispatch::Queue queue,
                          std::function<velto::Value()> body) {
  // Checks for a secret before asking, so a locked state never shows the owner prompt.
  if (!state_->entropy()) {
    promise.reject("locked", kLockedMessage);
    return;
  }
  owner_->confirm(kReason, [promise, queue, body = std::move(body)](bool granted) {
    // The answer is handed to the given queue. A refusal resolves with null rather than rejecting,
    // and anything the body throws rejects the promise through settleFromThrow.
    queue.async([promise, granted, body] {
      if (!granted) {
        promise.resolve(nullptr);
        return;
      }
      modules::detail::settleFromThrow(promise, [&] { promise.resolve(body()); });
    });
  });
}

void SyncModule::recoveryWords(modules::Promise promise) {
  // Holding keep keeps the module alive until the body runs, since the body also captures this as
  // a raw pointer.
  disclose(promise, work(), [this, keep = shared_from_this()] {
    velto::Value::Array list;
    for (auto& w : words()) list.push_back(w);
    return velto::Value(std::move(list));
  });
}

void SyncModule::qrCode(modules::Promise promise) {
  disclose(promise, work(), [this, keep = shared_from_this()]() -> velto::Value {
    auto image = RecoveryKit::qrCode(words(), 8);
    // If either the QR image or its PNG fails, the promise resolves with null.
    if (!image) return nullptr;
    auto png = RecoveryKit::png(*image);
    if (!png) return nullptr;
    return pngURL(*png);
  });
}

velto::Value SyncModule::recoveryKitPreview(double width) {
  // No owner check is needed here, because the 24 words are replaced by bullet strings; the state
  // must still be unlocked. The scale falls back to 2 when there is no main screen.
  if (!state_->entropy()) throw locked();
  double scale = 2;
  if (auto screen = appkit::NSScreen::mainScreen()) scale = screen->backingScaleFactor();
  std::vector<std::string> hidden(24, "\u2022\u2022\u2022\u2022\u2022\u2022");
  auto png = RecoveryKit::previewPNG(hidden, nowSeconds(), kitDevice(), width, scale);
  if (!png) return nullptr;
  return pngURL(*png);
}

std::string SyncModule::temporaryKit() {
  std::string folder = temporaryKitFolder();
  // The base is the parent of the kit folder, which is the private folder made below.
  std::string base = folder.substr(0, folder.rfind('/'));
  // The private base: made 0700 and checked to be ours, so nobody else's folder is used.
  ::mkdir(base.c_str(), 0700);
  struct stat st;
  // lstat does not follow symlinks, so a symlink at the base fails the S_ISDIR check, and a folder
  // owned by anyone else fails the uid check.
  if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    throw std::runtime_error("The temporary folder for the recovery kit isn't private.");
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::system_error(errno, std::generic_category(), "The recovery kit folder couldn't be made");
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    throw std::runtime_error("The recovery kit folder isn't private.");
  std::string location = velto::files::joinPath(folder, RecoveryKit::pdfName);
  // The kit carries the real words and is written with mode 0600.
  std::string pdf = RecoveryKit::pdf(words(), nowSeconds(), kitDevice());
  writeAtomically(location, pdf);
  // Gone once the app that takes it had its time, and in any case at the next start.
  work().after(kKitGrace, [location] { ::unlink(location.c_str()); });
  return location;
}

void SyncModule::copyRecoveryKit(modules::Promise promise) {
  disclose(promise, dispatch::Queue::main(), [this, keep = shared_from_this()] {
    // The pasteboard holds only a file URL, not the PDF bytes, so the file has to exist when the
    // URL is pasted, which means within the grace period.
    std::string location = temporaryKit();
    auto& pasteboard = appkit::NSPasteboard::generalPasteboard();
    pasteboard.clearContents();
    pasteboard.setString(velto::strings::fileURL(location), appkit::NSPasteboardTypeFileURL);
    return velto::Value(true);
  });
}

void SyncModule::shareRecoveryKit(modules::Promise promise) {
  disclose(promise, dispatch::Queue::main(), [this, keep = shared_from_this()]() -> velto::Value {
    auto& app = appkit::NSApplication::shared();
    appkit::WindowRef window = app.keyWindow();
    if (!window)
      for (auto& w : app.windows())
        if (w && w->isVisible()) {
          window = w;
          break;
        }
    // Without a visible window, the body returns false and no kit is written.
    if (!window || !window->contentView()) return false;
    std::string location = temporaryKit();
    // No sharing picker on this desktop: the kit goes to the app that opens PDF files.
    appkit::NSWorkspace::shared().openFile(location);
    return true;
  });
}

void SyncModule::copyRecoveryPhrase(modules::Promise promise) {
  disclose(promise, dispatch::Queue::main(), [this, keep = shared_from_this()] {
    std::vector<std::string> list = words();
    std::string phrase;
    // The words are joined with single spaces.
    for (size_t i = 0; i < list.size(); ++i) phrase += (i ? " " : "") + list[i];
    auto& pasteboard = appkit::NSPasteboard::generalPasteboard();
    pasteboard.clearContents();
    pasteboard.setString(phrase, appkit::NSPasteboardTypeString);
    pasteboard.setString("", kConcealedType);
    // Only this local copy is wiped; the pasteboard keeps the phrase it was given.
    velto::wipe(phrase.data(), phrase.size());
    return velto::Value(true);
  });
}

void SyncModule::saveRecoveryKit(std::string format, modules::Promise promise) {
  // The locked check happens before the panel opens, so a locked state never shows a panel.
  if (!state_->entropy()) {
    promise.reject("locked", kLockedMessage);
    return;
  }
  bool textKit = format == "text";
  auto panel = appkit::NSSavePanel::savePanel();
  // Only "text" picks the text kit; any other format gives a PDF.
  panel->nameFieldStringValue = textKit ? RecoveryKit::textName : RecoveryKit::pdfName;
  panel->allowedContentTypes = {textKit ? "public.plain-text" : "com.adobe.pdf"};
  panel->canCreateDirectories = true;
  // The owner check runs only after a location has been picked, so cancelling resolves with null
  // without a prompt.
  panel->beginWithCompletionHandler([this, keep = shared_from_this(), panel, promise, textKit](long response) {
    std::string chosen = panelPath(panel->URL);
    if (response != appkit::NSModalResponseOK || chosen.empty()) {
      promise.resolve(nullptr);
      return;
    }
    disclose(promise, dispatch::Queue::main(), [this, keep, chosen, textKit] {
      std::vector<std::string> list = words();
      std::string bytes = textKit ? RecoveryKit::text(list, nowSeconds(), kitDevice())
                                  : RecoveryKit::pdf(list, nowSeconds(), kitDevice());
      // Replaces any existing file at the chosen path in one step, with mode 0600.
      writeAtomically(chosen, bytes);
      return velto::Value(chosen);
    });
  });
}

// ---- passwords ---------------------------------------------------------------------------------

void SyncModule::readPasswords(std::string profile, modules::Promise promise) {
  const SyncHost& host = SyncHost::shared();
  // Without the host hook, the promise resolves with null; SealedLogins::from is called with no
  // reply only so that it logs.
  if (!host.callForSecretReply) {
    SealedLogins::from(std::nullopt, nullptr);  // logs "no reply"
    promise.resolve(nullptr);
    return;
  }
  // Capturing the shared state, not the module, keeps the reply handler independent of the
  // module's lifetime.
  auto state = state_;
  host.callForSecretReply("vc_passwords_logins", profile, loginsTimeout(),
                          [state, promise](std::optional<velto::Value> reply) {
                            // The keys are read when the reply arrives, so forgetting the secret
                            // in the meantime makes the promise resolve with null.
                            auto keys = state->keys();
                            if (!keys) {
                              promise.resolve(nullptr);
                              return;
                            }
                            // Each login's password is sealed with its origin and username before
                            // the result leaves; if from gives nothing, the promise resolves with
                            // null.
                            auto sealed = SealedLogins::from(reply, [&](const std::string& p, const std::string& o,
                                                                        const std::string& u) {
                              return keys->sealPassword(p, o, u);
                            });
                            if (sealed) promise.resolve(velto::Value(std::move(*sealed)));
                            else promise.resolve(nullptr);
                          });
}

void SyncModule::savePassword(std::string profile, std::string origin, std::string username, std::string sealed,
                              bool replace, modules::Promise promise) {
  (void)replace;
  auto keys = state_->keys();
  std::optional<std::string> plain;
  if (keys) {
    try {
      // The sealed password opens only with the same origin and username it was sealed with; any
      // failure leaves plain empty.
      plain = keys->openPassword(sealed, origin, username);
    } catch (const SyncKeysError&) {
    }
  }
  if (!plain) {
    syncLog("a synced password didn't open for its login; not saving it");
    promise.resolve(false);
    return;
  }
  // The plaintext is moved into one shared buffer, so the queued lambda and the wipes below act on
  // the same bytes.
  auto shared = std::make_shared<std::string>(std::move(*plain));
  dispatch::Queue::main().async([profile, origin, username, shared, promise] {
    const SyncHost& host = SyncHost::shared();
    if (!host.savePassword) {
      velto::wipe(shared->data(), shared->size());
      syncLog("saving a synced password: no engine");
      promise.resolve(false);
      return;
    }
    // A replacement is saved over the old password in one step, so a failed save keeps the old
    // one; nothing is deleted first.
    host.savePassword(profile, origin, username, *shared,
                      [promise](velto::Value, std::optional<std::string> error) {
                        if (error) {
                          syncLog("saving a synced password: " + *error);
                          promise.resolve(false);
                        } else {
                          promise.resolve(true);
                        }
                      });
    // The plaintext is wiped right after it is handed to savePassword.
    velto::wipe(shared->data(), shared->size());
  });
}

}  // namespace sync_app
