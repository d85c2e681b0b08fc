// A UI bundle run by the real program keeps documents, reads the configuration folder and hears
// "onChange" when this test edits it, and keeps a connected-account secret (the isolated
// instance's file, since the program runs on its own data folder), and has a confirmation that the
// background test instance answers from its test answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;

TEST(AppServices, ABundleKeepsDocumentsReadsConfigHearsChangesAndKeepsSecrets) {
  fs::path scratch = velto_tests::MakeProgramScratch("velto-services-e2e");
  ASSERT_FALSE(scratch.empty());
  fs::create_directories(scratch / "data/config");
  std::ofstream(scratch / "data/config/config.json") << "{\"theme\":\"night\"}";
  std::ofstream(scratch / "data/dialog.json.pick") << "confirm";
  std::ofstream(scratch / "bundle.js") << R"(
    const D = NativeModules.VeltoDocuments, C = NativeModules.VeltoConfig, K = NativeModules.VeltoKeychain;
    const G = NativeModules.VeltoDialogs;
    const out = [];
    const finish = (status) => { for (const line of out) console.log(line); __platform.exit(status); };
    (async () => {
      try {
        D.writeDocument('notes.txt', 'hello');
        out.push('read ' + D.readDocument('notes.txt'));
        await D.documentSaved('notes.txt');
        await D.saveDocument('notes-2.txt', 'two');
        out.push('list ' + JSON.stringify(D.listDocuments('notes')));
        D.removeDocument('notes-2.txt');
        try { await D.createDocument('notes.txt', 'again'); } catch (e) { out.push('create ' + e.code); }
        out.push('config ' + C.readFile('config.json').text);
        out.push('set ' + await K.set('mail', 's3cret'));
        out.push('get ' + await K.get('mail'));
        out.push('dialog ' + JSON.stringify(await G.confirm({title: 'Remove it?'})));
        new NativeEventEmitter(C).addListener('onChange', () => {
          out.push('changed ' + C.readFile('config.json').text);
          finish(0);
        });
        await C.watch(['config.json']);
        await D.saveDocument('armed.txt', 'yes');
      } catch (e) { out.push('error ' + e.message); finish(2); }
    })();
    setTimeout(() => { out.push('timeout'); finish(3); }, 30000);
  )";
  auto run = std::async(std::launch::async, [&] {
    return velto_tests::runProgram(VELTO_PROGRAM, {},
                                   velto_tests::BackgroundInstanceEnv(scratch, {{"VELTO_TEST", "appDialog=1"}}), scratch);
  });
  // The bundle says it is watching by saving a document; then the user edits the file.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(scratch / "data/armed.txt") && std::chrono::steady_clock::now() < deadline &&
         run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
  }
  // The edit lands whole, as an editor saves: written beside the file, then renamed over it (a
  // change read while the file is still being written would see it half-written).
  std::ofstream(scratch / "data/config/.config.json.new") << "{\"theme\":\"day\"}";
  fs::rename(scratch / "data/config/.config.json.new", scratch / "data/config/config.json");
  velto_tests::Outcome outcome = run.get();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "read hello\n"
            "list [\"notes-2.txt\",\"notes.txt\"]\n"
            "create ERR_DOCUMENT_EXISTS\n"
            "config {\"theme\":\"night\"}\n"
            "set true\n"
            "get s3cret\n"
            "dialog {\"confirmed\":true,\"suppressed\":false}\n"
            "changed {\"theme\":\"day\"}\n")
      << outcome.err;
  EXPECT_EQ(velto_tests::readFile(scratch / "data/notes.txt"), "hello");
  EXPECT_FALSE(fs::exists(scratch / "data/notes-2.txt"));
  EXPECT_THAT(velto_tests::readFile(scratch / "data/dialog.json"), ::testing::HasSubstr("\"title\": \"Remove it?\""));
  EXPECT_THAT(velto_tests::readFile(scratch / "data/Connected Accounts.json"), ::testing::HasSubstr("s3cret"));
  fs::remove_all(scratch);
}

// The system signals module reaches the download mover of the real program: an approved folder
// is taken and a move is judged by the mover (a path no download reported isn't a download).
TEST(AppServices, TheSystemSignalsModuleHandsMovesToTheDownloadMover) {
  fs::path scratch = velto_tests::MakeProgramScratch("velto-mover-e2e");
  ASSERT_FALSE(scratch.empty());
  std::ofstream(scratch / "home/stray.bin") << "x";
  std::ofstream(scratch / "bundle.js") << R"(
    const S = NativeModules.VeltoSystemSignals;
    S.setApprovedDownloadFolders(['~/Saved']);
    S.moveCompletedDownload(')" + (scratch / "home/stray.bin").string() + R"(', '~/Saved').then(
        (answer) => { console.log(JSON.stringify(answer)); __platform.exit(0); },
        (e) => { console.log('error ' + e.message); __platform.exit(2); });
    setTimeout(() => { console.log('timeout'); __platform.exit(3); }, 20000);
  )";
  velto_tests::Outcome outcome =
      velto_tests::runProgram(VELTO_PROGRAM, {}, velto_tests::BackgroundInstanceEnv(scratch, {}), scratch);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "{\"ok\":false,\"reason\":\"notADownload\"}\n") << outcome.err;
  EXPECT_TRUE(fs::exists(scratch / "home/stray.bin"));
  fs::remove_all(scratch);
}

}  // namespace
