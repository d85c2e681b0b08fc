/*
 * Tests the host's service calls against the engine's test double. Each test starts a call with a
 * reply callback, runs `idle()`, and then checks three things: the reply, the engine's recorded
 * calls (function, profile path, JSON arguments and the names of withheld secrets), and the UI
 * events sent to listeners. `run` collects one reply into an `Answer` and expects exactly one.
 * Calls that wait on a save panel use `into` directly, so the test can answer the panel first.
 * `lastCall` picks the newest recorded engine call of a given name.
 */
#include "host/velto_services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "host/bridge_test_support.h"
#include "host/windows/window_controller.h"
#include "platform/appkit/testing.h"

namespace {

using velto::Value;
using velto_host::testing::BridgeTest;

// One reply as seen by a test. `runs` counts how often the reply fired, so a call still waiting on
// a panel (0) can be told apart from one that replied twice.
struct Answer {
  int runs = 0;
  Value result;
  std::optional<std::string> error;
};

class ServicesTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    appkit::testing::reset();  // panels are the tests' to answer
  }
  // The callback holds `answer` by reference, so the `Answer` must outlive the pending call. Each
  // firing overwrites `result` and `error` and adds one to `runs`.
  VeltoServices::Reply into(Answer& answer) {
    return [&answer](Value result, std::optional<std::string> error) {
      answer.runs += 1;
      answer.result = std::move(result);
      answer.error = std::move(error);
    };
  }
  // Starts the call, runs `idle()` once and expects exactly one reply by then. A call that is
  // still waiting, for example on a modal panel, fails this expectation.
  template <typename Start>
  Answer run(Start start) {
    Answer answer;
    start(into(answer));
    idle();
    EXPECT_EQ(answer.runs, 1);
    return answer;
  }
  // Scans every recorded call and keeps the last match. When no call has that name, it returns a
  // default-constructed `Call`, so later assertions fail instead of reading garbage.
  static engine::testing::Call lastCall(const std::string& fn) {
    engine::testing::Call found;
    for (const auto& c : engine::testing::calls()) {
      if (c.function == fn) found = c;
    }
    return found;
  }
  // The view includes the buffer's trailing NUL, which is why expected texts below append one.
  static std::string text(const velto::SecretBytes& bytes) { return std::string(bytes.view()); }
};

// The buffer is the argument object (empty when none is given) followed by one `<name>Hex` member
// per secret. Each byte becomes two lowercase hex digits: "41" is written as "3431". Argument
// members come first, then the secrets in the given order, and an empty secret gives an empty
// string.
TEST_F(ServicesTest, SecretArgumentsAreHexMembersOfTheArgumentObject) {
  struct Case {
    std::optional<Value::Object> args;
    VeltoServices::Secrets secrets;
    std::string expected;  // without the final NUL
  } cases[] = {
      {std::nullopt, {{"number", "41"}}, R"({"numberHex":"3431"})"},
      {Value::Object{{"origin", "o"}}, {{"password", ""}}, R"({"origin":"o","passwordHex":""})"},
      {Value::Object{{"a", 1}}, {{"password", "\xc3\xa9"}, {"newPassword", "Z"}},
       R"({"a":1,"passwordHex":"c3a9","newPasswordHex":"5a"})"},
      {Value::Object{}, {}, "{}"},
  };
  for (const auto& c : cases) {
    auto buffer = VeltoServices::secretArguments(c.args, c.secrets);
    ASSERT_FALSE(buffer.empty()) << c.expected;
    // The buffer ends in a NUL so it can be passed on as a C string.
    EXPECT_EQ(buffer.data()[buffer.size() - 1], 0);
    EXPECT_EQ(text(buffer), c.expected + std::string(1, '\0'));
  }
  // A dictionary that can't be written leaves nothing to send.
  EXPECT_TRUE(VeltoServices::secretArguments(Value::Object{{"x", std::nan("")}}, {{"password", "p"}}).empty());
}

TEST_F(ServicesTest, SecretsAreTheCallersOwnTextNotACopy) {
  // A copy of the secret would outlive the call in a string nobody wipes; the buffer must be
  // written from the caller's bytes themselves.
  std::string password = "first";
  VeltoServices::Secrets secrets{{"password", password}};
  // Same length, so the string needs no larger buffer. The expected hex is that of the replaced
  // text, which holds only if `Secrets` reads the caller's string.
  password.replace(0, password.size(), "again");
  EXPECT_EQ(text(VeltoServices::secretArguments(std::nullopt, secrets)),
            std::string(R"({"passwordHex":"616761696e"})") + std::string(1, '\0'));
}

TEST_F(ServicesTest, SavedPasswordsRoundTripThroughTheRegularProfile) {
  auto saved = run([](auto r) { VeltoServices::savePassword("incognito@Work", "https://a.com/login?x", "ann", "s3cret", r); });
  EXPECT_FALSE(saved.error);
  // The engine's call record shows the plain arguments and only the name of the secret; the
  // secret itself is shown to have arrived by revealing it below.
  auto call = lastCall("vc_passwords_add");
  EXPECT_EQ(call.profilePath, velto_host::LoadedProfile("Work")->path());
  EXPECT_EQ(json(call.argsJSON), json(R"({"origin":"https://a.com","username":"ann"})"));
  EXPECT_EQ(call.withheld, std::vector<std::string>{"passwordHex"});

  // Text that is not a URL is kept as the origin unchanged, and an empty password is still
  // withheld as `passwordHex`.
  run([](auto r) { VeltoServices::savePassword("Work", "not a url", "bob", "", r); });
  EXPECT_EQ(json(lastCall("vc_passwords_add").argsJSON), json(R"({"origin":"not a url","username":"bob"})"));
  EXPECT_EQ(lastCall("vc_passwords_add").withheld, std::vector<std::string>{"passwordHex"});

  // Listing returns the logins in the order saved, with times but never the password.
  auto listed = run([](auto r) { VeltoServices::listPasswords("Work", r); });
  EXPECT_EQ(listed.result, json(R"({"passwords":[
      {"origin":"https://a.com","username":"ann","created":0,"modified":0},
      {"origin":"not a url","username":"bob","created":0,"modified":0}]})"));
  // "incognito-2@Work" also reaches "Work", and revealing returns the secret saved earlier through
  // the incognito name.
  auto revealed = run([](auto r) { VeltoServices::password("incognito-2@Work", "https://a.com", "ann", r); });
  EXPECT_EQ(revealed.result["password"], Value("s3cret"));

  // With no new username or password, only the key fields are sent and nothing is withheld by
  // name.
  run([](auto r) { VeltoServices::updatePassword("Work", "https://a.com", "ann", std::nullopt, std::nullopt, r); });
  EXPECT_EQ(json(lastCall("vc_passwords_update").argsJSON), json(R"({"origin":"https://a.com","username":"ann"})"));
  // A new username travels in the plain arguments; the new password is withheld as
  // `newPasswordHex`. The reveal below looks the login up under its new name.
  run([](auto r) { VeltoServices::updatePassword("Work", "https://a.com", "ann", std::string("anna"), std::string("n"), r); });
  EXPECT_EQ(json(lastCall("vc_passwords_update").argsJSON),
            json(R"({"origin":"https://a.com","username":"ann","newUsername":"anna"})"));
  EXPECT_EQ(lastCall("vc_passwords_update").withheld, std::vector<std::string>{"newPasswordHex"});
  EXPECT_EQ(run([](auto r) { VeltoServices::password("Work", "https://a.com", "anna", r); }).result["password"],
            Value("n"));

  // Deleting a login that does not exist replies with an error and a null result, not an empty
  // object.
  auto removed = run([](auto r) { VeltoServices::deletePassword("Work", "https://a.com", "nobody", r); });
  EXPECT_EQ(removed.error, "no saved password for that login");
  EXPECT_TRUE(removed.result.isNull());
  // Another profile keeps its own logins.
  EXPECT_EQ(run([](auto r) { VeltoServices::listPasswords("Home", r); }).result, json(R"({"passwords":[]})"));
}

TEST_F(ServicesTest, ExportAsksForAFileWhenGivenNone) {
  std::string path = folder_ + "/out.csv";
  run([](auto r) { VeltoServices::savePassword("", "https://a.com", "ann", "pw", r); });
  // With a path given, the file is written directly, with no panel.
  auto exported = run([&](auto r) { VeltoServices::exportPasswords("", path, r); });
  EXPECT_EQ(exported.result, Value(Value::Object{{"status", "succeeded"}, {"path", path}}));
  // Masking with `perms::all` drops the file-type bits, so only the rwx bits are compared: owner
  // read and write, nothing for group or others.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  Answer cancelled;
  // An empty path means a save panel is shown; the reply waits until the panel is answered.
  VeltoServices::exportPasswords("", "", into(cancelled));
  idle();
  EXPECT_EQ(cancelled.runs, 0);  // the panel is up
  auto panels = appkit::testing::pendingModals();
  ASSERT_FALSE(panels.empty());
  // The newest pending modal must be the save panel; the cast gives null for any other kind, which
  // the next assertion catches.
  auto panel = std::dynamic_pointer_cast<appkit::NSSavePanel>(panels.back());
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->nameFieldStringValue, "Velto Passwords.csv");
  EXPECT_EQ(panel->message, "Anyone who can open this file can read your passwords.");
  // Cancelling gives a `cancelled` status with no error, so callers can tell it from a failure.
  panel->answer(appkit::NSModalResponseCancel);
  idle();
  EXPECT_EQ(cancelled.result, Value(Value::Object{{"status", "cancelled"}}));
  EXPECT_FALSE(cancelled.error);
}

TEST_F(ServicesTest, AFileConfirmedInTheSavePanelIsReplaced) {
  std::string path = folder_ + "/chosen.csv";
  { std::ofstream(path) << "old"; }
  run([](auto r) { VeltoServices::savePassword("", "https://a.com", "ann", "pw", r); });
  Answer exported;
  VeltoServices::exportPasswords("", "", into(exported));
  idle();
  auto panels = appkit::testing::pendingModals();
  ASSERT_FALSE(panels.empty());
  auto panel = std::dynamic_pointer_cast<appkit::NSSavePanel>(panels.back());
  ASSERT_TRUE(panel);
  // Choosing the existing file and pressing OK stands for the user agreeing to replace it.
  panel->URL = path;
  panel->answer(appkit::NSModalResponseOK);
  idle();
  ASSERT_EQ(exported.runs, 1);
  EXPECT_EQ(exported.result, Value(Value::Object{{"status", "succeeded"}, {"path", path}}));
  std::ifstream in(path);
  std::string contents((std::istreambuf_iterator<char>(in)), {});
  // `rfind` from position 0 checks that the file starts with the CSV header line.
  EXPECT_EQ(contents.rfind("url,username,password\n", 0), 0u) << contents;
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A path given directly (not confirmed by the user) still never replaces a file.
  auto again = run([&](auto r) { VeltoServices::exportPasswords("", path, r); });
  EXPECT_EQ(again.result, Value(Value::Object{{"status", "failed"}}));
}

TEST_F(ServicesTest, AddressesAndCards) {
  // Numbers and booleans are sent as strings ("12345", "1") and the array member `tags` is
  // dropped.
  run([](auto r) {
    VeltoServices::saveAddress(Value::Object{{"name", "Ann"}, {"zip", 12345}, {"business", true}, {"tags", Value::array()}},
                               "Work", r);
  });
  EXPECT_EQ(json(lastCall("vc_autofill_save_address").argsJSON),
            json(R"({"address":{"name":"Ann","zip":"12345","business":"1"}})"));
  // The incognito name reads the regular profile's addresses, which come back with a `created`
  // time of 0.
  auto addresses = run([](auto r) { VeltoServices::addresses("incognito@Work", r); });
  ASSERT_EQ(addresses.result["addresses"].asArray().size(), 1u);
  EXPECT_EQ(addresses.result["addresses"].asArray()[0]["created"], Value(0));
  EXPECT_EQ(addresses.result["addresses"].asArray()[0]["name"], Value("Ann"));

  // With no card fields the card object is empty, and the number travels only as the withheld
  // `numberHex`.
  run([](auto r) { VeltoServices::saveCard(std::nullopt, std::string("4111"), "Work", r); });
  EXPECT_EQ(json(lastCall("vc_autofill_save_card").argsJSON), json(R"({"card":{}})"));
  EXPECT_EQ(lastCall("vc_autofill_save_card").withheld, std::vector<std::string>{"numberHex"});
  auto cards = run([](auto r) { VeltoServices::cards("Work", r); });
  ASSERT_EQ(cards.result["cards"].asArray().size(), 1u);
  std::string id = cards.result["cards"].asArray()[0]["id"].asString();
  // The card list never carries the number; it can only be revealed by the card's id.
  EXPECT_FALSE(cards.result["cards"].asArray()[0].find("numberHex"));
  EXPECT_EQ(run([&](auto r) { VeltoServices::revealCardNumber(id, "Work", r); }).result, json(R"({"number":"4111"})"));

  // A card saved without a number reveals as an empty object, not as an error.
  run([](auto r) { VeltoServices::saveCard(Value::Object{{"id", "nonumber"}}, std::nullopt, "Work", r); });
  EXPECT_EQ(run([](auto r) { VeltoServices::revealCardNumber("nonumber", "Work", r); }).result, Value::object());
}

TEST_F(ServicesTest, ProfileSwitches) {
  // The change is applied to "Work" through its incognito name, and the reply lists all three
  // switches.
  auto toggles = run([](auto r) { VeltoServices::profileToggles("incognito@Work", Value::Object{{"cards", false}}, r); });
  EXPECT_EQ(toggles.result, json(R"({"passwords":true,"addresses":true,"cards":false})"));
  // The `cards` switch is the loaded profile's `cardsFilled` field.
  EXPECT_FALSE(velto_host::LoadedProfile("Work")->cardsFilled);
  // Empty changes only read the current values.
  EXPECT_EQ(run([](auto r) { VeltoServices::profileToggles("Work", {}, r); }).result["cards"], Value(false));
  // "Default" is not loaded in this test, so the call fails instead of loading it.
  EXPECT_EQ(run([](auto r) { VeltoServices::profileToggles("Default", {}, r); }).error, "profile not loaded");
  run([](auto r) { VeltoServices::setPreloadPages(false, "Work", r); });
  EXPECT_EQ(run([](auto r) { VeltoServices::preloadPages("Work", r); }).result, Value(false));
}

// A zero number turns a switch off; any other number, including -1 and 2.5, turns it on. The cases
// share one profile, so values carry over between them. Tracing each switch in the order
// passwords, addresses, cards, starting from on/on/on: case 1 gives off/on/on, case 2 gives
// off/off/off, case 3 gives on/off/on and case 4 gives off/on/on. That final state matches the
// profile's fields checked afterwards.
TEST_F(ServicesTest, ProfileSwitchesTakeTheBooleanValueOfNumbers) {
  struct Case {
    Value::Object changes;
    std::string expected;
  } cases[] = {
      {Value::Object{{"passwords", 0}}, R"({"passwords":false,"addresses":true,"cards":true})"},
      {Value::Object{{"addresses", 0.0}, {"cards", false}}, R"({"passwords":false,"addresses":false,"cards":false})"},
      {Value::Object{{"passwords", 1}, {"cards", 2.5}}, R"({"passwords":true,"addresses":false,"cards":true})"},
      {Value::Object{{"addresses", -1}, {"passwords", false}}, R"({"passwords":false,"addresses":true,"cards":true})"},
  };
  for (const auto& c : cases) {
    auto toggles = run([&](auto r) { VeltoServices::profileToggles("Work", c.changes, r); });
    EXPECT_FALSE(toggles.error) << c.expected;
    EXPECT_EQ(toggles.result, json(c.expected)) << c.expected;
  }
  auto work = velto_host::LoadedProfile("Work");
  EXPECT_FALSE(work->passwordsOffered);
  EXPECT_TRUE(work->addressesFilled);
  EXPECT_TRUE(work->cardsFilled);
}

TEST_F(ServicesTest, ZoomFactorsAndLevels) {
  // Hosts are stored in lower case ("A.com" is listed as "a.com"). A factor this close to 1 is
  // sent as level 0.
  VeltoServices::setZoom(1.2, "Work", "A.com");
  VeltoServices::setZoom(1.0000001, "Work", "b.com");
  idle();
  EXPECT_EQ(json(lastCall("vc_zoom_set").argsJSON), json(R"({"host":"b.com","level":0})"));
  // A zero factor and an empty host are both dropped without any engine call, so the count stays
  // the same.
  size_t before = engine::testing::calls().size();
  VeltoServices::setZoom(0, "Work", "c.com");
  VeltoServices::setZoom(1.5, "Work", "");
  idle();
  EXPECT_EQ(engine::testing::calls().size(), before);

  velto_host::Profiles();  // set a level of -1 through the engine directly
  // A null reply is accepted for a call whose answer no one needs.
  VeltoServices::call("vc_zoom_set", "Work", Value::Object{{"host", "d.com"}, {"level", -1}}, nullptr);
  idle();
  // Levels read back as factors: 1.2 comes back as set, and level -1 is listed as 0.83.
  auto levels = run([](auto r) { VeltoServices::zoomLevels("Work", r); });
  EXPECT_EQ(levels.result, json(R"({"a.com":1.2,"d.com":0.83})"));
  before = engine::testing::calls().size();
  // Zoom is not routed from an incognito name to the regular profile: the reply is empty and no
  // engine call is made.
  EXPECT_EQ(run([](auto r) { VeltoServices::zoomLevels("incognito@Work", r); }).result, Value::object());
  EXPECT_EQ(engine::testing::calls().size(), before);
}

TEST_F(ServicesTest, ExtensionsAreCompletedFromTheirManifestsAndAnnounced) {
  listenToAll({"extensions"});
  std::string unpacked = folder_ + "/unpacked";
  std::filesystem::create_directories(unpacked);
  std::ofstream(unpacked + "/manifest.json") << R"({"name":"Tool","version":"1.0","incognito":"split",
                                                    "action":{"default_popup":"p.html"}})";
  // The event names the regular profile even though the install used the incognito name.
  auto installed = run([&](auto r) { VeltoServices::installExtension(unpacked, "incognito@Work", r); });
  ASSERT_FALSE(installed.error);
  std::string id = installed.result["id"].asString();
  ASSERT_EQ(uiEvents_.size(), 1u);
  EXPECT_EQ(uiEvents_[0].second, Value(Value::Object{{"profile", "Work"}, {"id", id}, {"event", "installed"}}));

  // List entries are filled from the extension's manifest: a default popup means an action exists,
  // and "split" incognito mode sets `incognitoSplit`.
  auto list = run([](auto r) { VeltoServices::listExtensions("Work", r); });
  ASSERT_EQ(list.result["extensions"].asArray().size(), 1u);
  const Value& entry = list.result["extensions"].asArray()[0];
  EXPECT_EQ(entry["popup"], Value("p.html"));
  EXPECT_EQ(entry["hasAction"], Value(true));
  EXPECT_EQ(entry["incognitoSplit"], Value(true));
  EXPECT_EQ(entry["fromWebStore"], Value(false));
  EXPECT_TRUE(entry["webStoreUrl"].isNull());
  EXPECT_TRUE(entry.asObject().contains("optionsUrl"));

  // The event comes before the reply; a failed call announces nothing.
  std::vector<std::string> order;
  // Replacing the sender records the order in which events and replies arrive.
  VeltoEvents::setSender([&](const std::string&, const Value& d) { order.push_back(d["event"].asString()); }, "extensions");
  VeltoServices::setExtension(id, false, "Work", [&](Value, std::optional<std::string>) { order.push_back("reply"); });
  idle();
  EXPECT_EQ(order, (std::vector<std::string>{"disabled", "reply"}));
  order.clear();
  // A failed call replies with its error and sends no event.
  auto failed = run([](auto r) { VeltoServices::uninstallExtension("abc", "Work", r); });
  EXPECT_EQ(failed.error, "no extension with that id");
  EXPECT_TRUE(order.empty());

  // Only the pinning keys are passed on. A `pinnedIndex` given as a string is dropped, and `other`
  // is ignored.
  run([&](auto r) {
    VeltoServices::configureExtension(id, "Work", Value::Object{{"pinned", true}, {"pinnedIndex", "2"}, {"other", 1}}, r);
  });
  EXPECT_EQ(json(lastCall("vc_extensions_configure").argsJSON), json(R"({"id":")" + id + R"(","pinned":true})"));
  // A fractional index is cut to its integer part: 2.7 becomes 2.
  run([&](auto r) { VeltoServices::configureExtension(id, "Work", Value::Object{{"pinnedIndex", 2.7}}, r); });
  EXPECT_EQ(json(lastCall("vc_extensions_configure").argsJSON), json(R"({"id":")" + id + R"(","pinnedIndex":2})"));

  EXPECT_EQ(Value(VeltoServices::inspectUnpacked(unpacked))["path"], Value(unpacked));
  // `folder_` holds no manifest of its own, so no `path` is reported for it.
  EXPECT_FALSE(VeltoServices::inspectUnpacked(folder_).contains("path"));
}

TEST_F(ServicesTest, StoreExtensionsAreReadFromTheEngineCopy) {
  std::string id = "abcdefghijklmnopabcdefghijklmnop";
  auto work = load("Work");
  // The engine's copy lives under the profile folder, then the extension id, then its version with
  // "_0" appended.
  std::string copy = dataDirectory_ + "/Profile Work/Extensions/" + id + "/1.2.3_0";
  std::filesystem::create_directories(copy);
  std::ofstream(copy + "/manifest.json") << R"({"name":"Store","side_panel":{"default_path":"side.html"}})";
  // The reply has one well-formed entry with an unknown key, plus a bare number.
  engine::testing::replaceNextReply(
      "vc_extensions_list",
      velto::JSONText(json(R"({"extensions":[{"id":")" + id + R"(","version":"1.2.3","location":"FROM_STORE","x":null},7]})")));
  auto list = run([](auto r) { VeltoServices::listExtensions("Work", r); });
  // Only the one object entry survives; the number is skipped.
  ASSERT_EQ(list.result["extensions"].asArray().size(), 1u);
  const Value& entry = list.result["extensions"].asArray()[0];
  EXPECT_EQ(entry["sidePanel"], Value("side.html"));
  // A store location marks the entry as from the store and builds its page from the detail-page
  // prefix plus the id.
  EXPECT_EQ(entry["fromWebStore"], Value(true));
  EXPECT_EQ(entry["webStoreUrl"], Value(VeltoServices::extensionStoreDetailPage() + id));
  EXPECT_FALSE(entry.asObject().contains("x"));

  // An `extensions` member that is not an array makes the whole call fail.
  engine::testing::replaceNextReply("vc_extensions_list", std::string(R"({"extensions":{}})"));
  EXPECT_EQ(run([](auto r) { VeltoServices::listExtensions("Work", r); }).error, "Unexpected extension list");
}

TEST_F(ServicesTest, DownloadsBecomeUIEventsAndRememberTheirProfile) {
  listenToAll({"downloads"});
  VeltoServices::watchDownloadEvents();
  VeltoServices::watchDownloadEvents();  // once per process
  auto work = load("Work");
  idle();
  // Only one UI event appears: the added download with its profile name attached. The emitted
  // event carries no download fields and adds nothing.
  engine::testing::addDownload(work->path(), json(R"({"id":"d1","state":"in_progress"})"));
  engine::testing::emitEvent("downloads.changed", json(R"({"nothing":1})"));
  ASSERT_EQ(uiEvents_.size(), 1u);
  EXPECT_EQ(uiEvents_[0].second, json(R"({"id":"d1","state":"in_progress","profile":"Work"})"));

  // The command is sent to the profile that announced "d1", and the paused state comes back as a
  // second UI event.
  VeltoServices::downloadCommand("pause", "d1");
  idle();
  EXPECT_EQ(lastCall("vc_downloads_command").profilePath, work->path());
  ASSERT_EQ(uiEvents_.size(), 2u);
  EXPECT_EQ(uiEvents_[1].second["state"], Value("paused"));

  // An id never announced falls back to the default profile's path.
  VeltoServices::downloadCommand("pause", "never-seen");
  idle();
  EXPECT_EQ(lastCall("vc_downloads_command").profilePath, velto_host::LoadedProfile("")->path());

  // A profile that loads announces the downloads it already has.
  uiEvents_.clear();
  // After the tables are cleared, loading "Work" again announces the download it already holds.
  velto_host::testing::ResetProfileTables();
  load("Work");
  EXPECT_EQ(uiEventNames(), std::vector<std::string>{"downloads.changed"});
}

TEST_F(ServicesTest, ListsFallBackToEmpty) {
  // Missing lists fall back to an empty array or object, not an error.
  EXPECT_EQ(run([](auto r) { VeltoServices::siteSettingsOrigins("Work", r); }).result, Value::array());
  EXPECT_EQ(run([](auto r) { VeltoServices::siteSettings("Work", "https://a.com", r); }).result, Value::object());
  EXPECT_EQ(run([](auto r) { VeltoServices::externalAppAllowances("Work", r); }).result, Value::array());
  // A `components` member that is not an array falls back to an empty array.
  engine::testing::replaceNextReply("vc_components_list", std::string(R"({"components":"nope"})"));
  EXPECT_EQ(run([](auto r) { VeltoServices::components(r); }).result, Value::array());
  // An empty reply still yields a `list` with an empty `engines` array.
  engine::testing::replaceNextReply("vc_search_engines_list", std::string("{}"));
  EXPECT_EQ(run([](auto r) { VeltoServices::searchEngineList("Work", r); }).result, json(R"({"list":{"engines":[]}})"));
  // A top-level reply that is not an object is an error, not an empty list.
  engine::testing::replaceNextReply("vc_zoom_list", std::string("[1]"));
  EXPECT_EQ(run([](auto r) { VeltoServices::zoomLevels("Work", r); }).error, "bad reply from the engine");
}

TEST_F(ServicesTest, TasksNameTheAppsTabs) {
  auto personal = load("");
  auto window = engine_->newBrowserWindow(personal, "normal");
  VeltoWindowController::attach(window->window(), std::make_shared<VeltoWindowController>(window));
  auto tab = engine::ZozuvIzirTab::make(personal, "https://a.com");
  window->insertTab(tab, 0, true);
  // The reply has two tasks: the first names no tabs, and the second names the one tab just
  // inserted.
  auto tasks = run([](auto r) { VeltoServices::tasks(r); });
  ASSERT_TRUE(tasks.result.isArray());
  ASSERT_EQ(tasks.result.asArray().size(), 2u);
  EXPECT_EQ(tasks.result.asArray()[0]["tabIds"], Value::array());
  // No page view shows the tab yet: its app tab id is null.
  EXPECT_EQ(tasks.result.asArray()[1]["tabIds"], Value(Value::Array{Value()}));
}

TEST_F(ServicesTest, ClearingBrowsingData) {
  // Runs one clear for "Work" and returns the error its callback received. An optional reply text
  // replaces the engine's next answer.
  auto clear = [&](Value::Array types, const std::optional<std::string>& replaced = std::nullopt) {
    if (replaced) engine::testing::replaceNextReply("vc_browsing_data_clear", replaced);
    // "unset" is a sentinel that shows whether the callback ran at all.
    std::optional<std::string> error = "unset";
    VeltoServices::clearBrowsingData("Work", types, 0, [&](std::optional<std::string> e) { error = e; });
    idle();
    return error;
  };
  EXPECT_EQ(clear({"history", "cache"}), std::nullopt);
  // One unknown type makes the whole clear report a general failure.
  EXPECT_EQ(clear({"history", "mystery"}), "Some browsing data could not be cleared.");
  // A reply that lacks a clean result counts as a failure; a reply with its own error passes that
  // text on unchanged.
  EXPECT_EQ(clear({"cache"}, R"({"ok":1})"), "Some browsing data could not be cleared.");
  EXPECT_EQ(clear({"cache"}, R"({"error":"busy"})"), "busy");
}

}  // namespace
