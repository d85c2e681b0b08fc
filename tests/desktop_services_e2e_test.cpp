// A UI bundle run by the real program on a private desktop (scripts/with-desktop-session: Xvfb, a
// session bus and dconf): what it copies is on the desktop clipboard for another application
// (xclip) to read, what that application copies the bundle reads back, and the "appearance" app
// event follows the desktop's colour-scheme setting as this test changes it with gsettings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "base/command_testing.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string run(const std::string& command) { return velto::testing::runCommand(command).output; }

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Waits (bounded) for the file the bundle saves to say it got this far.
bool awaitFile(const fs::path& file, std::future<velto_tests::Outcome>& program) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline &&
         program.wait_for(20ms) != std::future_status::ready) {
  }
  return fs::exists(file);
}

TEST(DesktopServices, ABundleCopiesToTheDesktopClipboardReadsOthersCopiesAndFollowsTheColourScheme) {
  ASSERT_FALSE(env("DISPLAY").empty() || env("DBUS_SESSION_BUS_ADDRESS").empty())
      << "runs under scripts/with-desktop-session";
  ASSERT_EQ(std::system("gsettings set org.gnome.desktop.interface color-scheme default"), 0);
  fs::path scratch = velto_tests::MakeProgramScratch("velto-desktop-e2e");
  ASSERT_FALSE(scratch.empty());
  std::ofstream(scratch / "bundle.js") << R"(
    const S = NativeModules.VeltoShell, D = NativeModules.VeltoDocuments;
    const out = [];
    const finish = (status) => { for (const line of out) console.log(line); __platform.exit(status); };
    let darks = [];
    new NativeEventEmitter(S).addListener('onAppEvent', async (event) => {
      if (event.type !== 'appearance') return;
      darks.push(event.dark);
      out.push('appearance ' + event.dark + ' ' + await S.isDarkAppearance());
      if (darks.length === 1) await D.saveDocument('dark.txt', 'seen');
      if (darks.length === 2) finish(0);
    });
    (async () => {
      try {
        out.push('dark at start ' + await S.isDarkAppearance());
        S.copyText('copied by the bundle ✓');
        out.push('read back ' + await S.readText());
        await D.saveDocument('copied.txt', 'yes');
        // Another application's copy replaces ours; the bundle reads it from the desktop.
        for (;;) {
          const text = await S.readText();
          if (text === 'copied by the test') { out.push('read theirs ' + text); break; }
          await new Promise(r => setTimeout(r, 50));
        }
        await D.saveDocument('theirs.txt', 'yes');
      } catch (e) { out.push('error ' + e.message); finish(2); }
    })();
    setTimeout(() => { out.push('timeout'); finish(3); }, 40000);
  )";
  // The program shares the test's desktop: its display, bus, dconf settings and runtime folder.
  std::map<std::string, std::string> desktop{{"DISPLAY", env("DISPLAY")},
                                             {"DBUS_SESSION_BUS_ADDRESS", env("DBUS_SESSION_BUS_ADDRESS")},
                                             {"XDG_CONFIG_HOME", env("XDG_CONFIG_HOME")},
                                             {"XDG_RUNTIME_DIR", env("XDG_RUNTIME_DIR")},
                                             {"GSETTINGS_BACKEND", "dconf"},
                                             {"GDK_BACKEND", "x11"},
                                             {"NO_AT_BRIDGE", "1"}};
  auto program = std::async(std::launch::async, [&] {
    return velto_tests::runProgram(VELTO_PROGRAM, {}, velto_tests::BackgroundInstanceEnv(scratch, desktop), scratch);
  });
  ASSERT_TRUE(awaitFile(scratch / "data/copied.txt", program)) << velto_tests::readFile(scratch / "stderr");
  EXPECT_EQ(run("xclip -o -selection clipboard"), "copied by the bundle ✓");
  // xclip stays in the background, serving its copy, until the program reads it.
  ASSERT_EQ(std::system("printf 'copied by the test' | xclip -i -selection clipboard >/dev/null 2>&1"), 0);
  ASSERT_TRUE(awaitFile(scratch / "data/theirs.txt", program));
  ASSERT_EQ(std::system("gsettings set org.gnome.desktop.interface color-scheme prefer-dark"), 0);
  ASSERT_TRUE(awaitFile(scratch / "data/dark.txt", program));
  ASSERT_EQ(std::system("gsettings set org.gnome.desktop.interface color-scheme prefer-light"), 0);

  velto_tests::Outcome outcome = program.get();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "dark at start false\n"
            "read back copied by the bundle ✓\n"
            "read theirs copied by the test\n"
            "appearance true true\n"
            "appearance false false\n")
      << outcome.err;
  fs::remove_all(scratch);
}

// Without a display an instance of the user's (not a background one, whose panels answer from
// its answer file) can't show the file chooser: the panel answers cancelled at once and the
// program says why in one line, instead of waiting for ever.
TEST(DesktopServices, WithoutADisplayAFolderPanelAnswersCancelledAndSaysSo) {
  fs::path scratch = velto_tests::MakeProgramScratch("velto-desktop-e2e");
  ASSERT_FALSE(scratch.empty());
  std::ofstream(scratch / "bundle.js") << R"(
    const G = NativeModules.VeltoDialogs;
    (async () => {
      console.log('folder ' + JSON.stringify(await G.pickFolder(null, null)));
      console.log('files ' + JSON.stringify(await G.pickFiles()));
      __platform.exit(0);
    })();
    setTimeout(() => { console.log('timeout'); __platform.exit(3); }, 20000);
  )";
  auto env = velto_tests::BackgroundInstanceEnv(scratch);
  env.erase("VELTO_BACKGROUND");
  velto_tests::Outcome outcome = velto_tests::runProgram(VELTO_PROGRAM, {}, env, scratch);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "folder null\nfiles []\n") << outcome.err;
  std::string said = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (run under Xvfb, e.g. scripts/with-display); "
                     "the open panel can't be shown and answers cancelled";
  size_t first = outcome.err.find(said);
  EXPECT_NE(first, std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find(said, first + 1), std::string::npos) << "said once";
  fs::remove_all(scratch);
}

}  // namespace
