/*
 * These tests drive the sync module through a UI runtime the way the app does: they call its
 * functions by name and spin a virtual-time run loop until each promise settles. A data folder,
 * made once per process, holds the key stores that phrases create. Each test gets its own scratch
 * folder for sync folders, panel answers and kits. Device-owner prompts go to an Owner object that
 * counts them and holds each callback until a test calls answer, so tests can check how many
 * prompts a group of requests causes and how long a grant lasts. Tests that swap the SyncHost keep
 * the shared one and install it back before they end.
 */
#include "sync/sync_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "base/log.h"
#include "base/strings.h"
#include "platform/appkit/panels.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/testing.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/foundation/process_info.h"
#include "platform/modules/ui_runtime.h"
#include "sync/recovery_phrase.h"
#include "sync/sync_host.h"
#include "sync/sync_test_support.h"

namespace sync_app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velto::Value;

// Catches a promise's settlement from whichever thread settles it. The lock guards the optional,
// and waking the main run loop lets a runUntil poll see the change without waiting for its next
// turn.
struct Outcome {
  std::mutex lock;
  std::optional<modules::Promise::Settlement> settlement;
  modules::Promise promise() {
    return modules::Promise([this](modules::Promise::Settlement s) {
      {
        std::lock_guard g(lock);
        settlement = std::move(s);
      }
      foundation::RunLoop::main().wake();
    });
  }
  bool settled() {
    std::lock_guard g(lock);
    return settlement.has_value();
  }
};

// The data folder the process's key store lives in (chosen once per process).
const fs::path& dataFolder() {
  // The static makes this lambda run once per process. It also installs a SyncHost whose data
  // directory is this folder, so every later SyncModule keeps its key files here. Tests that
  // install their own host start from a copy of the shared one so that dataDirectory survives.
  static fs::path path = [] {
    char pattern[] = "/tmp/velto-sync-module-XXXXXX";
    fs::path p = ::mkdtemp(pattern);
    SyncHost host;
    host.dataDirectory = [p] { return std::optional<std::string>(p.string()); };
    SyncHost::install(host);
    return p;
  }();
  return path;
}

// Plays the device owner: records prompts and answers them when the test says.
struct Owner {
  std::mutex lock;
  // These are the callbacks of prompts not yet answered. answer swaps them out under the lock and
  // calls them after releasing it, so a callback that prompts again can take the lock without
  // blocking on itself.
  std::vector<DeviceOwnerCheck::Callback> open;
  int prompts = 0;
  void answer(bool granted) {
    std::vector<DeviceOwnerCheck::Callback> now;
    {
      std::lock_guard g(lock);
      now.swap(open);
    }
    for (auto& c : now) c(granted);
  }
};

class SyncModuleTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    // The data folder and its host must be installed before the runtime builds a module that reads
    // them.
    dataFolder();
    owner = std::make_shared<Owner>();
    auto o = owner;
    runtime = std::make_unique<modules::UIRuntime>(std::vector<modules::ModuleClass>{
        {"SyncModule", [o] {
           // Every device-owner prompt from the module lands here: it is counted, and its callback
           // waits in open until the test answers.
           return std::make_shared<SyncModule>([o](const std::string&, DeviceOwnerCheck::Callback done) {
             std::lock_guard g(o->lock);
             o->prompts += 1;
             o->open.push_back(std::move(done));
           });
         }}});
    runtime->start();
  }
  void TearDown() override {
    runtime.reset();
    VirtualTimeTest::TearDown();
  }
  // Gives the call 10 s of virtual time to settle. On a timeout the failure names the function,
  // and an empty Settlement comes back so the test goes on instead of throwing from value().
  modules::Promise::Settlement call(const std::string& fn, Value::Array args) {
    Outcome o;
    runtime->callAsync("VeltoSync", fn, args, o.promise());
    EXPECT_TRUE(loop().runUntil([&] { return o.settled(); }, 10000ms)) << fn;
    return o.settlement.value_or(modules::Promise::Settlement{});
  }
  Value ok(const std::string& fn, Value::Array args = {}) {
    auto s = call(fn, std::move(args));
    // A rejection shows its code and message, which tells the failing function apart from the
    // others.
    EXPECT_TRUE(s.resolved) << fn << ": " << s.code << " " << s.message;
    return s.value;
  }
  // The factory is registered as "SyncModule", but the runtime looks the instance up as
  // "VeltoSync". The cast relies on that instance being the SyncModule the factory made.
  SyncModule& module() { return static_cast<SyncModule&>(*runtime->module("VeltoSync")); }

  testing::ScratchFolder scratch;
  std::shared_ptr<Owner> owner;
  std::unique_ptr<modules::UIRuntime> runtime;
};

TEST_F(SyncModuleTest, TheDeclarationListsTheFunctionsInOrderWithTheirKinds) {
  auto modules = runtime->modules();
  // Framework views are dropped so the count sees only the sync module.
  std::erase_if(modules, [](const auto& m) { return modules::UIRuntime::isFrameworkView(m.name); });
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0].name, "VeltoSync");
  // A missing "core" constant compares as an empty Value, so the check fails rather than
  // dereferencing nothing.
  EXPECT_EQ(modules[0].constants.find("core") ? *modules[0].constants.find("core") : Value(), Value("native"));
  std::string declared;
  // Builds one string of names in declared order, with "=sync" after each synchronous function, so
  // a reordering or a kind change shows up as a single mismatch.
  for (auto& f : modules[0].functions)
    declared += f.name + (f.kind == modules::FunctionKind::synchronous ? "=sync " : " ");
  EXPECT_EQ(declared,
            "folderInfo chooseFolder newDeviceId=sync takeOpenFailures=sync deviceName=sync createPhrase enterPhrase "
            "unlock forget chainStatus createChain write read remove deleteChain sealLocal openLocal recoveryWords "
            "qrCode recoveryKitPreview saveRecoveryKit copyRecoveryKit shareRecoveryKit copyRecoveryPhrase "
            "revealFolder readPasswords savePassword ");
  EXPECT_TRUE(isTag(runtime->callSync("VeltoSync", "newDeviceId", {}).asString()));
  EXPECT_FALSE(runtime->callSync("VeltoSync", "deviceName", {}).asString().empty());

  // The folder panel: folders only, and the chosen folder's path; a cancel answers null.
  appkit::testing::reset();
  appkit::testing::answerNextModal({appkit::NSModalResponseOK, {"file://" + (scratch / "picked")}, false});
  EXPECT_EQ(ok("chooseFolder", {scratch.path().string()}), Value(scratch / "picked"));
  // The panel answers a URL: a folder with a space in its name comes back as its path.
  appkit::testing::answerNextModal({appkit::NSModalResponseOK, {velto::strings::fileURL(scratch / "My Sync")}, false});
  EXPECT_EQ(ok("chooseFolder", {scratch.path().string()}), Value(scratch / "My Sync"));
  // A panel answers a file URL: its escapes are the folder's own characters.
  appkit::testing::answerNextModal(
      {appkit::NSModalResponseOK, {velto::strings::fileURL(scratch / "my sync/caf\xc3\xa9")}, false});
  // The starting-folder argument may be null.
  EXPECT_EQ(ok("chooseFolder", {nullptr}), Value(scratch / "my sync/caf\xc3\xa9"));
  appkit::testing::answerNextModal({appkit::NSModalResponseOK, {"https://example.com/sync"}, false});
  // A URL that isn't a file URL resolves to null, the same as a cancel.
  EXPECT_TRUE(ok("chooseFolder", {nullptr}).isNull());
  appkit::testing::answerNextModal({appkit::NSModalResponseCancel, {}, false});
  EXPECT_TRUE(ok("chooseFolder", {nullptr}).isNull());
}

TEST_F(SyncModuleTest, WithoutKeysEveryRecordFunctionIsLockedAndCreateChainStillMakesTheFolder) {
  // With no phrase created there are no keys, so each record function rejects before it looks at
  // the folder.
  auto s = call("chainStatus", {scratch / "nowhere"});
  EXPECT_EQ(s.code, "ERR_LOCKED");
  EXPECT_EQ(s.message, "Sync isn't set up on this Mac.");
  // createChain rejects but has already made the folder, as the next check shows.
  s = call("createChain", {scratch / "made/here"});
  EXPECT_EQ(s.code, "ERR_LOCKED");
  EXPECT_TRUE(fs::is_directory(scratch.path() / "made/here"));
  EXPECT_EQ(call("sealLocal", {"x"}).code, "ERR_LOCKED");
  // openLocal doesn't reject when locked: it resolves null.
  EXPECT_TRUE(ok("openLocal", {"eA=="}).isNull());
  // recoveryWords reports "locked", not "ERR_LOCKED", and with no keys it never reaches the owner
  // prompt, as the count checks.
  EXPECT_EQ(call("recoveryWords", {}).code, "locked");
  EXPECT_EQ(owner->prompts, 0);
  EXPECT_EQ(call("recoveryKitPreview", {300}).code, "ERR_LOCKED");
  // The local-state flag pauses writing before anything else is checked.
  module().state().markLocalUnreadable();
  EXPECT_EQ(call("write", {scratch / "f", "s", "{}"}).code, "ERR_UNREADABLE");
}

TEST_F(SyncModuleTest, PhrasesUnlockAndRecordsWork) {
  ASSERT_EQ(ok("createPhrase", {"alpha"}), Value(true));
  std::string folder = scratch / "sync";
  ok("createChain", {folder});
  // chainStatus gives "ok" once the chain exists, "unavailable" for a missing path or a plain
  // file, and "missing" for an existing folder without this chain.
  EXPECT_EQ(ok("chainStatus", {folder}), Value("ok"));
  EXPECT_EQ(ok("chainStatus", {scratch / "other"}), Value("unavailable"));
  testing::writeAll(scratch.path() / "file", "x");
  EXPECT_EQ(ok("chainStatus", {scratch / "file"}), Value("unavailable"));
  fs::create_directories(scratch.path() / "empty");
  EXPECT_EQ(ok("chainStatus", {scratch / "empty"}), Value("missing"));

  std::string id = ok("write", {folder, "notes", "{\"n\":1}"}).asString();
  Value listing = ok("read", {folder, "notes", Value::array()});
  EXPECT_EQ(listing["files"].asArray()[0]["id"], Value(id));
  EXPECT_EQ(listing["files"].asArray()[0]["payload"], Value("{\"n\":1}"));
  // A sealLocal result round-trips through openLocal. Text that isn't base64 opens to null instead
  // of rejecting.
  EXPECT_EQ(ok("openLocal", {ok("sealLocal", {"state"})}), Value("state"));
  EXPECT_TRUE(ok("openLocal", {"not base64!"}).isNull());
  // This second record is left in place, so after the later remove one file is still listed.
  ok("write", {folder, "notes", "{}"});  // a bad local text pauses nothing

  // A sealed login from the engine, saved back: a replacement is saved over the old password
  // in one step (nothing is deleted first), and a password sealed for another login isn't saved.
  SyncHost saved = SyncHost::shared();
  std::vector<std::string> engineCalls;
  SyncHost host = saved;
  host.callForSecretReply = [](const std::string& fn, const std::string& profile, double timeout,
                               SyncHost::SecretCompletion done) {
    EXPECT_EQ(fn, "vc_passwords_logins");
    EXPECT_EQ(profile, "Work");
    // The host is asked for the profile's logins with a 30 second timeout.
    EXPECT_EQ(timeout, 30);
    done(velto::Value::object({{"logins", Value::array({Value::object({{"realm", "https://a.com/"},
                                                                         {"username", "ada"},
                                                                         {"password", "hunter2"},
                                                                         {"created", 12}})})}}));
  };
  host.savePassword = [&](const std::string& profile, const std::string& origin, const std::string& username,
                          const std::string& password, SyncHost::Reply reply) {
    engineCalls.push_back(profile + " " + origin + " " + username + " " + password);
    // The mock engine fails only for the password "fails", which lets the third save check the
    // error path.
    reply(Value(), password == "fails" ? std::optional<std::string>("disk full") : std::nullopt);
  };
  SyncHost::install(host);
  Value logins = ok("readPasswords", {"Work"});
  ASSERT_EQ(logins.asArray().size(), 1u);
  std::string sealedPassword = logins.asArray()[0]["sealed"].asString();
  EXPECT_EQ(sealedPassword.find("hunter2"), std::string::npos);
  // The login's realm has a trailing slash and the origin given here doesn't, yet the save goes
  // through. The last argument is true in the calls that expect the engine to be reached.
  EXPECT_EQ(ok("savePassword", {"Work", "https://a.com", "ada", sealedPassword, true}), Value(true));
  EXPECT_EQ(ok("savePassword", {"Work", "https://b.com", "ada", sealedPassword, false}), Value(false));
  auto keys = module().state().keys();
  // The module's own keys seal "fails" for a.com, so it opens fine and reaches the engine. The
  // engine's "disk full" reply turns into false.
  EXPECT_EQ(ok("savePassword", {"Work", "https://a.com", "ada", keys->sealPassword("fails", "https://a.com", "ada"),
                                true}),
            Value(false));
  EXPECT_EQ(engineCalls, (std::vector<std::string>{"Work https://a.com ada hunter2", "Work https://a.com ada fails"}));
  SyncHost::install(saved);

  // Stored secrets of another length don't unlock.
  for (size_t n : {31, 33}) {
    testing::writeAll(dataFolder() / ("sync-key-odd" + std::to_string(n)), std::string(n, 'k'));
    EXPECT_EQ(ok("unlock", {"odd" + std::to_string(n)}), Value(false));
  }
  // The real key still unlocks after the bad ones are refused.
  EXPECT_EQ(ok("unlock", {"alpha"}), Value(true));
  ok("remove", {folder, "notes", Value::array({Value(id)})});
  EXPECT_EQ(ok("read", {folder, "notes", Value::array()})["files"].asArray().size(), 1u);
}

TEST_F(SyncModuleTest, TheDefaultFolderIsInTheDataFolderUnlessOnlyTheFormerOneHoldsData) {
  SyncHost saved = SyncHost::shared();
  // This host sets only appDataDirectory, so folder paths derive from it.
  SyncHost installed;  // an installed app: no data folder of its own, no instance values
  fs::path data = scratch.path() / "data";
  installed.appDataDirectory = [data] { return data.string(); };
  SyncHost::install(installed);
  std::string home = foundation::ProcessInfo::processInfo().homeDirectory();
  // HOME moves into scratch so the cloud drive path below sits inside this test's folder.
  foundation::ProcessInfo::processInfo().setEnvironmentValue("HOME", scratch.path().string());
  Value info = ok("folderInfo", {nullptr});
  EXPECT_EQ(info["path"], Value((data / "Velto Sync").string()));
  EXPECT_EQ(info["defaultPath"], info["path"]);
  EXPECT_EQ(info["iCloudAvailable"], Value(false));
  EXPECT_EQ(info["inICloud"], Value(false));
  EXPECT_EQ(info["exists"], Value(false));
  EXPECT_EQ(info["writable"], Value(false));
  // A "Quarrimel Sync" subfolder named with 26 'b's is enough for hasSyncData. While "Velto Sync"
  // doesn't exist, that folder becomes the default path.
  fs::create_directories(data / "Quarrimel Sync" / std::string(26, 'b'));
  info = ok("folderInfo", {nullptr});
  EXPECT_EQ(info["path"], Value((data / "Quarrimel Sync").string()));
  EXPECT_EQ(info["hasSyncData"], Value(true));
  // Once "Velto Sync" exists, it is the default again even though the other folder still holds
  // data.
  fs::create_directories(data / "Velto Sync");
  info = ok("folderInfo", {nullptr});
  EXPECT_EQ(info["path"], Value((data / "Velto Sync").string()));
  EXPECT_EQ(info["exists"], Value(true));
  EXPECT_EQ(info["writable"], Value(true));
  // A folder inside the user's cloud drive folder still counts as in the cloud drive.
  fs::path cloud = scratch.path() / "Library/Mobile Documents/com~apple~CloudDocs";
  fs::create_directories(cloud / "Sync");
  EXPECT_EQ(ok("folderInfo", {(cloud / "Sync").string()})["inICloud"], Value(true));
  // The match is on a path boundary: a sibling whose name merely starts with the cloud folder's
  // name is not inside it.
  EXPECT_EQ(ok("folderInfo", {cloud.string() + "X"})["inICloud"], Value(false));
  // HOME and the host are put back by hand, so a failing ASSERT before this point would leave them
  // changed.
  foundation::ProcessInfo::processInfo().setEnvironmentValue("HOME", home);
  SyncHost::install(saved);
}

TEST_F(SyncModuleTest, EnteringAPhraseChecksTheFolderBeforeStoringAnything) {
  ASSERT_EQ(ok("createPhrase", {"beta"}), Value(true));
  std::string folder = scratch / "sync";
  ok("createChain", {folder});
  // The raw secret of phrase "beta" is turned into its words and joined with a trailing space.
  // This is the phrase a user would type.
  auto secret = module().state().entropy();
  ASSERT_TRUE(secret);
  auto list = RecoveryPhrase::words({secret->data(), secret->size()});
  std::string phrase;
  for (auto& w : list) phrase += w + " ";

  // The phrase matches the chain in folder, so it is stored under a new name, "gamma".
  EXPECT_EQ(ok("enterPhrase", {"gamma", phrase, folder}), Value::object({{"ok", true}}));
  EXPECT_TRUE(fs::exists(dataFolder() / "sync-key-gamma"));
  std::string other = scratch / "other";
  // The subfolder named with 26 'a's stands in for another chain, so the same phrase reports
  // mismatch. A folder that doesn't exist reports noData, and neither case stores a key.
  fs::create_directories(fs::path(other) / std::string(26, 'a'));
  EXPECT_EQ(ok("enterPhrase", {"delta", phrase, other}), Value::object({{"error", "mismatch"}}));
  EXPECT_EQ(ok("enterPhrase", {"delta", phrase, scratch / "none"}), Value::object({{"error", "noData"}}));
  EXPECT_FALSE(fs::exists(dataFolder() / "sync-key-delta"));
  // rfind starts at size-2, past the trailing space, so it finds the space before the last word.
  // For "a b c " it cuts at index 3 and keeps "a b". With 24 words this leaves 23.
  std::string short23 = phrase.substr(0, phrase.rfind(' ', phrase.size() - 2));
  EXPECT_EQ(ok("enterPhrase", {"delta", short23, folder}),
            Value::object({{"error", "wordCount"}, {"count", 23}}));
  // The first word is replaced with "zzzz", which is reported as the unknown word.
  EXPECT_EQ(ok("enterPhrase", {"delta", "zzzz " + phrase.substr(phrase.find(' ') + 1), folder}),
            Value::object({{"error", "unknownWord"}, {"word", "zzzz"}}));
  // A name that climbs out of the data folder is refused as a keychain error after the phrase
  // checks pass.
  EXPECT_EQ(ok("enterPhrase", {"../escape", phrase, folder}), Value::object({{"error", "keychain"}}));
}

TEST_F(SyncModuleTest, TheDeviceOwnerIsAskedOnceForRequestsThatWaitAndAgainAfterForget) {
  ASSERT_EQ(ok("createPhrase", {"eps"}), Value(true));
  Outcome first, second;
  runtime->callAsync("VeltoSync", "recoveryWords", {}, first.promise());
  runtime->callAsync("VeltoSync", "recoveryWords", {}, second.promise());
  // The wait stops as soon as one prompt appears. The further 100 ms gives a second prompt time to
  // show up if the requests weren't joined.
  ASSERT_TRUE(loop().runUntil([&] {
    std::lock_guard g(owner->lock);
    return owner->open.size() == 2 || owner->prompts > 0;
  }, 5000ms));
  loop().runUntil([&] { return false; }, 100ms);
  EXPECT_EQ(owner->prompts, 1);
  // One grant settles both waiting calls with the same 24 words.
  owner->answer(true);
  ASSERT_TRUE(loop().runUntil([&] { return first.settled() && second.settled(); }, 5000ms));
  EXPECT_EQ(first.settlement->value.asArray().size(), 24u);
  EXPECT_EQ(second.settlement->value, first.settlement->value);

  // 59 s after the grant, a call is still answered without a prompt.
  loop().advance(59s);
  EXPECT_EQ(ok("recoveryWords"), first.settlement->value);  // within the grant
  EXPECT_EQ(owner->prompts, 1);

  // forget removes the key file and the keys, so recoveryWords is locked. After the phrase is made
  // again, a new prompt is needed.
  ok("forget", {"eps"});
  EXPECT_EQ(call("recoveryWords", {}).code, "locked");
  EXPECT_FALSE(fs::exists(dataFolder() / "sync-key-eps"));
  ASSERT_EQ(ok("createPhrase", {"eps"}), Value(true));
  Outcome again;
  runtime->callAsync("VeltoSync", "recoveryWords", {}, again.promise());
  ASSERT_TRUE(loop().runUntil([&] { return owner->prompts == 2; }, 5000ms));
  // A denial resolves to null; it is not a rejection.
  owner->answer(false);
  ASSERT_TRUE(loop().runUntil([&] { return again.settled(); }, 5000ms));
  EXPECT_TRUE(again.settlement->resolved);
  EXPECT_TRUE(again.settlement->value.isNull());
}

}  // namespace
}  // namespace sync_app

namespace sync_app {
namespace {

// Points XDG_RUNTIME_DIR at an owner-only folder in scratch, where the copied kit file is written.
// It also creates phrase "kit" so every test starts unlocked.
class SyncKitTest : public SyncModuleTest {
 protected:
  void SetUp() override {
    SyncModuleTest::SetUp();
    appkit::testing::reset();
    fs::create_directories(scratch.path() / "run");
    fs::permissions(scratch.path() / "run", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (scratch / "run").c_str(), 1);
    ASSERT_EQ(ok("createPhrase", {"kit"}), Value(true));
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    SyncModuleTest::TearDown();
  }
  // Runs a revealing call whose device-owner prompt is granted.
  modules::Promise::Settlement granted(const std::string& fn, Value::Array args = {}) {
    Outcome o;
    runtime->callAsync("VeltoSync", fn, args, o.promise());
    loop().runUntil([&] {
      std::lock_guard g(owner->lock);
      return !owner->open.empty() || o.settled();
    }, 5000ms);
    owner->answer(true);
    EXPECT_TRUE(loop().runUntil([&] { return o.settled(); }, 5000ms)) << fn;
    return o.settlement.value_or(modules::Promise::Settlement{});
  }
};

TEST_F(SyncKitTest, ThePhraseIsCopiedConcealedAndTheKitFileGoesOnceCopied) {
  EXPECT_EQ(granted("copyRecoveryPhrase").value, Value(true));
  auto& pasteboard = appkit::NSPasteboard::generalPasteboard();
  auto phrase = pasteboard.stringForType(appkit::NSPasteboardTypeString);
  ASSERT_TRUE(phrase);
  // 23 spaces means the pasteboard holds 24 words separated by single spaces.
  EXPECT_EQ(std::count(phrase->begin(), phrase->end(), ' '), 23);
  // An empty string under the concealed type is written next to the phrase.
  EXPECT_EQ(pasteboard.stringForType("org.nspasteboard.ConcealedType"), std::optional<std::string>(""));

  EXPECT_EQ(ok("copyRecoveryKit"), Value(true));  // within the grant: no second prompt
  EXPECT_EQ(owner->prompts, 1);
  fs::path kit = scratch.path() / "run" / "Velto Recovery Kit" / "Velto Recovery Kit.pdf";
  // A file URL, its blanks escaped: "Velto%20Recovery%20Kit".
  EXPECT_EQ(pasteboard.stringForType(appkit::NSPasteboardTypeFileURL), std::optional(velto::strings::fileURL(kit.string())));
  EXPECT_NE(pasteboard.stringForType(appkit::NSPasteboardTypeFileURL)->find("Velto%20Recovery%20Kit.pdf"), std::string::npos);
  ASSERT_TRUE(fs::exists(kit));
  // The kit's folder is owner-only: read, write and search for the owner and nothing for anyone
  // else.
  EXPECT_EQ(fs::status(kit.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // Removed once the app that pastes it had its minute.
  loop().advance(61s);
  // After the 61 s advance, this polls up to 250 times 20 ms for the file to be removed.
  for (int i = 0; i < 250 && fs::exists(kit); ++i) loop().runUntil([] { return false; }, 20ms);
  EXPECT_FALSE(fs::exists(kit));

  // Sharing without a visible window answers false and writes nothing.
  EXPECT_EQ(granted("shareRecoveryKit").value, Value(false));
  EXPECT_FALSE(fs::exists(kit));
}

TEST_F(SyncKitTest, SavingAsksWhereFirstAndTheOwnerOnlyAfterwards) {
  // A cancelled save panel resolves null before any prompt, so the owner is asked only once a
  // destination is chosen.
  appkit::testing::answerNextModal({appkit::NSModalResponseCancel, {}, false});
  EXPECT_TRUE(ok("saveRecoveryKit", {"text"}).isNull());
  EXPECT_EQ(owner->prompts, 0);

  std::string textKit = scratch / "kit.txt";
  appkit::testing::answerNextModal({appkit::NSModalResponseOK, {textKit}, false});
  // The first save that passes the panel prompts once. The later saves fall within that grant.
  EXPECT_EQ(granted("saveRecoveryKit", {"text"}).value, Value(textKit));
  EXPECT_EQ(testing::readAll(textKit).substr(0, 19), "Velto Recovery Kit\n");

  // The save panel's file URL names the file with its spaces, not their escapes.
  std::string spaced = scratch / "Velto Recovery Kit.txt";
  appkit::testing::answerNextModal({appkit::NSModalResponseOK, {velto::strings::fileURL(spaced)}, false});
  EXPECT_EQ(ok("saveRecoveryKit", {"text"}), Value(spaced));
  EXPECT_EQ(testing::readAll(spaced).substr(0, 19), "Velto Recovery Kit\n");
  EXPECT_FALSE(fs::exists(scratch / "Velto%20Recovery%20Kit.txt"));

  std::string pdfKit = scratch / "kit.pdf";
  appkit::testing::answerNextModal({appkit::NSModalResponseOK, {pdfKit}, false});
  // An empty format argument writes a PDF; "text" writes a text kit.
  EXPECT_EQ(ok("saveRecoveryKit", {""}), Value(pdfKit));
  EXPECT_EQ(testing::readAll(pdfKit).substr(0, 5), "%PDF-");

  std::string preview = ok("recoveryKitPreview", {300}).asString();
  EXPECT_EQ(preview.rfind("data:image/png;base64,", 0), 0u);
  // The preview doesn't prompt, so the count stays at the one prompt from the first save.
  EXPECT_EQ(owner->prompts, 1);  // the preview never asks
}

// This runs without the fixture, so it adopts the main thread, switches to virtual time and
// installs the data-folder host itself.
TEST(DeviceOwnerCheckTest, ABackgroundInstanceNeverPromptsAndAGrantLastsUnderAMinute) {
  dispatch::adoptMainThread();
  foundation::Clock::useVirtualTime();
  dataFolder();
  SyncHost saved = SyncHost::shared();
  // For each "reauth" test value, a background host answers at once without prompting. Only
  // "granted" grants; "no" and an absent value both deny, and each answer logs exactly one line.
  for (std::optional<std::string> reauth : {std::optional<std::string>("granted"), std::optional<std::string>("no"),
                                            std::optional<std::string>()}) {
    SyncHost host = saved;
    host.background = [] { return true; };
    host.testValue = [reauth](std::string_view key) { return key == "reauth" ? reauth : std::nullopt; };
    SyncHost::install(host);
    velto::log::Capture log;
    std::optional<bool> answer;
    DeviceOwnerCheck::evaluate("show your sync recovery phrase", [&](bool g) { answer = g; });
    EXPECT_EQ(answer, std::optional<bool>(reauth == std::optional<std::string>("granted")));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], std::string("[sync] device owner check (show your sync recovery phrase) in a hidden test "
                                          "instance, no prompt: ") +
                                  (*answer ? "granted" : "denied"));
  }
  SyncHost::install(saved);

  // The third prompt is denied; all others are granted.
  int prompts = 0;
  DeviceOwnerCheck check([&](const std::string&, DeviceOwnerCheck::Callback done) {
    prompts += 1;
    done(prompts != 3);  // the third prompt is denied
  });
  auto confirm = [&] {
    bool result = false;
    check.confirm("r", [&](bool g) { result = g; });
    return result;
  };
  EXPECT_TRUE(confirm());
  // The grant holds at 59 s but not at 60 s, where a second prompt appears.
  foundation::Clock::advanceTime(59s);
  EXPECT_TRUE(confirm());
  EXPECT_EQ(prompts, 1);
  foundation::Clock::advanceTime(1s);
  EXPECT_TRUE(confirm());
  EXPECT_EQ(prompts, 2);
  check.clearGrant();
  // clearGrant forces a prompt, and that third prompt is denied. A denial stores no grant, so the
  // next confirm prompts again, making four.
  EXPECT_FALSE(confirm());  // denied: no grant stored
  EXPECT_TRUE(confirm());
  EXPECT_EQ(prompts, 4);
  // Real time is restored by hand because no fixture tears this test down.
  foundation::Clock::useRealTime();
}

}  // namespace
}  // namespace sync_app
