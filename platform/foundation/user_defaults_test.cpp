/*
 * Runs UserDefaults against real files in a fresh temporary folder, with virtual time to control
 * when coalesced writes fall due.
 */
#include "platform/foundation/user_defaults.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/foundation/process_info.h"

namespace foundation {
namespace {

using namespace std::chrono_literals;

class UserDefaultsTest : public testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    // mkdtemp replaces the X's in place, so pattern then holds the folder's path.
    char pattern[] = "/tmp/velto-defaults-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // Flushed before the folder goes, so no dirty store is left for a later flush or the exit hook
    // to write there.
    UserDefaults::flushAll();
    VirtualTimeTest::TearDown();
    std::filesystem::remove_all(folder_);
  }
  // Null when the file is missing, and the string "unparsable" when it isn't JSON.
  velto::Value onDisk(const std::string& path) {
    std::ifstream in(path);
    if (!in) return velto::Value();
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = velto::parseJSON(text.str());
    return parsed.ok() ? *parsed : velto::Value("unparsable");
  }
  void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
  }
  std::string folder_;
};

TEST_F(UserDefaultsTest, TypedReadsOverValuesAndRegisteredDefaults) {
  UserDefaults defaults(folder_ + "/Preferences/com.velto.browser");
  // The path has no ".json", so one is added.
  EXPECT_EQ(defaults.filePath(), folder_ + "/Preferences/com.velto.browser.json");
  defaults.registerDefaults({{"interfaceScale", 1.0}, {"quitWarningSuppressed", false}});
  defaults.setDouble(1.25, "interfaceScale");
  defaults.setObject("YES", "VCPictureInPictureKeepOnTop");
  defaults.setInteger(42, "VeltoLinkPolicyStamp");
  defaults.setObject(velto::Value::object({{"x", 1}}), "VeltoLastWindowFrame");
  defaults.setObject(velto::Value::array({"a"}), "VeltoMovedDownloads");

  struct Read { const char* key; std::optional<std::string> string; bool boolean; int64_t integer; double number; };
  // Each row gives string, bool, integer and double reads. "YES" is true for boolForKey but isn't
  // a number, so the integer and double reads give 0. The registered false gives no string.
  for (const Read& r : {Read{"interfaceScale", "1.25", true, 1, 1.25},
                        Read{"quitWarningSuppressed", std::nullopt, false, 0, 0},
                        Read{"VCPictureInPictureKeepOnTop", "YES", true, 0, 0},
                        Read{"VeltoLinkPolicyStamp", "42", true, 42, 42},
                        Read{"missing", std::nullopt, false, 0, 0}}) {
    EXPECT_EQ(defaults.stringForKey(r.key), r.string) << r.key;
    EXPECT_EQ(defaults.boolForKey(r.key), r.boolean) << r.key;
    EXPECT_EQ(defaults.integerForKey(r.key), r.integer) << r.key;
    EXPECT_DOUBLE_EQ(defaults.doubleForKey(r.key), r.number) << r.key;
  }
  EXPECT_EQ(defaults.dictionaryForKey("VeltoLastWindowFrame")->find("x")->asInt(), 1);
  EXPECT_EQ(defaults.arrayForKey("VeltoMovedDownloads")->size(), 1u);
  // An array is not a dictionary.
  EXPECT_FALSE(defaults.dictionaryForKey("VeltoMovedDownloads"));
  defaults.removeObjectForKey("interfaceScale");
  EXPECT_DOUBLE_EQ(defaults.doubleForKey("interfaceScale"), 1.0);  // the registered default again
  EXPECT_TRUE(defaults.synchronize());
  velto::Value file = onDisk(defaults.filePath());
  EXPECT_FALSE(file.find("interfaceScale")) << "removed key still written";
  EXPECT_FALSE(file.find("quitWarningSuppressed")) << "registered defaults are never written";
  EXPECT_EQ(file["VeltoLinkPolicyStamp"].asInt(), 42);
}

TEST_F(UserDefaultsTest, WritesAreCoalescedAndNeverEarly) {
  UserDefaults defaults(folder_ + "/suite");
  defaults.setBool(true, "VCUpdatePrewarm");
  // The first change starts the one-second timer. The second, at half a second, only joins the
  // pending write.
  loop().advance(UserDefaults::kWriteDelay / 2);
  defaults.setObject("nightly", "VCUpdateChannel");
  loop().advance(UserDefaults::kWriteDelay / 2 - 1ns);
  // Lets any write task that came due run to its end before the file is checked.
  UserDefaults::writeQueue().sync([] {});
  EXPECT_FALSE(std::filesystem::exists(defaults.filePath())) << "written before the delay";
  // Reaches exactly kWriteDelay after the first change, so both keys land in one write.
  loop().advance(1ns);
  UserDefaults::writeQueue().sync([] {});
  velto::Value file = onDisk(defaults.filePath());
  EXPECT_EQ(file["VCUpdatePrewarm"], velto::Value(true));
  EXPECT_EQ(file["VCUpdateChannel"], velto::Value("nightly"));
}

TEST_F(UserDefaultsTest, FlushAllWritesEveryPendingSuite) {
  UserDefaults one(folder_ + "/one");
  UserDefaults two(folder_ + "/two");
  one.setObject("a", "k");
  two.setObject("b", "k");
  UserDefaults::flushAll();
  EXPECT_EQ(onDisk(one.filePath())["k"], velto::Value("a"));
  EXPECT_EQ(onDisk(two.filePath())["k"], velto::Value("b"));
}

TEST_F(UserDefaultsTest, SameFileSharesValuesAndMergesAnotherProcessesWrites) {
  std::string path = folder_ + "/shared";
  writeFile(path + ".json", R"({"VCAppIcon":"Classic","kept":1})");
  UserDefaults first(path);
  // Both paths resolve to "shared.json", so both objects use one Store.
  UserDefaults second(path + ".json");
  EXPECT_EQ(first.stringForKey("VCAppIcon"), "Classic");
  first.setObject("Night", "VCAppIcon");
  EXPECT_EQ(second.stringForKey("VCAppIcon"), "Night") << "two objects on one file see one another";

  // The child's file differs in size from ours, so the parent's stamp no longer matches.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another process: reads the file as it is on disk and adds a key of its own.
    std::ofstream(path + ".json") << R"({"VCAppIcon":"Classic","kept":1,"fromChild":true})";
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Virtual time hasn't passed the delay, so "Night" is still dirty and is laid over the child's
  // contents.
  EXPECT_TRUE(second.synchronize());
  EXPECT_EQ(first.stringForKey("VCAppIcon"), "Night") << "our unwritten change wins";
  EXPECT_TRUE(first.boolForKey("fromChild")) << "the other process's key is kept";
  velto::Value file = onDisk(path + ".json");
  EXPECT_EQ(file["VCAppIcon"], velto::Value("Night"));
  EXPECT_EQ(file["fromChild"], velto::Value(true));
  EXPECT_EQ(file["kept"], velto::Value(1));
}

TEST_F(UserDefaultsTest, UnreadableFileReadsAsEmpty) {
  writeFile(folder_ + "/broken.json", "{not json");
  UserDefaults defaults(folder_ + "/broken");
  EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
  // The broken file is replaced by a valid one holding only our value.
  defaults.setObject(1, "k");
  EXPECT_TRUE(defaults.synchronize());
  EXPECT_EQ(onDisk(defaults.filePath())["k"], velto::Value(1));
}

TEST_F(UserDefaultsTest, StandardDefaultsFollowTheIsolatedSuite) {
  std::string suite = folder_ + "/Preferences/com.velto.browser";
  UserDefaults::setStandardSuitePath(suite);
  EXPECT_EQ(UserDefaults::standard().filePath(), suite + ".json");
  UserDefaults::standardUserDefaults().setObject(2.0, "interfaceScale");
  // A named object on the same path shares the Store, so it sees the value before any write.
  EXPECT_EQ(UserDefaults(suite).doubleForKey("interfaceScale"), 2.0);
  UserDefaults::flushAll();
  EXPECT_EQ(onDisk(suite + ".json")["interfaceScale"], velto::Value(2.0));
}

TEST(UserDefaultsFolder, FollowsTheConfigurationHome) {
  ProcessInfo& info = ProcessInfo::processInfo();
  std::optional<std::string> saved = info.environmentValue("XDG_CONFIG_HOME");
  info.setEnvironmentValue("XDG_CONFIG_HOME", "/tmp/velto-config");
  EXPECT_EQ(UserDefaults::defaultsFolder(), "/tmp/velto-config/velto-defaults");
  info.unsetEnvironmentValue("XDG_CONFIG_HOME");
  EXPECT_EQ(UserDefaults::defaultsFolder(), info.homeDirectory() + "/.config/velto-defaults");
  EXPECT_EQ(UserDefaults("named").filePath(), info.homeDirectory() + "/.config/velto-defaults/named.json");
  // The saved value is restored; if none was saved, the variable stays unset.
  if (saved) info.setEnvironmentValue("XDG_CONFIG_HOME", *saved);
}

}  // namespace
}  // namespace foundation
