/*
 * Exercises the launch configuration by building objects straight from hand-made environment maps,
 * with a chosen answer to the signature test, instead of going through the shared process
 * instance. Table-driven cases trace each parsing rule: plain variables, folder normalizing,
 * switches, instance and test lists with comma-holding values, trace areas, and the flags handed
 * to the engine. Log output is captured to check which unknown keys and refusals get reported, and
 * in what order. Temporary folders hold switch cache files so the lazy cache read and its
 * precedence can be checked against real files.
 */
#include "host/launch_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/log.h"
#include "host/data_folders.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Env = VeltoLaunchConfig::Environment;

// A scratch data folder, removed afterwards.
class ScratchFolder {
 public:
  // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder. The result is
  // copied into path_ before the pattern buffer goes out of scope.
  ScratchFolder() {
    char pattern[] = "/tmp/velto-config-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  // The folder is removed together with any files written into it.
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any config reads it. A second write replaces the earlier contents.
    std::ofstream(path_ + "/" + name) << text;
  }

 private:
  std::string path_;
};

// The home argument "/ignored" is never read, and the lambda captures the signature answer by
// value.
std::unique_ptr<VeltoLaunchConfig> make(Env env, bool signedForDistribution = false) {
  return std::make_unique<VeltoLaunchConfig>(std::move(env), std::vector<std::string>{}, "/ignored",
                                             [=] { return signedForDistribution; });
}

// A test instance: a scratch data folder and code that isn't signed for distribution.
std::unique_ptr<VeltoLaunchConfig> makeTest(Env env, const std::string& dataDir = "/tmp/velto-scratch") {
  // This overwrites any VELTO_DATA_DIR the case supplied, and leaves the signature test answering
  // "not signed".
  env["VELTO_DATA_DIR"] = dataDir;
  return make(std::move(env));
}

// Copies the views into strings so that gtest can compare them with the expected lists and print
// them.
std::vector<std::string> names(const std::vector<std::string_view>& keys) {
  return {keys.begin(), keys.end()};
}

TEST(LaunchConfigTables, KeyTablesHoldTheirKeysInOrder) {
  struct Case {
    const char* table;
    std::vector<std::string_view> actual;
    std::vector<std::string> expected;
  };
  // Each table is compared in full, including order; a mismatch reports the table's name.
  const Case cases[] = {
      {"instance", VeltoLaunchConfig::instanceKeys(),
       {"jsLocation", "chromiumSwitches", "downloadsDir", "updateFeed", "allowAudio", "allowOcclusion",
        "releaseNotes", "cliHome", "cliBinDir", "cliUrl", "syncFolder", "sharedFolders", "importSourceDir",
        "importSafariHome", "officialPluginsFrom", "importBasicStorePassword"}},
      {"engine instance", VeltoLaunchConfig::engineInstanceKeys(), {"downloadsDir"}},
      {"engine test", VeltoLaunchConfig::engineTestKeys(),
       {"keychain", "keychainHiddenReads", "keychainFail", "safeStorageAnswer", "reauth", "bluetoothChooser",
        "externalProtocolNoLaunch", "externalProtocolApp", "mediaRouteProvider", "systemMediaPermission",
        "applyProfileGate", "contextMenu", "loginsDelay", "loginsReleaseAfter", "cdpTabsVisible",
        "nativeDragRefused"}},
      {"app test", VeltoLaunchConfig::appTestKeys(),
       {"pipSelfTest", "pipHover", "fakeFullScreenMs", "shadersKeyWindow", "peekStrict", "peekMesh",
        "peekReady", "peekReduceMotion", "peekSlow", "importSecret", "importDiaBundleId", "importDiaWindows",
        "cliInstallScript", "legacySource", "legacyCrashAfter", "bangsUrl", "onboarding", "whatsNew",
        "telemetry", "liveMock", "calendarFixture", "appMenu", "appDialog", "loginsTimeout",
        "screenRecording", "systemLocationPermission", "officialPin", "officialPluginsCA", "updateCA", "applePasswordsPanel",
        "systemPanelRace", "controlDoorbell", "freezeWatchActive", "pluginHost", "pluginFetchCA", "crashJournal", "reportUploadCA"}},
      {"comma values", VeltoLaunchConfig::commaValueKeys(),
       {"chromiumSwitches", "downloadsDir", "updateFeed", "cliHome", "cliBinDir", "cliUrl", "syncFolder",
        "sharedFolders", "importSourceDir", "importSafariHome", "importSecret", "cliInstallScript",
        "legacySource", "bangsUrl", "liveMock", "officialPin", "officialPluginsFrom", "importBasicStorePassword"}},
      {"trace areas", VeltoLaunchConfig::traceAreas(),
       {"visibility", "pip", "pipZoom", "trafficLights", "profileGate"}},
      {"switch on", VeltoLaunchConfig::switchOnWords(), {"on", "1", "true"}},
      {"switch off", VeltoLaunchConfig::switchOffWords(), {"off", "0", "false"}},
      {"flag off", VeltoLaunchConfig::flagOffWords(), {"0", "off", "false"}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(c.actual), c.expected) << c.table;
}

TEST(LaunchConfig, PlainValuesFromTheEnvironment) {
  struct Case {
    const char* variable;
    const char* value;
    std::function<bool(const VeltoLaunchConfig&)> holds;
    const char* what;
  };
  // The port cases trace portFrom: "9222abc" keeps the leading 9222, and "99999999999999999999"
  // stops at 9999999, which is out of range. The background cases show that only the exact "0" or
  // an empty value means "not background".
  const Case cases[] = {
      {"VELTO_BACKGROUND", "0", [](auto& c) { return !c.background(); }, "\"0\" is not background"},
      {"VELTO_BACKGROUND", "00", [](auto& c) { return c.background(); }, "\"00\" is background"},
      {"VELTO_BACKGROUND", " ", [](auto& c) { return c.background(); }, "a blank is background"},
      {"VELTO_BACKGROUND", "", [](auto& c) { return !c.background(); }, "empty is not background"},
      {"VELTO_REMOTE_DEBUGGING_PORT", " 9222 ", [](auto& c) { return c.remoteDebuggingPort() == 9222; }, "trimmed"},
      {"VELTO_REMOTE_DEBUGGING_PORT", "9222abc", [](auto& c) { return c.remoteDebuggingPort() == 9222; }, "leading"},
      {"VELTO_REMOTE_DEBUGGING_PORT", "0", [](auto& c) { return !c.remoteDebuggingPort(); }, "0"},
      {"VELTO_REMOTE_DEBUGGING_PORT", "65536", [](auto& c) { return !c.remoteDebuggingPort(); }, "65536"},
      {"VELTO_REMOTE_DEBUGGING_PORT", "65535", [](auto& c) { return c.remoteDebuggingPort() == 65535; }, "65535"},
      {"VELTO_REMOTE_DEBUGGING_PORT", "abc", [](auto& c) { return !c.remoteDebuggingPort(); }, "abc"},
      {"VELTO_REMOTE_DEBUGGING_PORT", "99999999999999999999", [](auto& c) { return !c.remoteDebuggingPort(); },
       "huge"},
      {"VELTO_PREWARM", "1", [](auto& c) { return c.prewarm(); }, "prewarm"},
      {"VELTO_PREWARM", "", [](auto& c) { return !c.prewarm(); }, "empty prewarm"},
      {"VELTO_FEEDBACK_URL", " https://x ", [](auto& c) { return c.feedbackURL() == " https://x "; }, "untrimmed"},
      {"VELTO_FEEDBACK_URL", "", [](auto& c) { return !c.feedbackURL(); }, "empty feedback"},
  };
  for (const Case& c : cases) {
    auto config = make({{c.variable, c.value}});
    EXPECT_TRUE(c.holds(*config)) << c.variable << ": " << c.what;
  }
}

TEST(LaunchConfig, DataAndConfigFolders) {
  // With no data folder, the config folder comes from the system-reported home folder.
  auto none = make({});
  EXPECT_FALSE(none->dataDirectory());
  EXPECT_FALSE(none->isolated());
  EXPECT_EQ(none->configDirectory(), velto_host::HomeDirectory() + "/.config/velto");

  std::string home = velto_host::HomeDirectory();
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // "/tmp/a/./b/../c/" drops ".", lets ".." cancel "b", and drops the trailing slash, giving
  // "/tmp/a/c". A relative path is anchored at the working folder.
  const std::pair<const char*, std::string> cases[] = {
      {"/tmp/a/./b/../c/", "/tmp/a/c"},
      {"/tmp//x", "/tmp/x"},
      {"~", home},
      {"~/velto", home + "/velto"},
      {"scratch/data", std::string(cwd) + "/scratch/data"},
  };
  for (const auto& [given, expected] : cases) {
    auto config = make({{"VELTO_DATA_DIR", given}});
    ASSERT_TRUE(config->dataDirectory()) << given;
    EXPECT_EQ(*config->dataDirectory(), expected) << given;
    EXPECT_EQ(config->configDirectory(), expected + "/config") << given;
    EXPECT_TRUE(config->isolated());
  }
}

TEST(LaunchConfig, TestInstanceNeedsADataFolderAndNoDistributionSignature) {
  // Without a data folder, the instance is not isolated and so cannot be a test instance, whatever
  // the signature says.
  EXPECT_FALSE(make({})->testInstance());
  EXPECT_FALSE(make({{"VELTO_DATA_DIR", "/tmp/x"}}, /*signed=*/true)->testInstance());
  EXPECT_TRUE(make({{"VELTO_DATA_DIR", "/tmp/x"}})->testInstance());
  // A configuration that can't tell counts as signed.
  VeltoLaunchConfig unknown({{"VELTO_DATA_DIR", "/tmp/x"}}, {}, "", nullptr);
  EXPECT_FALSE(unknown.testInstance());
}

TEST(LaunchConfig, TheSignatureIsAskedOnce) {
  int asked = 0;
  // The counter proves that the second testInstance() call uses the cached answer.
  VeltoLaunchConfig config({{"VELTO_DATA_DIR", "/tmp/x"}}, {}, "", [&] {
    ++asked;
    return false;
  });
  EXPECT_TRUE(config.testInstance());
  EXPECT_TRUE(config.testInstance());
  EXPECT_EQ(asked, 1);
}

TEST(LaunchConfig, Switches) {
  // Trace: "c" has no '=', "d=on=x" has three parts, "=on" has an empty name, and "OFF" is not an
  // exact word, so all four are skipped. "f=1" is overridden by "f=0".
  auto config = make({{"VELTO_SWITCHES", "a=on,b=OFF,c,d=on=x, e = false ,=on,f=1,f=0"}});
  EXPECT_TRUE(config->experimentOn("a"));
  EXPECT_FALSE(config->experimentOn("b"));  // OFF is no word: ignored
  EXPECT_FALSE(config->experimentOn("c"));
  EXPECT_FALSE(config->experimentOn("d"));
  EXPECT_FALSE(config->switchOn("e"));      // trimmed name and value
  EXPECT_FALSE(config->switchOn("f"));      // the later piece wins
  EXPECT_TRUE(config->switchOn("b"));       // switches are on unless turned off
  EXPECT_TRUE(config->switchOn("nowhere"));
  EXPECT_FALSE(config->experimentOn("nowhere"));
  // Only the switches that parsed (a, e and f) reach the snapshot.
  EXPECT_EQ(config->snapshot()["switches"], velto::Value(velto::Value::Object{{"a", true}, {"e", false}, {"f", false}}));
}

TEST(LaunchConfig, CachedSwitchesAreAskedAfterTheLaunchSwitches) {
  ScratchFolder folder;
  // The file lies in the scratch data folder because switchCacheFolder follows the data folder.
  folder.write("switches-cache.json",
               R"({"switches": {"launchTab": false, "sidebarSlideLean": true, "number": 0, "text": "off"}})");
  auto config = make({{"VELTO_DATA_DIR", folder.path()}, {"VELTO_SWITCHES", "sidebarSlideLean=off,exp=on"}});
  // Entries 0 and "off" are not Booleans, so they are dropped from the cache.
  EXPECT_EQ(config->cachedSwitches(), (std::map<std::string, bool>{{"launchTab", false}, {"sidebarSlideLean", true}}));
  EXPECT_FALSE(config->switchOn("launchTab"));         // from the cache
  EXPECT_FALSE(config->switchOn("sidebarSlideLean"));  // VELTO_SWITCHES wins over the cache
  EXPECT_TRUE(config->switchOn("number"));             // a number is no Boolean
  EXPECT_TRUE(config->experimentOn("exp"));
  EXPECT_FALSE(config->experimentOn("launchTab"));     // experiments never read the cache
  // The cache is read once: a later change of the file isn't seen.
  folder.write("switches-cache.json", R"({"switches": {"launchTab": true}})");
  EXPECT_FALSE(config->switchOn("launchTab"));
}

TEST(LaunchConfig, BrokenSwitchCacheIsEmpty) {
  // Each text gets a fresh folder and config. Every broken form must give an empty cache and no
  // log line.
  for (const char* text : {"", "not json", "[]", R"({"switches": []})", R"({"other": {}})"}) {
    ScratchFolder folder;
    folder.write("switches-cache.json", text);
    velto::log::Capture capture;
    auto config = make({{"VELTO_DATA_DIR", folder.path()}});
    EXPECT_TRUE(config->cachedSwitches().empty()) << text;
    EXPECT_TRUE(capture.lines().empty()) << text;
  }
}

TEST(LaunchConfig, InstanceValues) {
  struct Case {
    const char* text;
    std::map<std::string, std::string> values;  // as the snapshot shows them
  };
  // The snapshot shows the raw parsed values, so "allowAudio=" appears with an empty string even
  // though instance() reports it as absent.
  const Case cases[] = {
      {"chromiumSwitches=--a,--b,downloadsDir=/x", {{"chromiumSwitches", "--a,--b"}, {"downloadsDir", "/x"}}},
      {"syncFolder=/a,b", {{"syncFolder", "/a,b"}}},
      {"allowAudio", {{"allowAudio", "1"}}},
      {"allowAudio=", {{"allowAudio", ""}}},
      {" cliHome = /h , allowOcclusion=off", {{"cliHome", "/h"}, {"allowOcclusion", "off"}}},
      {"allowAudio=1,allowAudio=0", {{"allowAudio", "0"}}},
      // allowAudio takes no commas, so "b" begins an entry of its own (an unknown key).
      {"allowAudio=a,b", {{"allowAudio", "a"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto config = make({{"VELTO_INSTANCE", c.text}});
    velto::Value::Object expected;
    for (const auto& [k, v] : c.values) expected.set(k, v);
    EXPECT_EQ(config->snapshot()["instance"], velto::Value(expected)) << c.text;
  }

  // Trace: "allowAudio=" is empty, so it is neither a value nor a flag. "False" is not an off
  // word, so that flag is on. "jsLocation" has no '=', so it reads as "1".
  auto config = make({{"VELTO_INSTANCE", "allowAudio=,allowOcclusion=False,releaseNotes=false,jsLocation"}});
  EXPECT_FALSE(config->instance("allowAudio"));
  EXPECT_FALSE(config->instanceFlag("allowAudio"));
  EXPECT_TRUE(config->instanceFlag("allowOcclusion"));  // words compare exactly
  EXPECT_FALSE(config->instanceFlag("releaseNotes"));
  EXPECT_EQ(config->instance("jsLocation"), "1");
  EXPECT_TRUE(config->instanceFlag("jsLocation"));
}

TEST(LaunchConfig, UnknownKeysAndAreasAreLoggedAndDropped) {
  velto::log::Capture capture;
  // Trace: " pip " is trimmed and the empty piece from ",," is skipped silently. Only "nosuch" is
  // logged, and the bare "keychain" becomes "1".
  auto config = makeTest({{"VELTO_INSTANCE", "bogus=1,allowAudio"},
                          {"VELTO_TRACE", " pip ,, nosuch,visibility"},
                          {"VELTO_TEST", "keychain,madeUp=2"}});
  // The log order follows the constructor's parsing order: instance values, then trace areas, then
  // test values.
  EXPECT_THAT(capture.lines(), ElementsAre("[velto] VELTO_INSTANCE: unknown key bogus ignored",
                                           "[velto] VELTO_TRACE: unknown area nosuch ignored",
                                           "[velto] VELTO_TEST: unknown key madeUp ignored"));
  EXPECT_EQ(config->instance("allowAudio"), "1");
  EXPECT_EQ(config->honouredAreas(), (std::set<std::string>{"pip", "visibility"}));
  EXPECT_EQ(config->honouredTest(), (std::map<std::string, std::string>{{"keychain", "1"}}));

  // The freeze watch's flag is a test key of its own: a background instance can record freezes.
  auto freezes = makeTest({{"VELTO_TEST", "freezeWatchActive"}});
  EXPECT_TRUE(freezes->testFlag("freezeWatchActive"));
}

TEST(LaunchConfig, TestValuesAreRefusedOutsideATestInstance) {
  struct Case {
    Env env;
    bool signedForDistribution;
    const char* line;
  };
  // The first case has no data folder; the second is signed. Each must log exactly its own reason.
  const Case cases[] = {
      {{{"VELTO_TEST", "loginsDelay=5,keychain"}}, false,
       "[velto] VELTO_TEST and VELTO_TRACE ignored: not a test instance (no scratch VELTO_DATA_DIR)"},
      {{{"VELTO_TRACE", "pip"}, {"VELTO_DATA_DIR", "/tmp/x"}}, true,
       "[velto] VELTO_TEST and VELTO_TRACE ignored: not a test instance (signed for distribution)"},
  };
  for (const Case& c : cases) {
    velto::log::Capture capture;
    auto config = make(c.env, c.signedForDistribution);
    EXPECT_THAT(capture.lines(), ElementsAre(c.line));
    EXPECT_FALSE(config->testValue("keychain"));
    EXPECT_FALSE(config->traced("pip"));
    EXPECT_TRUE(config->honouredTest().empty());
    EXPECT_TRUE(config->honouredAreas().empty());
    // Neither test flags nor trace flags may reach the engine outside a test instance.
    for (const std::string& s : config->engineSwitches()) {
      EXPECT_NE(s.rfind("--velto-test=", 0), 0u) << s;
      EXPECT_NE(s.rfind("--velto-trace=", 0), 0u) << s;
    }
  }
  // Nothing asked for, nothing said.
  velto::log::Capture quiet;
  // With nothing requested, the refusal check never runs, so even a signed instance logs nothing.
  make({{"VELTO_DATA_DIR", "/tmp/x"}}, true);
  EXPECT_TRUE(quiet.lines().empty());
}

TEST(LaunchConfig, TestValuesAndFlagsInATestInstance) {
  // legacySource takes commas, so "b" and "c" join its value. "appDialog=False" is on because off
  // words are exact, and "peekMesh=" gives an empty value.
  auto config = makeTest({{"VELTO_TEST", "legacySource=/a,b,c,appDialog=False,contextMenu=false,peekMesh="},
                          {"VELTO_TRACE", "visibility"}});
  EXPECT_EQ(config->testValue("legacySource"), "/a,b,c");  // a value that may hold commas
  EXPECT_TRUE(config->testFlag("appDialog"));               // exact words only
  EXPECT_FALSE(config->testFlag("contextMenu"));
  EXPECT_EQ(config->testValue("peekMesh"), "");
  // Unlike instanceFlag, an empty test value counts as on.
  EXPECT_TRUE(config->testFlag("peekMesh"));                // an empty value is on
  EXPECT_FALSE(config->testValue("legacyCrashAfter"));
  EXPECT_TRUE(config->traced("visibility"));
  EXPECT_FALSE(config->traced("pip"));
}

TEST(LaunchConfig, EngineSwitches) {
  struct Case {
    Env env;
    std::vector<std::string> switches;
  };
  // Trace of the third case: ",x" joins downloadsDir, and allowAudio is not forwarded because it
  // is not an engine instance key. Switches and trace areas come out sorted. pipSelfTest is an app
  // key and is dropped, and keychain precedes loginsDelay by table order. The last case has no
  // data folder, so VELTO_TEST is dropped and "a=1" is written as "a=on".
  const Case cases[] = {
      {{}, {}},
      {{{"VELTO_BACKGROUND", "1"}}, {"--velto-background"}},
      {{{"VELTO_DATA_DIR", "/tmp/d"},
        {"VELTO_BACKGROUND", "1"},
        {"VELTO_INSTANCE", "downloadsDir=/dl,x,allowAudio"},
        {"VELTO_SWITCHES", "zeta=off,alpha=on"},
        {"VELTO_TEST", "loginsDelay=5,keychain,pipSelfTest"},
        {"VELTO_TRACE", "trafficLights,pip"}},
       {"--velto-background", "--velto-data-dir=/tmp/d", "--velto-downloads-dir=/dl,x",
        "--velto-switches=alpha=on,zeta=off", "--velto-test=keychain,loginsDelay=5",
        "--velto-trace=pip,trafficLights"}},
      // Test values aren't passed on outside a test instance.
      {{{"VELTO_TEST", "keychain"}, {"VELTO_SWITCHES", "a=1"}}, {"--velto-switches=a=on"}},
  };
  for (const Case& c : cases) EXPECT_EQ(make(c.env)->engineSwitches(), c.switches);
}

TEST(LaunchConfig, CachedSwitchesAreNotHandedToTheEngine) {
  ScratchFolder folder;
  folder.write("switches-cache.json", R"({"switches": {"launchTab": false}})");
  // A signed instance with a cache file: only the data folder flag appears, because the cache is
  // never forwarded.
  auto config = make({{"VELTO_DATA_DIR", folder.path()}}, true);
  EXPECT_EQ(config->engineSwitches(), std::vector<std::string>{"--velto-data-dir=" + folder.path()});
}

TEST(LaunchConfig, Snapshot) {
  // The trace areas "pipZoom,pip" come out sorted as pip, pipZoom, and the bare "telemetry" shows
  // as "1".
  auto config = makeTest({{"VELTO_INSTANCE", "syncFolder=/s"},
                          {"VELTO_SWITCHES", "a=on"},
                          {"VELTO_TRACE", "pipZoom,pip"},
                          {"VELTO_TEST", "telemetry"},
                          {"VELTO_FEEDBACK_URL", "https://feedback"}},
                         "/tmp/snap");
  velto::Value expected(velto::Value::Object{
      {"dataDirectory", "/tmp/snap"},
      {"configDirectory", "/tmp/snap/config"},
      {"background", false},
      {"isolated", true},
      {"testInstance", true},
      {"instance", velto::Value::Object{{"syncFolder", "/s"}}},
      {"switches", velto::Value::Object{{"a", true}}},
      {"trace", velto::Value::Array{"pip", "pipZoom"}},
      {"test", velto::Value::Object{{"telemetry", "1"}}},
      {"feedbackURL", "https://feedback"},
      {"webUIShell", false},
      {"webUIRefusedDataDirectory", false},
  });
  velto::Value snapshot = config->snapshot();
  EXPECT_EQ(snapshot, expected);
  // This checks key order as well as content, since the value comparison alone may not cover
  // order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : snapshot.asObject()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAreArray({"dataDirectory", "configDirectory", "background", "isolated", "testInstance",
                                      "instance", "switches", "trace", "test", "feedbackURL", "webUIShell",
                                      "webUIRefusedDataDirectory"}));

  // With no data folder and no feedback URL, both fields are null rather than missing.
  velto::Value plain = make({})->snapshot();
  EXPECT_TRUE(plain["dataDirectory"].isNull());
  EXPECT_TRUE(plain["feedbackURL"].isNull());
}

TEST(LaunchConfig, ChildProcessesGetNoVeltoVariables) {
  // Only an exact "VELTO_" prefix is removed: VELTO_DATA_DIR and VELTO_X are dropped, while
  // XVELTO_Y and PATH are kept.
  auto config = make({{"VELTO_DATA_DIR", "/tmp/x"}, {"VELTO_X", "1"}, {"PATH", "/bin"}, {"XVELTO_Y", "2"}});
  EXPECT_EQ(config->environmentForChildProcesses(), (Env{{"PATH", "/bin"}, {"XVELTO_Y", "2"}}));
}

}  // namespace
