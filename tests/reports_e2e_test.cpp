// A UI bundle run by the real program gzips a text into a report draft, keeps telemetry events in
// the day's JSON-lines file and exports them, and lists a crash of the program that this test
// wrote into a journal of its own as systemd-coredump records one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"
#include "shell/reports/reports_test_support.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;

TEST(Reports, ABundleGzipsADraftKeepsTelemetryAndListsACrash) {
  fs::path scratch = velto_tests::MakeProgramScratch("velto-reports-e2e");
  ASSERT_FALSE(scratch.empty());
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  std::string program = fs::canonical(VELTO_PROGRAM).string();
  ASSERT_TRUE(reports::testing::writeJournal(
      scratch / "journal", reports::testing::exportEntry(reports::testing::coredump(program, micros)) +
                               reports::testing::exportEntry(reports::testing::coredump("/usr/bin/other", micros))));
  std::ofstream(scratch / "bundle.js") << R"(
    const R = NativeModules.VeltoReport, T = NativeModules.VeltoTelemetryLocal, A = NativeModules.VeltoApp;
    const out = [];
    const finish = (status) => { for (const line of out) console.log(line); __platform.exit(status); };
    (async () => {
      try {
        const draft = R.draftDirectory();
        out.push('draft ' + draft);
        const text = 'report body\n'.repeat(1000);
        const size = await R.gzipText(text, draft + '/notes.txt.gz');
        out.push('size ' + (size === R.fileSize(draft + '/notes.txt.gz')));
        try { await R.gzipText('x', draft + '/../../outside.gz'); } catch (e) { out.push('outside ' + e.message); }
        const now = Date.now();
        const day = new Date(now).toISOString().slice(0, 10);
        out.push('day ' + day);
        T.append(day, '{"at":' + now + ',"event":"opened"}\n');
        T.appendNow(day, '{"at":' + now + ',"event":"usage_counts","sent":false}\n');
        const report = await T.exportForReport(now - 1000);
        out.push('report ' + report.path + ' ' + report.lines);
        const user = await T.exportToDownloads(now);
        out.push('downloads ' + user.path + ' ' + user.lines);
        const crashes = await A.crashReports(0);
        out.push('crashes ' + JSON.stringify(crashes));
        finish(0);
      } catch (e) { out.push('error ' + e.message); finish(2); }
    })();
    setTimeout(() => { out.push('timeout'); finish(3); }, 30000);
  )";
  velto_tests::Outcome outcome = velto_tests::runProgram(
      VELTO_PROGRAM, {},
      velto_tests::BackgroundInstanceEnv(scratch, {{"VELTO_TEST", "crashJournal=" + (scratch / "journal").string()}}),
      scratch);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  std::map<std::string, std::string> said;
  std::istringstream lines(outcome.out);
  for (std::string line; std::getline(lines, line);) {
    size_t space = line.find(' ');
    if (space != std::string::npos) said[line.substr(0, space)] = line.substr(space + 1);
  }
  fs::path data = scratch / "data";
  // The draft's gzip file gives the text back byte for byte; a path out of the drafts is refused.
  ASSERT_THAT(said["draft"], ::testing::StartsWith((data / "Report Drafts/").string())) << outcome.out;
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "report body\n";
  EXPECT_EQ(reports::testing::ungzip(velto_tests::readFile(said["draft"] + "/notes.txt.gz")), text);
  EXPECT_EQ(said["size"], "true");
  EXPECT_EQ(said["outside"], "write");
  EXPECT_FALSE(fs::exists(data / "outside.gz"));

  // Both events landed in the day's file in order; the report leaves the unsent counter out, the
  // user's export has both.
  std::string day = said["day"];
  std::string dayFile = velto_tests::readFile(data / ("Telemetry/local/" + day + ".jsonl"));
  EXPECT_THAT(dayFile, ::testing::MatchesRegex("\\{\"at\":[0-9]+,\"event\":\"opened\"\\}\n"
                                               "\\{\"at\":[0-9]+,\"event\":\"usage_counts\",\"sent\":false\\}\n"));
  std::string reportPath = (data / "Telemetry/export/local-events.jsonl.gz").string();
  EXPECT_EQ(said["report"], reportPath + " 1");
  EXPECT_EQ(reports::testing::ungzip(velto_tests::readFile(reportPath)), dayFile.substr(0, dayFile.find('\n') + 1));
  std::string userPath = (data / ("Downloads/Velto data " + day + ".jsonl")).string();
  EXPECT_EQ(said["downloads"], userPath + " 2");
  EXPECT_EQ(velto_tests::readFile(userPath), dayFile);

  // Only the program's own crash is listed, with its fields.
  auto crashes = velto::parseJSON(said["crashes"]);
  ASSERT_TRUE(crashes && crashes->isArray()) << said["crashes"];
  ASSERT_EQ(crashes->asArray().size(), 1u) << said["crashes"];
  const velto::Value::Object& crash = crashes->asArray()[0].asObject();
  EXPECT_EQ(*crash.find("process"), velto::Value("browser"));
  EXPECT_EQ(*crash.find("signal"), velto::Value("SIGABRT"));
  EXPECT_EQ(*crash.find("fileTime"), velto::Value(static_cast<int64_t>(micros / 1000)));
  EXPECT_EQ(crash.find("frames")->asArray().size(), 3u);
  EXPECT_EQ(*crash.find("frames")->asArray()[1].asObject().find("symbol"), velto::Value("raise"));
  fs::remove_all(scratch);
}

}  // namespace
