/*
 * Tests Bundle against a real bundle folder made in a fresh temporary directory. One test reads
 * every kind of value from a written Info.plist, one points main() at a path and then back at the
 * running executable, and one feeds broken property lists to the parser. TearDown clears the
 * main-bundle override, so each test starts from the executable's bundle.
 */
#include "platform/foundation/bundle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace foundation {
namespace {

// Covers each element the parser reads, plus a comment, a doctype, an empty string element and a
// nested array, so one parse checks them all.
constexpr const char* kInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <!-- the app's identity -->
  <key>CFBundleIdentifier</key><string>com.velto.browser</string>
  <key>CFBundleShortVersionString</key><string>2.4.0-nightly.7</string>
  <key>CFBundleExecutable</key><string>Velto</string>
  <key>VeltoFeedbackURL</key><string>https://example.org/?a=1&amp;b=&#x263A;&#60;</string>
  <key>Count</key><integer> -12 </integer>
  <key>Ratio</key><real>0.5</real>
  <key>Enabled</key><true/>
  <key>Disabled</key><false/>
  <key>Empty</key><string/>
  <key>VeltoOfficialPlugins</key>
  <array>
    <dict><key>name</key><string>clock</string></dict>
    <array/>
  </array>
</dict>
</plist>
)";

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards pattern holds the unique
    // directory's path.
    char pattern[] = "/tmp/velto-bundle-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = std::string(pattern) + "/Velto.app";
    std::filesystem::create_directories(root_ + "/Contents/Resources");
    std::ofstream(root_ + "/Contents/Info.plist") << kInfo;
  }
  void TearDown() override {
    Bundle::setMainBundlePathForTesting("");
    // Removes the whole temporary directory, not just the bundle folder inside it.
    std::filesystem::remove_all(std::filesystem::path(root_).parent_path());
  }
  std::string root_;
};

TEST_F(BundleTest, ReadsTheInformationPropertyList) {
  Bundle bundle(root_);
  EXPECT_EQ(bundle.bundleIdentifier(), "com.velto.browser");
  EXPECT_EQ(bundle.shortVersionString(), "2.4.0-nightly.7");
  EXPECT_EQ(bundle.resourcePath(), root_ + "/Contents/Resources");
  EXPECT_EQ(bundle.executablePath(), root_ + "/Contents/MacOS/Velto");
  // Named, hexadecimal and decimal character references are all decoded.
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("VeltoFeedbackURL").asString(), "https://example.org/?a=1&b=\u263A<");
  // Spaces around integer text are ignored, so " -12 " reads as -12.
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("Count"), velto::Value(-12));
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("Ratio"), velto::Value(0.5));
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("Enabled"), velto::Value(true));
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("Disabled"), velto::Value(false));
  // A self-closing string element reads as an empty string, not as null.
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("Empty"), velto::Value(""));
  const velto::Value& pins = bundle.objectForInfoDictionaryKey("VeltoOfficialPlugins");
  ASSERT_TRUE(pins.isArray());
  ASSERT_EQ(pins.asArray().size(), 2u);
  EXPECT_EQ(pins.asArray()[0]["name"].asString(), "clock");
  EXPECT_TRUE(pins.asArray()[1].isArray());
  EXPECT_TRUE(bundle.objectForInfoDictionaryKey("Missing").isNull());
}

TEST_F(BundleTest, MainBundleCanBePointedAndFallsBackToTheExecutable) {
  Bundle::setMainBundlePathForTesting(root_);
  EXPECT_EQ(Bundle::main().bundleIdentifier(), "com.velto.browser");
  // Clearing the override makes main() answer the bundle found from the running executable.
  Bundle::setMainBundlePathForTesting("");
  // The test program sits in the build tree, outside any bundle.
  Bundle& running = Bundle::main();
  EXPECT_EQ(running.bundleIdentifier(), "");
  char exe[4096];
  // readlink doesn't end the buffer with a NUL, so the string is built from the returned length n.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string path(exe, static_cast<size_t>(n));
  EXPECT_EQ(running.executablePath(), path);
  // Outside a bundle, the resource path is the executable's own folder: everything before its last
  // slash.
  EXPECT_EQ(running.resourcePath(), path.substr(0, path.rfind('/')));
}

TEST_F(BundleTest, MalformedListsReadAsNull) {
  // Each text breaks one rule: empty input, an unclosed element, a key without a value, a value
  // without a key, a bad integer, an unknown entity, a zero character reference, an unknown
  // element, and text after the list.
  for (const char* text : {"", "<plist>", "<plist><dict><key>a</key></dict></plist>",
                           "<plist><dict><string>a</string></dict></plist>", "<plist><integer>1x</integer></plist>",
                           "<plist><string>a &bogus; b</string></plist>", "<plist><string>&#0;</string></plist>",
                           "<plist><unknown/></plist>", "<plist><true/></plist>trailing"}) {
    EXPECT_TRUE(Bundle::parsePropertyList(text).isNull()) << text;
  }
  std::string deep;
  // Two hundred unclosed nested arrays must also give null rather than a partial value.
  for (int i = 0; i < 200; ++i) deep += "<array>";
  EXPECT_TRUE(Bundle::parsePropertyList(deep).isNull());
  // A well-formed list with a bare true root shows that null isn't the answer for everything.
  EXPECT_EQ(Bundle::parsePropertyList("<plist><true/></plist>"), velto::Value(true));
}

}  // namespace
}  // namespace foundation
