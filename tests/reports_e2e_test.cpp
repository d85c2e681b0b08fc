// A UI bundle run by the real program gzips a text into a report draft, keeps telemetry events in
// the day's JSON-lines file and exports them, and lists a crash of the program that this test
// wrote into a journal of its own as systemd-coredump records one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <cstdio>
#include <sstream>

#include "base/json.h"
#include "platform/webkit/http_server_testing.h"
#include "shell/reports/report_video_writer.h"
#include "shell/reports/reports_test_support.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;

// What a bundle said, one "word rest" line per fact: the rest of each line by its first word.
std::map<std::string, std::string> saidOf(const std::string& output) {
  std::map<std::string, std::string> said;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    size_t space = line.find(' ');
    if (space != std::string::npos) said[line.substr(0, space)] = line.substr(space + 1);
  }
  return said;
}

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
  std::map<std::string, std::string> said = saidOf(outcome.out);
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

// Recording, gzip and upload, end to end: a bundle records its window for 2 seconds into a draft,
// gzips a report text, makes the video's thumbnail and uploads both files to a loopback HTTPS
// server whose certificate only this test instance trusts.
namespace {

std::map<std::string, std::string> probeVideo(const std::string& path) {
  std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                        "stream=codec_name,width,height,nb_read_frames -of default=noprint_wrappers=1 '" +
                        path + "' 2>&1";
  std::map<std::string, std::string> fields;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return fields;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    size_t eq = text.find('=');
    if (eq != std::string::npos) fields[text.substr(0, eq)] = text.substr(eq + 1);
  }
  ::pclose(pipe);
  return fields;
}

TEST(Reports, ABundleRecordsAWindowGzipsAReportAndUploadsBothOverHTTPS) {
  fs::path scratch = velto_tests::MakeProgramScratch("velto-reports-record-e2e");
  ASSERT_FALSE(scratch.empty());
  webkit::testing::LoopbackServer server(webkit::testing::LoopbackServer::Transport::tls);
  server.serve("/video", {201, {{"Content-Type", "text/plain"}}, "video kept"});
  server.serve("/report", {413, {{"Content-Type", "text/plain"}}, "too large"});
  std::ofstream(scratch / "ca.pem") << server.certificatePEM();
  std::ofstream(scratch / "bundle.js") << R"(
    const R = NativeModules.VeltoReport, W = NativeModules.VeltoAppWindows;
    const out = [], events = [];
    const finish = (status) => { for (const line of out) console.log(line); __platform.exit(status); };
    const pause = (ms) => new Promise((done) => setTimeout(done, ms));
    const until = async (test, what) => {
      for (let i = 0; i < 400; ++i) { if (test()) return; await pause(25); }
      throw new Error('waited for ' + what);
    };
    new NativeEventEmitter(R).addListener('onReport', (e) => events.push(e));
    // The recorded window shows a page in its left half.
    AppRegistry.registerRunnable('main', ({ rootTag }) => {
      UIManager.createView(2, 'VeltoWebView', rootTag, {
        url: 'https://pages.test/recorded', profile: '', tabId: 'rec-tab',
        style: { left: 0, top: 0, width: 320, bottom: 0 },
      });
      UIManager.setChildren(rootTag, [2]);
    });
    (async () => {
      try {
        W.openWindow('rec', { kind: 'browser', title: 'Recorded' });
        await W.setWindowFrame('rec', { x: 100, y: 100, width: 640, height: 400 });
        await pause(300);
        const draft = R.draftDirectory();
        const video = draft + '/screen.mp4';
        const started = await R.startRecording('rec', true, video, 2, 15, 640);
        out.push('started ' + started + ' ' + R.isRecording());
        out.push('again ' + await R.startRecording('rec', false, draft + '/other.mp4', null, null, null));
        await until(() => events.some((e) => e.type === 'stopped'), 'the stop');
        out.push('recording ' + R.isRecording());
        out.push('result ' + JSON.stringify(events.find((e) => e.type === 'stopped').result));
        out.push('ticks ' + events.filter((e) => e.type === 'tick').length);
        out.push('thumbnail ' + await R.recordingThumbnail(video, draft + '/screen.png'));
        const gz = await R.gzipText('report body\n'.repeat(500), draft + '/report.txt.gz');
        out.push('gzip ' + gz);
        const base = ')" + server.url("") + R"(';
        const v = await R.upload('v', base + '/video', 'PUT', { 'Content-Type': 'video/mp4', 'X-Bad': 'a\r\nInjected: 1' }, video);
        out.push('video ' + JSON.stringify(v));
        const r = await R.upload('r', base + '/report', 'POST', { 'Content-Type': 'application/gzip' }, draft + '/report.txt.gz');
        out.push('report ' + JSON.stringify(r));
        const ups = events.filter((e) => e.type === 'upload' && e.id === 'v');
        out.push('progress ' + ups.length + ' ' + ups.every((e, i) => i === 0 || e.sent >= ups[i - 1].sent) + ' ' +
                 (ups.length ? ups[ups.length - 1].sent + '/' + ups[ups.length - 1].total : ''));
        out.push('size ' + R.fileSize(video));
        out.push('bad ' + JSON.stringify(await R.upload('b', 'ftp://127.0.0.1/x', 'PUT', {}, video)));
        out.push('plain ' + JSON.stringify(await R.upload('p', 'http://example.com/x', 'PUT', {}, video)));
        out.push('outside ' + (await R.upload('o', base + '/video', 'PUT', {}, '/etc/passwd')).error);
        out.push('draft ' + draft);
        finish(0);
      } catch (e) { out.push('error ' + e.message); finish(2); }
    })();
    setTimeout(() => { out.push('timeout ' + JSON.stringify(events.slice(-3))); finish(3); }, 40000);
  )";
  velto_tests::Outcome outcome = velto_tests::runProgram(
      VELTO_PROGRAM, {},
      velto_tests::BackgroundInstanceEnv(scratch, {{"VELTO_TEST", "reportUploadCA=" + (scratch / "ca.pem").string()}}),
      scratch);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  std::map<std::string, std::string> said = saidOf(outcome.out);
  EXPECT_EQ(said["started"], "true true") << outcome.out;
  EXPECT_EQ(said["again"], "false");
  EXPECT_EQ(said["recording"], "false");

  // The recording stopped itself at its 2 s limit; ffprobe reads back the frames it paced, at
  // the size it reported.
  std::string draft = said["draft"];
  std::string video = draft + "/screen.mp4";
  auto result = velto::parseJSON(said["result"]);
  ASSERT_TRUE(result && result->isObject()) << outcome.out;
  const velto::Value::Object& r = result->asObject();
  EXPECT_EQ(*r.find("path"), velto::Value(video));
  EXPECT_NEAR(r.find("seconds")->asDouble(), 2.0, 0.3);
  int64_t frames = static_cast<int64_t>(r.find("frames")->asDouble());
  EXPECT_GE(frames, 10);
  EXPECT_LE(frames, 31);
  // 640 points wide at one pixel a point (the limit asked for); as high as the content view.
  int64_t width = r.find("width")->asInt(), height = r.find("height")->asInt();
  EXPECT_EQ(width, 640);
  EXPECT_GT(height, 300);
  EXPECT_EQ(height % 2, 0);
  EXPECT_EQ(static_cast<int64_t>(r.find("bytes")->asDouble()), static_cast<int64_t>(fs::file_size(video)));
  // The window shows the personal profile, so its page is pictured: the left half of a frame is
  // the engine's white page, where a window without pages would be masked black.
  EXPECT_EQ(*r.find("includePages"), velto::Value(true));
  EXPECT_THAT(velto::JSONText(*r.find("pages")), ::testing::HasSubstr("VeltoWebView 0,0 320x")) << said["result"];
  EXPECT_EQ(*r.find("maskedPages"), velto::Value(1));
  auto picture = reports::videoPicture(video, 1.0, 640);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width(), static_cast<uint32_t>(width));
  const uint8_t* page = picture->pixel(160, picture->height() / 2);
  EXPECT_GT(page[0] + page[1] + page[2], 3 * 220) << int(page[0]) << "," << int(page[1]) << "," << int(page[2]);
  EXPECT_EQ(r.size(), 21u);
  auto probe = probeVideo(video);
  EXPECT_EQ(probe["codec_name"], "h264");
  EXPECT_EQ(probe["width"], std::to_string(width));
  EXPECT_EQ(probe["height"], std::to_string(height));
  EXPECT_EQ(probe["nb_read_frames"], std::to_string(frames));
  EXPECT_GE(std::stoi(said["ticks"]), 20);
  EXPECT_EQ(said["thumbnail"], "true");
  EXPECT_EQ(velto_tests::readFile(draft + "/screen.png").substr(1, 3), "PNG");
  // No partial file is left beside the video.
  for (const auto& entry : fs::directory_iterator(draft))
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();

  // Both files reached the server whole; its answers came back with their status and text, and a
  // header that would have split the request was left out.
  EXPECT_EQ(said["video"], R"({"status":201,"body":"video kept","error":null})");
  EXPECT_EQ(said["report"], R"({"status":413,"body":"too large","error":null})");
  auto received = server.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].method, "PUT");
  EXPECT_EQ(received[0].target, "/video");
  EXPECT_EQ(received[0].body, velto_tests::readFile(video));
  EXPECT_THAT(received[0].headers, ::testing::HasSubstr("Content-Type: video/mp4\r\n"));
  EXPECT_THAT(received[0].headers, ::testing::Not(::testing::HasSubstr("Injected")));
  EXPECT_EQ(received[1].method, "POST");
  EXPECT_EQ(reports::testing::ungzip(received[1].body), [] {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "report body\n";
    return text;
  }());
  std::string size = said["size"];
  EXPECT_EQ(said["progress"].substr(said["progress"].find(' ') + 1), "true " + size + "/" + size);
  EXPECT_EQ(said["bad"], R"({"status":0,"body":"","error":"bad url"})");
  EXPECT_EQ(said["plain"], R"({"status":0,"body":"","error":"bad url"})");
  EXPECT_NE(said["outside"], "null");
  fs::remove_all(scratch);
}

}  // namespace
