// VeltoMedia's screen sharing calls through the module: the sources, their thumbnails and the
// Screen Recording permission, as a page's picker asks for them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pages/module_call_test_support.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/screen_capture.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window_server.h"
#include "platform/appkit/workspace.h"

namespace {

using velto::Value;

class MediaModuleTest : public pages::testing::ModuleCallTest {
 protected:
  void SetUp() override {
    ModuleCallTest::SetUp();
    appkit::testing::removeForeignWindows();
    appkit::testing::resetScreenCapture();
  }
  void TearDown() override {
    appkit::testing::removeForeignWindows();
    appkit::testing::resetScreenCapture();
    ModuleCallTest::TearDown();
  }
  long window(const std::string& owner) {
    appkit::WindowInfo info;
    info.name = owner + " window";
    info.ownerName = owner;
    info.ownerPID = 777;
    info.bounds = appkit::NSRect::make(0, 0, 400, 300);
    return appkit::testing::addForeignWindow(info);
  }
};

TEST_F(MediaModuleTest, ThePickerListsSourcesAndGetsTheirPicturesOnceAllowed) {
  EXPECT_EQ(call("media", "screenRecordingAllowed", "{}"), "ok false");
  appkit::NSWorkspace::shared().setDefaultApplication("x-apple.systempreferences", "/System/Settings.app");
  EXPECT_EQ(call("media", "requestScreenRecording", "{}"), "ok false");
  appkit::testing::setScreenCaptureAccess(false, true);
  EXPECT_EQ(call("media", "requestScreenRecording", "{}"), "ok true");
  EXPECT_EQ(call("media", "screenRecordingAllowed", "{}"), "ok true");

  long notes = window("Notes");
  std::string id = "window:" + std::to_string(notes) + ":0";
  Value sources = okValue("media", "displayMediaSources", "{}");
  ASSERT_TRUE(sources.isArray());
  ASSERT_FALSE(sources.asArray().empty());
  EXPECT_EQ(sources.asArray()[0]["kind"], Value("screen"));
  bool listed = false;
  for (const auto& s : sources.asArray())
    if (s["id"] == Value(id)) listed = s["app"] == Value("Notes") && s["pid"] == Value(777);
  EXPECT_TRUE(listed);

  appkit::testing::setCaptureAnswer([](const std::string&, uint32_t, uint32_t w, uint32_t h) {
    appkit::CapturedImage image{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 255)};
    for (size_t i = 0; i < image.rgba.size(); i += 16) image.rgba[i] = 0;  // not one flat colour
    return std::optional<appkit::CapturedImage>(image);
  });
  Value pictures = okValue("media", "displayMediaThumbnails", "{\"ids\":[\"" + id + "\"],\"width\":120}");
  ASSERT_TRUE(pictures[id].isString());
  EXPECT_FALSE(pictures.find("@blank")) << "no flat pictures, no count";

  struct Case {
    const char* args;
    const char* said;
  } cases[] = {
      {R"({"ids":["screen:1:0"],"width":0.5})", "ok {}"},
      {R"({"ids":[],"width":120})", "ok {}"},
      {R"({"width":120})", "ERR_BAD_ARGS media.displayMediaThumbnails: ids is missing"},
      {R"({"ids":["screen:1:0"]})", "ERR_BAD_ARGS media.displayMediaThumbnails: width is missing"},
      {R"({"ids":"screen:1:0","width":120})", "ERR_BAD_ARGS media.displayMediaThumbnails: ids isn't a list of strings"},
  };
  for (const Case& c : cases) EXPECT_EQ(call("media", "displayMediaThumbnails", c.args), c.said) << c.args;
}

}  // namespace
