// A UI bundle run by the real program reads the system facts, lists the icon variants with their
// previews, chooses one (kept in the isolated instance's own defaults), finds no Dock entry and
// asks the Dock selection module about an icon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;

TEST(AppIcons, ABundleReadsSystemInfoAndSetsTheAppIcon) {
  fs::path scratch = velto_tests::MakeProgramScratch("velto-app-icons-e2e");
  ASSERT_FALSE(scratch.empty());
  std::ofstream(scratch / "bundle.js") << R"(
    const A = NativeModules.VeltoApp, S = NativeModules.VeltoDockSelection;
    const out = [];
    const finish = (status) => { for (const line of out) console.log(line); __platform.exit(status); };
    (async () => {
      try {
        const info = A.systemInfo();
        out.push('facts ' + Object.keys(info).length + ' ' + info.configuration + ' ' + info.isolatedInstance);
        out.push('os ' + /^\d+\.\d+\.\d+$/.test(info.osVersion) + ' ' + (info.memoryGB > 0));
        out.push('times ' + (info.bootTime < info.processStart && info.processStart <= Date.now()));
        out.push('same ' + (A.systemInfo().processStart === info.processStart));
        out.push('icon ' + await A.appIcon());
        const icons = await A.appIcons(16);
        out.push('icons ' + icons.length + ' ' + icons[1].id + ' ' + icons[1].preview.startsWith('data:image/png;base64,'));
        await A.setAppIcon('midnight');
        await A.setAppIcon('no-such-icon');
        out.push('icon ' + await A.appIcon());
        out.push('dock ' + await A.isInDock() + ' ' + await A.addToDock());
        out.push('theme ' + JSON.stringify(await S.iconTheme(null, '')));
        const theme = await S.iconTheme(icons[1].preview, null);
        out.push('theme kind ' + (theme && theme.kind));
        out.push('open ' + await A.openExternalURL('not a url'));
        finish(0);
      } catch (e) { out.push('error ' + e.message); finish(2); }
    })();
    setTimeout(() => { out.push('timeout'); finish(3); }, 30000);
  )";
  velto_tests::Outcome outcome =
      velto_tests::runProgram(VELTO_PROGRAM, {}, velto_tests::BackgroundInstanceEnv(scratch), scratch);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "facts 27 Release true\n"
            "os true true\n"
            "times true\n"
            "same true\n"
            "icon default\n"
            "icons 14 midnight true\n"
            "icon midnight\n"
            "dock false false\n"
            "theme null\n"
            "theme kind template\n"
            "open false\n")
      << outcome.err;
  // The choice lands in the instance's own defaults, and the background instance said it
  // wouldn't touch the Dock.
  std::string preferences;
  for (const auto& entry : fs::directory_iterator(scratch / "data/Preferences"))
    preferences += velto_tests::readFile(entry.path());
  EXPECT_THAT(preferences, ::testing::HasSubstr("\"VCAppIcon\": \"midnight\""));
  EXPECT_THAT(velto_tests::readFile(scratch / "system.log"),
              ::testing::HasSubstr("VeltoSystem: background instance, not adding to the Dock"));
  fs::remove_all(scratch);
}

}  // namespace
