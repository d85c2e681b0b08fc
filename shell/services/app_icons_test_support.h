// A scratch app bundle for the icon and app module tests: "com.example.velto-test" with a blue
// "AppIcon" and a red "AppIcon-midnight" resource, the standard defaults in the scratch folder,
// distributed notifications in a private runtime folder, and the icon state forgotten around
// each test.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/appkit/application.h"
#include "platform/appkit/image.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/process_info.h"
#include "platform/foundation/user_defaults.h"
#include "shell/services/app_icons.h"
#include "shell/services/services_test_support.h"

namespace services::testing {

class AppBundleTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    // The distributed centre is made once per process, so its folder outlives the tests.
    static const std::string runtime = [] {
      std::string folder = "/tmp/velto-icons-runtime-" + std::to_string(::getpid());
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
      return folder;
    }();
    foundation::ProcessInfo::processInfo().setEnvironmentValue("XDG_RUNTIME_DIR", runtime);
    bundle = root + "/Velto.app";
    std::filesystem::create_directories(bundle + "/Contents/Resources");
    writeInfo(infoPlist);
    put(bundle + "/Contents/Resources/AppIcon.png", solidPNG({0, 0, 1, 1}));
    put(bundle + "/Contents/Resources/AppIcon-midnight.png", solidPNG({1, 0, 0, 1}));
    foundation::UserDefaults::setStandardSuitePath(root + "/defaults");
    appkit::testing::resetImages();
    AppIcons::testing::reset();
  }
  void TearDown() override {
    AppIcons::testing::reset();
    appkit::testing::resetImages();
    loop().runUntilIdle();
    foundation::Bundle::setMainBundlePathForTesting("");
    ServicesTest::TearDown();
  }

  void writeInfo(const std::string& entries) {
    put(bundle + "/Contents/Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n");
    foundation::Bundle::setMainBundlePathForTesting(bundle);
  }
  static std::string solidPNG(appkit::CGColor colour) {
    appkit::CGBitmapContext context(8, 8);
    context.fill(colour);
    return *context.makeImage()->pngData();
  }
  foundation::UserDefaults& defaults() { return foundation::UserDefaults::standard(); }

  static constexpr const char* infoPlist =
      "<key>CFBundleIdentifier</key><string>com.example.velto-test</string>";
  std::string bundle;
};

}  // namespace services::testing
