/*
 * Tests the display media sources, the Screen Recording permission and thumbnail capture against
 * the appkit testing doubles. Those doubles provide fake screens, foreign windows added to the
 * window list, scripted capture access and scripted capture answers. Cases for background mode and
 * for the test value run in death-test child processes, so each child reads a fresh launch
 * configuration from its own environment. The fixture clears foreign windows and capture state
 * before and after each test, and resets the screens afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/encoding.h"
#include "base/log.h"
#include "host/bridge_test_support.h"
#include "host/display_media_thumbnails.h"
#include "host/launch_config.h"
#include "host/velto_host.h"
#include "platform/foundation/process_info.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/screen_capture.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window_server.h"
#include "platform/appkit/workspace.h"

namespace {

using velto::Value;

class DisplayMediaTest : public velto_host::testing::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    appkit::testing::removeForeignWindows();
    appkit::testing::resetScreenCapture();
  }
  void TearDown() override {
    appkit::testing::removeForeignWindows();
    appkit::testing::resetScreenCapture();
    appkit::NSScreen::resetScreens();
    BridgeTest::TearDown();
  }
  // Adds a window owned by pid 4242 at (10,10) with the given size and layer. Returns its window
  // number, from which the window:<n>:0 id is built.
  long foreign(const std::string& name, const std::string& owner, double w, double h, long layer = 0) {
    appkit::WindowInfo info;
    info.name = name;
    info.ownerName = owner;
    info.ownerPID = 4242;
    info.layer = layer;
    info.bounds = appkit::NSRect::make(10, 10, w, h);
    return appkit::testing::addForeignWindow(info);
  }
  // Waits on the main loop for a thumbnails answer (captures answer on other threads).
  Value::Object thumbnails(const std::vector<std::string>& ids, double width) {
    std::optional<Value::Object> answer;
    VeltoHost::displayMediaThumbnails(ids, width, [&](Value::Object r) { answer = std::move(r); });
    // Runs the main loop until the callback answers or 10 seconds pass. With no answer the test
    // fails and an empty object is returned.
    foundation::RunLoop::main().runUntil([&] { return answer.has_value(); }, std::chrono::seconds(10));
    EXPECT_TRUE(answer);
    return answer.value_or(Value::Object{});
  }
};

// Linear search by id; returns null when the id is absent.
const Value* find(const Value::Array& sources, const std::string& id) {
  for (const auto& s : sources)
    if (s["id"] == Value(id)) return &s;
  return nullptr;
}

TEST_F(DisplayMediaTest, SourcesListScreensThenLargeEnoughWindows) {
  // Three screens. The first and third have empty localized names and become "Screen 1" and
  // "Screen 3"; the second keeps "Studio".
  appkit::NSScreen::setScreens({{appkit::NSRect::make(0, 0, 1440, 900), appkit::NSRect::make(0, 0, 1440, 875), 2, ""},
                                {appkit::NSRect::make(1440, 0, 1920, 1080), appkit::NSRect::make(1440, 0, 1920, 1080), 1,
                                 "Studio"},
                                {appkit::NSRect::make(-800, 0, 800, 600), appkit::NSRect::make(-800, 0, 800, 600), 1, ""}});
  // Narrower than 50, so excluded.
  long small = foreign("Narrow", "Tool", 40, 600);
  // Exactly 50 by 50, so kept, and its empty title falls back to the owner name.
  long fits = foreign("", "Notes", 50, 50);
  // A nonzero layer excludes it despite its size.
  long desk = foreign("Desktop", "Finder", 500, 500, -2147483603);
  auto sources = VeltoHost::displayMediaSources();
  auto screens = appkit::NSScreen::screens();
  // Other windows may be listed too, so only a lower bound holds. The screens are the first three
  // entries.
  ASSERT_GE(sources.size(), 3u);
  const char* names[] = {"Screen 1", "Studio", "Screen 3"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sources[i]["id"], Value("screen:" + std::to_string(screens[i]->displayID()) + ":0"));
    EXPECT_EQ(sources[i]["kind"], Value("screen"));
    EXPECT_EQ(sources[i]["name"], Value(names[i]));
  }
  EXPECT_EQ(sources[1]["width"], Value(1920.0));
  EXPECT_FALSE(find(sources, "window:" + std::to_string(small) + ":0"));
  EXPECT_FALSE(find(sources, "window:" + std::to_string(desk) + ":0"));
  const Value* notes = find(sources, "window:" + std::to_string(fits) + ":0");
  ASSERT_TRUE(notes);
  EXPECT_EQ(*notes, Value::object({{"id", "window:" + std::to_string(fits) + ":0"},
                                   {"kind", "window"},
                                   {"name", "Notes"},
                                   {"app", "Notes"},
                                   {"pid", 4242},
                                   {"width", 50.0},
                                   {"height", 50.0}}));
}

TEST_F(DisplayMediaTest, ScreenRecordingPermission) {
  appkit::NSWorkspace::shared().setDefaultApplication("x-apple.systempreferences", "/System/Settings.app");
  EXPECT_FALSE(VeltoHost::screenRecordingAllowed());
  // Refused: the settings pane opens for the user to grant it there.
  EXPECT_FALSE(VeltoHost::requestScreenRecording());
  // The request asked the system once, and then opened settings.
  EXPECT_EQ(appkit::screenCaptureRequests(), 1);
  auto opened = appkit::NSWorkspace::shared().openedURLs();
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back(), "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
  // From here the next system request succeeds, and the preflight then reports access. The request
  // count shows that the later request did not ask again.
  appkit::testing::setScreenCaptureAccess(false, true);
  EXPECT_TRUE(VeltoHost::requestScreenRecording());
  EXPECT_TRUE(VeltoHost::screenRecordingAllowed());
  EXPECT_TRUE(VeltoHost::requestScreenRecording());
  EXPECT_EQ(appkit::screenCaptureRequests(), 2) << "allowed: not asked again";
  // Not in the background, so any source may be captured.
  EXPECT_TRUE(VeltoHost::mayCaptureDesktopSource("screen:1:0"));
}

// A background test instance: its own process, so that the launch configuration reads it.
TEST(DisplayMediaBackground, RefusesWhatWouldAskTheSystem) {
  // The threadsafe style runs the child in a fresh process, whose launch configuration is first
  // read after the environment below has been set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process reads the configuration anew
  // Exit codes 2 and 3 mark setup failures, apart from 1 for a wrong result. Although system
  // access is granted, the "denied" test value makes access false, and background mode keeps the
  // request from asking the system or opening settings. Only screens are listed, a window capture
  // is refused while a tab capture is allowed, and thumbnails answer at once with an empty object.
  EXPECT_EXIT(
      {
        char pattern[] = "/tmp/velto-media-XXXXXX";
        if (!mkdtemp(pattern)) std::_Exit(2);
        auto& process = foundation::ProcessInfo::processInfo();
        process.setEnvironmentValue("VELTO_DATA_DIR", pattern);
        process.setEnvironmentValue("VELTO_BACKGROUND", "1");
        process.setEnvironmentValue("VELTO_TEST", "screenRecording=denied");
        appkit::NSWorkspace::shared().setDefaultApplication("x-apple.systempreferences", "/System/Settings.app");
        if (!VeltoLaunchConfig::shared().background()) std::_Exit(3);
        appkit::testing::setScreenCaptureAccess(true, true);
        velto::log::Capture capture;
        bool ok = !VeltoHost::screenRecordingAllowed() && !VeltoHost::requestScreenRecording() &&
                  appkit::screenCaptureRequests() == 0 && appkit::NSWorkspace::shared().openedURLs().empty() &&
                  !VeltoHost::mayCaptureDesktopSource("window:7:0") && VeltoHost::mayCaptureDesktopSource("tab:7") &&
                  VeltoHost::displayMediaSources().size() == appkit::NSScreen::screens().size();
        std::string lines;
        for (const auto& l : capture.lines()) lines += l + "\n";
        ok = ok && lines.find("background mode: Screen Recording request not shown") != std::string::npos &&
             lines.find("background mode: window capture refused, it would ask macOS for Screen Recording") !=
                 std::string::npos;
        bool empty = false;
        VeltoHost::displayMediaThumbnails({"screen:1:0"}, 160, [&](Value::Object r) { empty = r.empty(); });
        std::_Exit(ok && empty ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DisplayMediaTestValue, AllowedOnlyWhenItSaysSo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only the exact value "allowed" grants access. System access is set opposite to the expected
  // answer, so the test value is what decides.
  for (const char* value : {"allowed", "no"}) {
    EXPECT_EXIT(
        {
          char pattern[] = "/tmp/velto-media-XXXXXX";
          if (!mkdtemp(pattern)) std::_Exit(2);
          auto& process = foundation::ProcessInfo::processInfo();
          process.setEnvironmentValue("VELTO_DATA_DIR", pattern);
          process.setEnvironmentValue("VELTO_TEST", std::string("screenRecording=") + value);
          appkit::testing::setScreenCaptureAccess(std::string(value) != "allowed");
          std::_Exit(VeltoHost::screenRecordingAllowed() == (std::string(value) == "allowed") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << value;
  }
}

// Builds a w by h RGBA image filled with one opaque colour.
appkit::CapturedImage uniform(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  appkit::CapturedImage image{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (size_t i = 0; i < image.rgba.size(); i += 4) image.rgba[i] = r, image.rgba[i + 1] = g, image.rgba[i + 2] = b, image.rgba[i + 3] = 255;
  return image;
}

TEST_F(DisplayMediaTest, ThumbnailsCountBlankAndBlackPictures) {
  appkit::testing::setScreenCaptureAccess(true);
  // Four 400 by 300 windows; each capture answer is chosen by window number.
  long black1 = foreign("A", "App", 400, 300), black2 = foreign("B", "App", 400, 300);
  long white = foreign("C", "App", 400, 300), detailed = foreign("D", "App", 400, 300);
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> asked;
  std::mutex lock;
  appkit::testing::setCaptureAnswer([&](const std::string& kind, uint32_t id, uint32_t w, uint32_t h)
                                        -> std::optional<appkit::CapturedImage> {
    {
      std::lock_guard<std::mutex> hold(lock);
      asked.emplace_back(kind, w, h);
    }
    if (id == black1) return uniform(w, h, 3, 3, 3);
    if (id == black2) return uniform(w, h, 0, 0, 0);
    if (id == white) return uniform(w, h, 255, 255, 255);
    if (id == detailed) {
      auto image = uniform(w, h, 0, 0, 0);
      for (uint32_t y = 0; y < h / 2; ++y)
        for (uint32_t x = 0; x < w; ++x) image.rgba[(size_t(y) * w + x) * 4] = 200;
      return image;
    }
    // Any other window captures nothing.
    return std::nullopt;
  });
  auto id = [](long n) { return "window:" + std::to_string(n) + ":0"; };
  // The four windows, plus ids that are zero, beyond 32 bits, of another kind, or unknown; none of
  // these extra ids gets a picture.
  auto result = thumbnails({id(black1), id(black2), id(white), id(detailed), "window:0:0", "window:4294967296:0",
                            "tab:3", "window:99999:0"},
                           160);
  // Four pictures plus the @blank and @black counters.
  EXPECT_EQ(result.size(), 6u);
  // The three uniform pictures (black1, black2, white) are expected as blank, and the two dark
  // ones as black; the half-red picture is neither.
  EXPECT_EQ(*result.find("@blank"), Value("3"));
  EXPECT_EQ(*result.find("@black"), Value("2"));
  for (long n : {black1, black2, white, detailed}) {
    const Value* picture = result.find(id(n));
    ASSERT_TRUE(picture && picture->isString()) << n;
    auto jpeg = velto::encoding::base64Decode(picture->asString());
    ASSERT_TRUE(jpeg);
    // Each picture is base64 of a JPEG, which begins with the bytes FF D8.
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
  }
  for (const auto& [kind, w, h] : asked) {
    EXPECT_EQ(w, 160u);
    // 400 by 300 scaled to 160 wide keeps the ratio: 300 * 160 / 400 = 120.
    EXPECT_EQ(h, 120u) << "400 x 300 at 160 wide";
  }
  // A width below 1 gives nothing, as do an empty id list and denied access.
  EXPECT_TRUE(thumbnails({id(black1)}, 0.5).empty());
  EXPECT_TRUE(thumbnails({}, 160).empty());
  appkit::testing::setScreenCaptureAccess(false);
  EXPECT_TRUE(thumbnails({id(black1)}, 160).empty()) << "no content without access";
}

TEST(DisplayMediaThumbnailSteps, FiltersAndSizes) {
  // Display 7 is 1440 by 900. Window 9 has zero width, and window 4294967295 is the largest 32-bit
  // number.
  appkit::ShareableContent content{{{7, 1440, 900}}, {{9, 0, 300}, {4294967295u, 10, 10}}};
  struct Case {
    const char* id;
    bool found;
  } cases[] = {{"screen:7:0", true},  {"screen:7", true},          {"window:9:0", true},
               {"window:4294967295:0", true}, {"window:0:0", false}, {"window:4294967296:0", false},
               {"window:-1:0", false}, {"screen:9:0", false},       {"tab:9:0", false},
               {"window", false},     {"window::0", false}};
  // Ids are accepted without the ":0" suffix. Negative, empty, beyond-32-bit and zero numbers, a
  // screen id that names only a window, and other kinds are all rejected.
  for (const auto& c : cases)
    EXPECT_EQ(velto_thumbnails::FilterForSource(c.id, content).has_value(), c.found) << c.id;

  std::atomic<bool> done{false};
  appkit::testing::setScreenCaptureAccess(true);
  uint32_t askedHeight = 0;
  appkit::testing::setCaptureAnswer([&](const std::string&, uint32_t, uint32_t, uint32_t h) {
    askedHeight = h;
    return std::optional<appkit::CapturedImage>();
  });
  foundation::Clock::useVirtualTime();
  dispatch::adoptMainThread();
  velto_thumbnails::CaptureThumbnails({"window:9:0"}, 160, content, [&](Value::Object r) {
    EXPECT_TRUE(r.empty()) << "a failed capture leaves the source out";
    done = true;
  });
  foundation::RunLoop::main().runUntil([&] { return done.load(); }, std::chrono::seconds(10));
  EXPECT_TRUE(done);
  // With a zero content width, the requested height comes out equal to the thumbnail width, 160.
  EXPECT_EQ(askedHeight, 160u) << "a content rectangle of zero width";
  appkit::testing::resetScreenCapture();
  foundation::Clock::useRealTime();

  // A single pixel of value 7 is black, while a 32 by 32 image of value 8 is only flat; an empty
  // image has no status.
  EXPECT_EQ(velto_thumbnails::StatusOf(uniform(1, 1, 7, 7, 7)), "black");
  EXPECT_EQ(velto_thumbnails::StatusOf(uniform(32, 32, 8, 8, 8)), "flat");
  EXPECT_FALSE(velto_thumbnails::StatusOf(appkit::CapturedImage{}));
}

}  // namespace
