// Links opened at launch start their pages in link tabs of the saved link profile once the launch
// tab started: only web links with a host, and only when the session names a link profile.
#include <gtest/gtest.h>

#include <fstream>

#include "host/bridge_test_support.h"
#include "host/data_folders.h"
#include "host/host_globals.h"
#include "host/page_view/tab_parking.h"
#include "host/velto_host.h"
#include "platform/foundation/process_info.h"

namespace {

class LinkTabsAtLaunch : public velto_host::testing::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    auto& process = foundation::ProcessInfo::processInfo();
    saved_ = process.environmentValue("XDG_DATA_HOME");
    process.setEnvironmentValue("XDG_DATA_HOME", folder_ + "/share");
    std::filesystem::create_directories(velto_host::AppDataDirectory());
    VeltoTabParking::resetForTesting();
  }
  void TearDown() override {
    auto& process = foundation::ProcessInfo::processInfo();
    if (saved_)
      process.setEnvironmentValue("XDG_DATA_HOME", *saved_);
    else
      process.unsetEnvironmentValue("XDG_DATA_HOME");
    VeltoTabParking::resetForTesting();
    BridgeTest::TearDown();
  }
  std::optional<std::string> saved_;
};

TEST_F(LinkTabsAtLaunch, WebLinksStartInTheSavedLinkProfile) {
  ASSERT_EQ(velto_host::AppDataDirectory().rfind(folder_, 0), 0u) << "a scratch data folder";
  auto work = load("work");
  std::ofstream(velto_host::AppDataDirectory() + "/session.json") << R"({"linkProfile":"work"})";
  VeltoHost::setHoldIncomingLinks(false, std::nullopt);  // the UI has said links need no holding
  ASSERT_FALSE(velto_host::HoldsIncomingLinks());
  velto_host::LinksArrived({"https://a.example/one", "mailto:x@example.com", "HTTP://b.example", "http:///nohost",
                            "https://c.example/two"});
  velto_host::LinksArrived({"https://later.example/"});  // only the first batch
  EXPECT_TRUE(VeltoTabParking::linkTabs().empty()) << "waits for the launch tab";
  VeltoLaunchSequence::shared().reach(VeltoLaunchSequence::LaunchTabStarted);
  idle();
  auto tabs = VeltoTabParking::linkTabs();
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[0]->profile(), work);
  std::vector<std::string> urls;
  for (const auto& tab : tabs) urls.push_back(tab->url());
  EXPECT_EQ(urls[0], "https://a.example/one");
  EXPECT_EQ(urls[2], "https://c.example/two");
}

}  // namespace
