#include "import/chromium/chromium_extensions.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "import/test_support.h"

namespace velto_import {
namespace {

std::string id(char c) { return std::string(32, c); }

TEST(ChromiumExtensions, ListsWhatTheStoreCouldInstallAgain) {
  testing::Scratch dir;
  dir.write("Extensions/" + id('a') + "/1.0/manifest.json",
            R"({"name":"__MSG_appName__","default_locale":"en","manifest_version":3})");
  dir.write("Extensions/" + id('a') + "/1.0/_locales/en/messages.json", R"({"APPNAME":{"message":"Localised"}})");
  dir.write("Preferences", R"({"extensions":{"pinned_extensions":["x"],"settings":{
    ")" + id('a') + R"(":{"location":1,"path":")" + id('a') + R"(/1.0","state":1},
    ")" + id('b') + R"(":{"location":1,"from_webstore":true,"manifest":{"name":" beta ","manifest_version":2}},
    ")" + id('c') + R"(":{"location":5,"manifest":{"name":"component"}},
    ")" + id('d') + R"(":{"location":1,"from_webstore":true,"manifest":{"name":"Theme","theme":{}}},
    ")" + id('e') + R"(":{"location":4,"path":"/nowhere","manifest":{"name":"Unpacked"},"disable_reasons":[1]},
    ")" + id('f') + R"(":{"location":1,"from_webstore":true,"path":"../../etc","disable_reasons":8388609},
    "cjpalhdlnbpafiamejdnhcphjbkeiagm":{"location":1},
    "not-an-id":{"location":1}}}})");
  // The secure file's settings win key by key; its pinned list replaces the other.
  dir.write("Secure Preferences", R"({"extensions":{"pinned_extensions":[")" + id('b') + R"(",")" + id('a') +
                                      R"("],"settings":{")" + id('a') + R"(":{"from_webstore":true}}}})");
  auto list = ChromiumExtensions::list(dir.path());
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "beta");
  EXPECT_EQ(list[0].skip, "manifestV2");
  EXPECT_EQ(list[0].pinnedIndex, 0);
  EXPECT_EQ(list[1].id, id('f'));  // no name: the id stands in
  EXPECT_EQ(list[1].skip, "manifestV2");
  EXPECT_FALSE(list[1].enabled);
  EXPECT_EQ(list[2].name, "Localised");
  EXPECT_EQ(list[2].webStoreUrl, std::string(ChromiumExtensions::kStoreDetailPrefix) + id('a'));
  EXPECT_FALSE(list[2].skip);
  EXPECT_TRUE(list[2].enabled);
  EXPECT_EQ(list[2].pinnedIndex, 1);
  EXPECT_EQ(list[3].name, "Unpacked");
  EXPECT_EQ(list[3].skip, "unpacked");
  EXPECT_FALSE(list[3].enabled);
}

TEST(ChromiumExtensions, DisableReasonsAndALocaleThatLeavesTheFolder) {
  auto reasons = [](const std::string& json) {
    return ChromiumExtensions::disableReasons(velto::parseJSON(json, velto::JSONTop::ObjectOrArray).value());
  };
  EXPECT_EQ(reasons(R"({"disable_reasons":[1,"x",4]})"), (std::set<int64_t>{1, 4}));
  EXPECT_EQ(reasons(R"({"disable_reasons":5})"), (std::set<int64_t>{1, 4}));
  EXPECT_EQ(reasons(R"({"disable_reasons":0,"state":0})"), (std::set<int64_t>{1}));
  EXPECT_EQ(reasons(R"({"disable_reasons":[],"state":0})"), std::set<int64_t>{});

  testing::Scratch dir;
  dir.write("outside/messages.json", R"({"n":{"message":"escaped"}})");
  auto manifest = velto::parseJSON(R"({"name":"__MSG_n__","default_locale":"../../outside"})", velto::JSONTop::ObjectOrArray);
  EXPECT_FALSE(ChromiumExtensions::name(&manifest.value(), dir.path("ext/1")));
}

}  // namespace
}  // namespace velto_import
