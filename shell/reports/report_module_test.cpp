/*
 * Drives the module called VeltoReport through a UI runtime that hosts only ReportModule, using
 * synchronous calls, promise-returning calls, events and a reload. The fixture starts the runtime
 * after the services setup and stops it before teardown. settled() keeps each call's Outcome and
 * pumps the loop until the promise settles. The tests cover the gzip and file helpers, calls that
 * are refused at once, a recording stopped by Escape or cancelled, a reload that cancels a
 * recording and a held upload, and how recording options settle to their defaults and ranges.
 */
#include "shell/reports/report_module.h"

#include <gmock/gmock.h>

#include <deque>
#include <cmath>
#include <filesystem>

#include "platform/appkit/application.h"
#include "platform/appkit/testing.h"
#include "platform/modules/ui_runtime.h"
#include "platform/webkit/http_server_testing.h"
#include "shell/windows/window_manager_testing.h"
#include "shell/reports/reports_test_support.h"
#include "shell/services/module_test_support.h"
#include "shell/services/services_test_support.h"

namespace {

namespace fs = std::filesystem;
using services::testing::Outcome;
using velto::Value;

class ReportModuleTest : public services::testing::ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    runtime.start();
  }
  void TearDown() override {
    runtime.stop();
    ServicesTest::TearDown();
  }
  Value sync(const char* function, Value::Array args = {}) { return runtime.callSync("VeltoReport", function, args); }
  // Returns a reference into outcomes, which stays valid because a deque never moves its elements
  // on emplace_back. If the promise has not settled within 10 seconds, the failure names the
  // function and the unsettled outcome is still returned.
  Outcome& settled(const char* function, Value::Array args) {
    Outcome& o = outcomes.emplace_back();
    runtime.callAsync("VeltoReport", function, args, o.promise());
    EXPECT_TRUE(loop().runUntil([&] { return o.settled(); }, std::chrono::seconds(10))) << function;
    return o;
  }

  modules::UIRuntime runtime{{modules::ModuleClass::of<ReportModule>("ReportModule")}};
  std::deque<Outcome> outcomes;
};

TEST_F(ReportModuleTest, GzipsFilesAndTextsIntoADraft) {
  // gzipFile with true as its third argument removes the source once the gzip is written. It
  // resolves with the size of the written file, the same number that fileSize reports.
  std::string draft = sync("draftDirectory").asString();
  EXPECT_THAT(draft, ::testing::StartsWith(data + "/Report Drafts/"));
  put(draft + "/log.txt", "log lines\n");
  Outcome& file = settled("gzipFile", {Value(draft + "/log.txt"), Value(draft + "/log.txt.gz"), Value(true)});
  ASSERT_EQ(file.answer(), "resolved");
  EXPECT_EQ(file.settlement->value, Value(static_cast<int64_t>(fs::file_size(draft + "/log.txt.gz"))));
  EXPECT_EQ(reports::testing::ungzip(contents(draft + "/log.txt.gz")), "log lines\n");
  EXPECT_FALSE(fs::exists(draft + "/log.txt"));
  EXPECT_EQ(sync("fileSize", {Value(draft + "/log.txt.gz")}), file.settlement->value);

  // Even empty text makes a 20-byte gzip: a 10-byte header, the smallest deflate stream and an
  // 8-byte trailer.
  Outcome& text = settled("gzipText", {Value(""), Value(draft + "/empty.gz")});
  ASSERT_EQ(text.answer(), "resolved");
  EXPECT_EQ(text.settlement->value, Value(20));

  // A failure rejects naming its step, and the source stays.
  put(draft + "/kept.txt", "k");
  Outcome& missing = settled("gzipFile", {Value(draft + "/none.txt"), Value(draft + "/none.gz"), Value(true)});
  EXPECT_EQ(missing.answer(), "ERR_GZIP");
  EXPECT_EQ(missing.settlement->message, "open");
  // The destination lies under root, outside the draft directory, so the step that fails is the
  // write; the source is kept and no output file is left.
  Outcome& unwritable = settled("gzipFile", {Value(draft + "/kept.txt"), Value(root + "/out.gz"), Value(true)});
  EXPECT_EQ(unwritable.settlement->message, "write");
  EXPECT_TRUE(fs::exists(draft + "/kept.txt"));
  EXPECT_FALSE(fs::exists(root + "/out.gz"));

  // removeFile takes a whole directory away, and fileSize answers -1 for a path that does not
  // exist.
  sync("removeFile", {Value(draft)});
  EXPECT_FALSE(fs::exists(draft));
  EXPECT_EQ(sync("fileSize", {Value(draft)}), Value(-1));
}

TEST_F(ReportModuleTest, RecordsOnlyKnownWindowsAndRefusesBadUploadsAtOnce) {
  // Refusals come back as resolved values, not rejections. An unknown window or an idle recorder
  // gives false, and an upload to a URL it won't use gives status 0 with an error text.
  EXPECT_EQ(sync("isRecording"), Value(false));
  Outcome& start = settled("startRecording", {Value("no such window"), Value(true), Value(data + "/Report Drafts/a.mp4"),
                                              Value(nullptr), Value(nullptr), Value(nullptr)});
  EXPECT_EQ(start.settlement->value, Value(false));
  EXPECT_EQ(settled("stopRecording", {}).settlement->value, Value(false));
  EXPECT_EQ(sync("isRecording"), Value(false));
  // The upload arguments are an id, a URL, a method, a headers object and the path of the body
  // file.
  Outcome& upload = settled("upload", {Value("u1"), Value("ftp://example.invalid/"), Value("POST"),
                                       Value(Value::Object{}), Value(data + "/Report Drafts/a")});
  ASSERT_EQ(upload.answer(), "resolved");
  EXPECT_EQ(*upload.settlement->value.asObject().find("status"), Value(0));
  EXPECT_EQ(*upload.settlement->value.asObject().find("error"), Value("bad url"));
  // A thumbnail of something that is no video is refused, and nothing is written.
  std::string draft = sync("draftDirectory").asString();
  put(draft + "/fake.mp4", "not a video");
  EXPECT_EQ(settled("recordingThumbnail", {Value(draft + "/fake.mp4"), Value(draft + "/fake.png")}).settlement->value,
            Value(false));
  EXPECT_FALSE(fs::exists(draft + "/fake.png"));
  // No pill, no snapshot; the placing probes act only in background instances.
  EXPECT_EQ(settled("devSnapshotPill", {Value(draft + "/pill.png")}).settlement->value, Value(nullptr));
  EXPECT_FALSE(fs::exists(draft + "/pill.png"));
  EXPECT_EQ(settled("devPlaceWindow", {Value("w"), Value(Value::Array{Value(0), Value(0), Value(10)})}).settlement->value,
            Value(false));
  EXPECT_EQ(settled("devWindowServerAlpha", {Value(1), Value(0.5)}).settlement->value, Value(false));
}

TEST_F(ReportModuleTest, EscapeStopsARecordingOnceAndCancelLeavesNoVideo) {
  // Both fakes are reset so windows from earlier tests take no part; the event sink keeps only
  // stopped report events.
  appkit::testing::reset();
  window_management::testing::reset();
  auto window = appkit::NSWindow::make({{100, 100}, {320, 200}}, appkit::NSWindowStyleMask::titled);
  window_management::testing::registerWindow("w1", window);
  window->makeKeyAndOrderFront(nullptr);
  std::vector<Value> stopped;
  runtime.setEventSink([&](const std::string&, const std::string& event, const Value& body) {
    if (event == "onReport" && *body.asObject().find("type") == Value("stopped")) stopped.push_back(body);
  });
  runtime.addListener("VeltoReport", "onReport");
  std::string draft = sync("draftDirectory").asString();
  auto start = [&](const std::string& name) {
    return settled("startRecording", {Value("w1"), Value(true), Value(draft + "/" + name), Value(nullptr),
                                      Value(nullptr), Value(nullptr)})
        .settlement->value;
  };
  ASSERT_EQ(start("a.mp4"), Value(true));
  EXPECT_EQ(sync("isRecording"), Value(true));
  // A second start while one recording runs is refused with false.
  EXPECT_EQ(start("b.mp4"), Value(false));
  // The pill sits over the window and is no part of its own recording.
  ASSERT_EQ(window->childWindows().size(), 1u);
  // 600 ms of simulated time let the recording tick and write frames before it is stopped.
  loop().advance(std::chrono::milliseconds(600));
  // Escape, in any window, stops the recording and reaches no view.
  int keysSeen = 0;
  // The local monitor counts the key-down events the application passes on, so keysSeen staying 0
  // shows that Escape is taken before monitors see it.
  auto monitor = appkit::NSApplication::shared().addLocalMonitorForEventsMatchingMask(
      1ull << static_cast<uint32_t>(appkit::NSEventType::keyDown), [&](const appkit::EventRef& e) {
        ++keysSeen;
        return e;
      });
  // 53 is the macOS virtual key code of Escape.
  appkit::testing::pressKey("\x1b", 0, 53);
  loop().runUntilIdle();
  appkit::NSApplication::shared().removeMonitor(monitor);
  EXPECT_EQ(sync("isRecording"), Value(false));
  EXPECT_TRUE(window->childWindows().empty());
  // The stopped event comes only after the file is finished on a worker, so the loop is pumped
  // until it arrives; the extra 300 ms make sure no second stopped event follows.
  ASSERT_TRUE(loop().runUntil([&] { return !stopped.empty(); }, std::chrono::seconds(10)));
  loop().advance(std::chrono::milliseconds(300));
  ASSERT_EQ(stopped.size(), 1u);
  const Value& result = *stopped[0].asObject().find("result");
  ASSERT_TRUE(result.isObject());
  EXPECT_EQ(*result.asObject().find("path"), Value(draft + "/a.mp4"));
  // Pages are never recorded from a window whose profile can't be told.
  EXPECT_EQ(*result.asObject().find("includePages"), Value(false));
  EXPECT_GT(fs::file_size(draft + "/a.mp4"), 0u);
  EXPECT_EQ(keysSeen, 0);

  // A cancelled recording sends nothing and leaves no file; stopping then finds nothing.
  ASSERT_EQ(start("c.mp4"), Value(true));
  loop().advance(std::chrono::milliseconds(300));
  settled("cancelRecording", {});
  EXPECT_EQ(settled("stopRecording", {}).settlement->value, Value(false));
  loop().advance(std::chrono::milliseconds(300));
  EXPECT_EQ(stopped.size(), 1u);
  EXPECT_FALSE(fs::exists(draft + "/c.mp4"));
  // Only a.mp4 is left in the draft directory: the cancelled recording left neither c.mp4 nor its
  // partial file.
  EXPECT_EQ(std::distance(fs::directory_iterator(draft), fs::directory_iterator()), 1);
  window->close();
  window_management::testing::reset();
}

TEST_F(ReportModuleTest, AReloadCancelsTheRecordingAndEveryPendingUpload) {
  appkit::testing::reset();
  window_management::testing::reset();
  webkit::testing::LoopbackServer server(webkit::testing::LoopbackServer::Transport::tls);
  // The /held route keeps its response from completing, which leaves the upload pending when the
  // reload comes.
  server.serveHeld("/held", {200, {}, "never all of it"}, 0);
  put(root + "/ca.pem", server.certificatePEM());
  services::ServicesHost host = services::ServicesHost::current();
  // The installed host marks this as a test instance and supplies the loopback server's
  // certificate as the reportUploadCA value, so the upload can reach the server over TLS.
  host.testInstance = [] { return true; };
  host.testValue = [ca = root + "/ca.pem"](const std::string& key) {
    return key == "reportUploadCA" ? std::optional<std::string>(ca) : std::nullopt;
  };
  services::ServicesHost::install(host);
  auto window = appkit::NSWindow::make({{100, 100}, {320, 200}}, appkit::NSWindowStyleMask::titled);
  window_management::testing::registerWindow("w1", window);
  std::string draft = sync("draftDirectory").asString();
  put(draft + "/body.bin", std::string(1 << 16, 'b'));
  ASSERT_EQ(settled("startRecording", {Value("w1"), Value(false), Value(draft + "/r.mp4"), Value(nullptr),
                                       Value(nullptr), Value(nullptr)})
                .settlement->value,
            Value(true));
  Outcome& upload = outcomes.emplace_back();
  runtime.callAsync("VeltoReport", "upload",
                    {Value("u"), Value(server.url("/held")), Value("PUT"), Value(Value::Object{}), Value(draft + "/body.bin")},
                    upload.promise());
  // The reload waits until the server has received the request, so it interrupts an upload that is
  // in flight.
  ASSERT_TRUE(loop().runUntil([&] { return !server.received().empty(); }, std::chrono::seconds(10)));
  loop().advance(std::chrono::milliseconds(300));
  // The reload ends the module instance: the pending upload resolves with the error "cancelled",
  // the pill window goes, and the unfinished recording leaves no r.mp4.
  runtime.reload();
  ASSERT_TRUE(loop().runUntil([&] { return upload.settled(); }, std::chrono::seconds(10)));
  EXPECT_EQ(*upload.settlement->value.asObject().find("error"), Value("cancelled"));
  loop().advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(window->childWindows().empty());
  EXPECT_FALSE(fs::exists(draft + "/r.mp4"));
  // The new instance starts idle.
  EXPECT_EQ(sync("isRecording"), Value(false));
  window->close();
  window_management::testing::reset();
}

// settle replaces missing and NaN values with 60 seconds, 15 fps and 1440 pixels, and clamps the
// rest: seconds to at most 60, fps to 1 through 30 and width to 320 through 2880; infinite seconds
// also end at 60.
TEST(ReportModuleOptions, SettleToTheirDefaultsAndRanges) {
  const double nan = std::nan("");
  struct Case {
    std::optional<double> maxSeconds, fps, width;
    double wantSeconds, wantFps, wantWidth;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 60, 15, 1440},
      {120, 0.5, 100, 60, 1, 320},
      {5, 45, 5000, 5, 30, 2880},
      {nan, nan, nan, 60, 15, 1440},
      {INFINITY, 12, 800, 60, 12, 800},
  };
  for (const Case& c : cases) {
    auto s = ReportModule::settle(c.maxSeconds, c.fps, c.width);
    EXPECT_EQ(s.maxSeconds, c.wantSeconds);
    EXPECT_EQ(s.fps, c.wantFps);
    EXPECT_EQ(s.maxPixelWidth, c.wantWidth);
  }
}

}  // namespace
