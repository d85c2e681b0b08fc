/*
 * Checks the engine command line against exact vectors. The tests cover which inputs add which
 * arguments and in what order, how chromiumSwitches and program arguments are filtered, and how
 * the feature merge deduplicates. Many cases rest on positions: the helpers slice off the eight
 * fixed entries (nine with the development mock keychain) and, in background cases, four more
 * extras. A change to the fixed prefix or to the background extras therefore moves every such
 * expectation.
 */
#include "host/engine_command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using velto_host::CollectEngineArguments;
using velto_host::EngineCommandLine;
using velto_host::EngineCommandLineInputs;
using velto_host::MergeFeatureLists;
using Args = std::vector<std::string>;

// These are the fixed lists exactly as collected. The collected order is disable then enable,
// while after the merge enable comes first.
const char* kEnable =
    "--enable-features=WebContentsDiscard,BrowserInitiatedAutomaticPictureInPicture,MacOcclusionForceShutoff,"
    "ImprovedStartupBestEffortDelay:StartupDelayStopOnLoadingTimedOut/true,"
    "CPUMeasurementInFreezingPolicy:freezing_visible_protection_time/0s";
const char* kDisable =
    "--disable-features=MacAppCodeSignClone,DevToolsAcceptDebuggingConnections,AutofillAiWalletPrivatePasses,"
    "SettingsGlowupJourneys,AsyncLiveResize";

// A foreground, non-development baseline, so only the fixed arguments appear unless a test sets
// more.
EngineCommandLineInputs inputs() {
  EngineCommandLineInputs in;
  in.argument0 = "/app/Velto";
  in.engineDataFolder = "/data/Chromium";
  return in;
}

// Outside development, the port, chromiumSwitches and program arguments are all ignored, but
// engine switches still pass. The merge moves the unchanged built-in lists to the end, enable
// before disable.
TEST(EngineCommandLine, InstalledTeamSignedLaunchIgnoresDevelopmentExtras) {
  EngineCommandLineInputs in = inputs();
  in.programArguments = {"--enable-features=Foo", "--bar"};
  in.remoteDebuggingPort = 9222;
  in.chromiumSwitches = "--a";
  in.engineSwitches = {"--velto-switches=x=on"};
  EXPECT_EQ(EngineCommandLine(in),
            (Args{"/app/Velto", "--user-data-dir=/data/Chromium", "--enable-smooth-scrolling",
                  "--disable-stack-profiler", "--profile-directory=Default", "--js-flags=--no-memory-reducer",
                  "--velto-switches=x=on", kEnable, kDisable}));
}

// Before the merge, the background extras follow the keychain, and then come the engine switches,
// debugging, chromiumSwitches and program switches, in that order.
TEST(EngineCommandLine, CollectedOrderOfADevelopmentBackgroundInstance) {
  EngineCommandLineInputs in = inputs();
  in.developmentInstance = true;
  in.background = true;
  in.engineSwitches = {"--velto-background", "--velto-data-dir=/data"};
  in.remoteDebuggingPort = 9333;
  in.chromiumSwitches = "--a --b=1";
  in.programArguments = {"--x"};
  EXPECT_EQ(CollectEngineArguments(in),
            (Args{"/app/Velto", "--user-data-dir=/data/Chromium", "--enable-smooth-scrolling",
                  "--disable-stack-profiler", kDisable, kEnable, "--profile-directory=Default",
                  "--js-flags=--no-memory-reducer", "--use-mock-keychain",
                  "--disable-backgrounding-occluded-windows", "--mute-audio", "--use-fake-device-for-media-stream",
                  "--disable-modal-animations", "--velto-background", "--velto-data-dir=/data",
                  "--remote-debugging-port=9333", "--remote-allow-origins=*", "--a", "--b=1", "--x"}));
}

TEST(EngineCommandLine, BackgroundExtras) {
  struct Case {
    bool allowOcclusion, allowAudio;
    Args extras;
  };
  const Case cases[] = {
      {false, false,
       {"--disable-backgrounding-occluded-windows", "--mute-audio", "--use-fake-device-for-media-stream",
        "--disable-modal-animations"}},
      {true, false, {"--mute-audio", "--use-fake-device-for-media-stream", "--disable-modal-animations"}},
      {false, true,
       {"--disable-backgrounding-occluded-windows", "--use-fake-device-for-media-stream",
        "--disable-modal-animations"}},
  };
  for (const Case& c : cases) {
    EngineCommandLineInputs in = inputs();
    in.background = true;
    in.allowOcclusion = c.allowOcclusion;
    in.allowAudio = c.allowAudio;
    Args args = CollectEngineArguments(in);
    // Index 8 skips argument 0 and the seven fixed switches. There is no keychain here, because
    // the instance is not a development one.
    EXPECT_EQ(Args(args.begin() + 8, args.end()), c.extras);
  }
}

// Without argument 0, the literal "Velto" is used.
TEST(EngineCommandLine, ArgumentZero) {
  EngineCommandLineInputs in = inputs();
  in.argument0.reset();
  EXPECT_EQ(CollectEngineArguments(in).front(), "Velto");
}

// The arguments a development instance adds after the fixed ones and the mock keychain.
Args developmentExtras(EngineCommandLineInputs in) {
  in.developmentInstance = true;
  Args args = CollectEngineArguments(in);
  // Index 9 covers the eight fixed entries plus "--use-mock-keychain", which a development
  // instance always gets.
  return Args(args.begin() + 9, args.end());
}

TEST(EngineCommandLine, ChromiumSwitchesOfTheInstance) {
  struct Case {
    const char* value;
    bool background;
    Args added;
  };
  // Text before the first separator still becomes a switch. The --velto- pieces and the empty
  // pieces from extra spaces vanish. Capture switches pass in the foreground, but in the
  // background both are dropped, valued or not.
  const Case cases[] = {
      {"--a --b=1", false, {"--a", "--b=1"}},
      {"a --velto-x", false, {"--a"}},
      {"  --c   --  --d", false, {"--c", "--d"}},
      {"--use-fake-ui-for-media-stream --e", false, {"--use-fake-ui-for-media-stream", "--e"}},
      {"--use-fake-ui-for-media-stream --auto-accept-camera-and-microphone-capture=1 --e", true, {"--e"}},
  };
  for (const Case& c : cases) {
    EngineCommandLineInputs in = inputs();
    in.chromiumSwitches = c.value;
    in.background = c.background;
    Args extras = developmentExtras(in);
    // A background instance with default flags adds four extras ahead of the switches; removing
    // them leaves only what the case adds.
    if (c.background) extras.erase(extras.begin(), extras.begin() + 4);
    EXPECT_EQ(extras, c.added) << c.value;
  }
}

TEST(EngineCommandLine, ProgramArgumentsOfADevelopmentInstance) {
  struct Case {
    Args given;
    bool background;
    Args passed;
  };
  const Case cases[] = {
      {{"-ApplePersistenceIgnoreState", "YES", "--keep"}, false, {"--keep"}},
      {{"-psn_0_1234", "--keep"}, false, {"-psn_0_1234", "--keep"}},
      {{"--keep", "-NSLast"}, false, {"--keep", "-NSLast"}},  // a last system option has no value to take
      {{"--velto-data-dir=/x", "--velto-anything"}, false, {}},
      {{"-5", "--keep"}, false, {"-5", "--keep"}},            // a digit is no system option
      // Links (not switches, or anything after "--") are the application's, not the engine's.
      {{"https://example.com/", "--keep", "-NSOpen", "YES", "page.html", "--", "--not-a-switch"}, false, {"--keep"}},
      {{"--use-fake-ui-for-media-stream", "--k"}, false, {"--use-fake-ui-for-media-stream", "--k"}},
      {{"--use-fake-ui-for-media-stream", "--auto-accept-camera-and-microphone-capture", "--k"}, true, {"--k"}},
  };
  for (const Case& c : cases) {
    EngineCommandLineInputs in = inputs();
    in.programArguments = c.given;
    in.background = c.background;
    Args extras = developmentExtras(in);
    if (c.background) extras.erase(extras.begin(), extras.begin() + 4);
    EXPECT_EQ(extras, c.passed) << testing::PrintToString(c.given);
  }
}

TEST(EngineCommandLine, MergeKeepsEachFeatureOnce) {
  struct Case {
    const char* what;
    Args given;
    Args merged;
  };
  // The "same key" case keeps the later piece's text. The tail case shows that features after "--"
  // are left out of the merge.
  const Case cases[] = {
      {"program feature joins the built-in list",
       {"p", "--enable-features=A,B", "--x", "--enable-features=Foo"},
       {"p", "--x", "--enable-features=A,B,Foo"}},
      {"a later disable moves a feature over",
       {"p", "--enable-features=WebContentsDiscard,B", "--disable-features=WebContentsDiscard"},
       {"p", "--enable-features=B", "--disable-features=WebContentsDiscard"}},
      {"a later enable moves a feature back",
       {"p", "--disable-features=A", "--enable-features=A"},
       {"p", "--enable-features=A"}},
      {"same key, last wins", {"p", "--enable-features=*Foo<Trial,Foo:p/1"}, {"p", "--enable-features=Foo:p/1"}},
      {"empty pieces dropped", {"p", "--enable-features=,A,,", "--disable-features="}, {"p", "--enable-features=A"}},
      {"tail stays unmerged",
       {"p", "--enable-features=A", "--", "--enable-features=B", "x"},
       {"p", "--enable-features=A", "--", "--enable-features=B", "x"}},
      {"nothing to merge", {"p", "--a"}, {"p", "--a"}},
      {"argument 0 is never read as a feature list", {"--enable-features=Z"}, {"--enable-features=Z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(MergeFeatureLists(c.given), c.merged) << c.what;
}

TEST(EngineCommandLine, ProgramFeaturesEndUpInTheSingleLists) {
  EngineCommandLineInputs in = inputs();
  in.developmentInstance = true;
  in.programArguments = {"--enable-features=Foo", "--disable-features=WebContentsDiscard"};
  Args line = EngineCommandLine(in);
  // Exactly one enable list survives, even though the program supplied its own.
  EXPECT_EQ(std::count_if(line.begin(), line.end(),
                          [](const std::string& a) { return a.rfind("--enable-features=", 0) == 0; }),
            1);
  // WebContentsDiscard leaves the enable list because the program's later disable wins. Foo joins
  // at the end of the enable list, and the disable list, which comes last overall, gains
  // WebContentsDiscard.
  EXPECT_EQ(line[line.size() - 2],
            "--enable-features=BrowserInitiatedAutomaticPictureInPicture,MacOcclusionForceShutoff,"
            "ImprovedStartupBestEffortDelay:StartupDelayStopOnLoadingTimedOut/true,"
            "CPUMeasurementInFreezingPolicy:freezing_visible_protection_time/0s,Foo");
  EXPECT_EQ(line.back(),
            "--disable-features=MacAppCodeSignClone,DevToolsAcceptDebuggingConnections,"
            "AutofillAiWalletPrivatePasses,SettingsGlowupJourneys,AsyncLiveResize,WebContentsDiscard");
}

}  // namespace
