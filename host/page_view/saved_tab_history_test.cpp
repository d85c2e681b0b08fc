/*
 * Tests naming and parsing directly, then restores end to end in a bridge fixture with a loaded
 * profile and one window. There, mounted page views get tabs, engine test helpers commit
 * navigations, and the profile's Velto Tab History folder is read and rewritten. Teardown resets
 * tab parking, the tab registry and the bound keys, so every test can reuse the key k.
 */
#include "host/page_view/saved_tab_history.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "host/bridge_test_support.h"
#include "host/page_view/tab_parking.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/profiles.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_testing.h"
#include "platform/foundation/notification_center.h"

namespace {

using velto_saved_history::Parse;

TEST(SavedTabHistoryTest, FilesAreNamedByTheKeysHexAndOnlyVersionOneWithAStateRestores) {
  // Each byte gives two digits: 'a' is 0x61 and 'b' is 0x62.
  EXPECT_EQ(velto_saved_history::FileNameOf("ab"), "6162");
  // Slash and dot turn into hex, so the name stays one plain path component.
  EXPECT_EQ(velto_saved_history::FileNameOf("\xff/."), "FF2F2E") << "no key names a path";
  EXPECT_EQ(velto_saved_history::FileNameOf(""), "");

  auto saved = Parse(R"({"version":1,"state":"S","url":"https://a.test/","virtualUrl":7,"generation":"3"})");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->state, "S");
  EXPECT_EQ(saved->url, "https://a.test/");
  EXPECT_EQ(saved->virtualUrl, "") << "a member of another type counts as missing";
  EXPECT_EQ(saved->generation, "3");
  // Rejected in turn: another version, an empty or missing state, a string version, an array
  // state, a top-level array, empty text, an unterminated object, and null.
  for (const char* text : {R"({"version":2,"state":"S"})", R"({"version":1,"state":""})", R"({"version":1})",
                           R"({"version":"1","state":"S"})", R"({"version":1,"state":["S"]})", R"([1])", "",
                           "{\"version\":1,\"state\":\"S\"", "null"})
    EXPECT_FALSE(Parse(text)) << text;
}

class SavedHistoryRestoreTest : public velto_host::testing::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    appkit::testing::reset();
    profile_ = load("");
    ASSERT_TRUE(profile_);
    window_ = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 800, 600), 15);
  }
  void TearDown() override {
    VeltoTabParking::resetForTesting();
    VeltoTabRegistry::resetForTesting();
    velto_saved_history::ResetForTesting();
    BridgeTest::TearDown();
  }
  // Adding the view to the window's content view mounts it and gives it a tab at once; callers
  // idle when they need more.
  std::shared_ptr<VeltoWebView> mounted(const std::string& key, const std::string& url) {
    auto view = VeltoWebView::make(appkit::NSRect::make(0, 0, 800, 600));
    view->setInitialURL(url);
    view->setTransferKey(key);
    window_->contentView()->addSubview(view);
    return view;
  }
  // A view for the key whose page went through two documents, closed for good.
  engine::TabRef browsedAndClosed(const std::string& key) {
    auto view = mounted(key, "https://a.test/");
    engine::TabRef tab = view->tab();
    // Two committed documents leave a back entry, which the restore checks carry over.
    engine::testing::commitNavigation(tab, "https://a.test/");
    tab->loadURL("https://b.test/");
    engine::testing::commitNavigation(tab, "https://b.test/");
    idle();
    // Closing and idling lets the engine write the tagged tab's history file.
    view->closePage();
    idle();
    return tab;
  }
  std::filesystem::path historyFile(const std::string& key) const {
    return std::filesystem::path(profile_->path()) / "Velto Tab History" / velto_saved_history::FileNameOf(key);
  }
  engine::ProfileRef profile_;
  appkit::WindowRef window_;
};

TEST_F(SavedHistoryRestoreTest, AKeyLetGoWithItsHistoryRestoresItAndABoundOneStartsOver) {
  engine::TabRef closed = browsedAndClosed("k");
  ASSERT_TRUE(std::filesystem::exists(historyFile("k"))) << "the engine saved the tagged tab's history";
  EXPECT_TRUE(velto_saved_history::IsBound("k"));

  // Right after the close the key is still bound, so even the right url restores nothing.
  EXPECT_FALSE(velto_saved_history::Restore(profile_, "k", "https://b.test/")) << "a key bound in this run starts over";

  velto_saved_history::Forget("k");
  // After Forget the file restores, though the fragment differs from the saved url.
  engine::TabRef restored = velto_saved_history::Restore(profile_, "k", "https://b.test/#part");
  ASSERT_TRUE(restored) << "the same page, but for its fragment";
  EXPECT_EQ(restored->navigationEntries(), closed->navigationEntries());
  EXPECT_TRUE(restored->canGoBack());

  velto_saved_history::Forget("k");
  EXPECT_FALSE(velto_saved_history::Restore(profile_, "k", "https://c.test/")) << "another page";
  // An empty key or url is refused before any file is read.
  EXPECT_FALSE(velto_saved_history::Restore(profile_, "", "https://b.test/"));
  EXPECT_FALSE(velto_saved_history::Restore(profile_, "k", ""));
}

TEST_F(SavedHistoryRestoreTest, HistoryFilesAreReadWithinTheirLimitAndNeverThroughALink) {
  browsedAndClosed("k");
  velto_saved_history::Forget("k");
  const std::filesystem::path file = historyFile("k");
  std::string text;
  {
    // The file the engine wrote, kept whole so variants of it can be written.
    std::ifstream in(file);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_TRUE(Parse(text));
  auto write = [&](const std::string& contents) {
    // Removing first replaces whatever is at the path, a link included, instead of writing through
    // it.
    std::filesystem::remove(file);
    std::ofstream(file) << contents;
  };

  // Padded to the limit exactly it still reads; one byte more and it is ignored.
  std::string padded = text + std::string(velto_saved_history::kFileLimit - text.size(), ' ');
  write(padded);
  // Trailing spaces keep the JSON valid, so only the length decides.
  EXPECT_TRUE(velto_saved_history::Restore(profile_, "k", "https://b.test/"));
  write(padded + " ");
  EXPECT_FALSE(velto_saved_history::Restore(profile_, "k", "https://b.test/"));

  // A link swapped in for the file, or for its folder, is never followed.
  const std::filesystem::path elsewhere = std::filesystem::path(profile_->path()) / "elsewhere";
  std::filesystem::remove(file);
  std::ofstream(elsewhere) << text;
  // The file's path becomes a link to a valid copy elsewhere in the profile.
  std::filesystem::create_symlink(elsewhere, file);
  EXPECT_FALSE(velto_saved_history::Restore(profile_, "k", "https://b.test/"));
  std::filesystem::remove(file);
  const std::filesystem::path folder = file.parent_path();
  // The real folder is moved aside, and a folder link to a folder holding a valid copy takes its
  // name.
  std::filesystem::rename(folder, folder.string() + ".real");
  std::filesystem::create_directory(std::filesystem::path(profile_->path()) / "other");
  std::ofstream(std::filesystem::path(profile_->path()) / "other" / file.filename()) << text;
  std::filesystem::create_directory_symlink(std::filesystem::path(profile_->path()) / "other", folder);
  EXPECT_FALSE(velto_saved_history::Restore(profile_, "k", "https://b.test/"));

  // A truncated file and another generation restore nothing either.
  std::filesystem::remove(folder);
  std::filesystem::rename(folder.string() + ".real", folder);
  // Half the text is no longer valid JSON.
  write(text.substr(0, text.size() / 2));
  EXPECT_FALSE(velto_saved_history::Restore(profile_, "k", "https://b.test/"));
  write(text);
  // The engine's generation changes, so the saved one no longer matches.
  engine::testing::setHistoryGeneration(profile_->path(), std::string("other"));
  EXPECT_FALSE(velto_saved_history::Restore(profile_, "k", "https://b.test/"));
}

TEST_F(SavedHistoryRestoreTest, AReloadThatOutlastsTheHoldLeavesTheClosedTabsRestorable) {
  auto view = mounted("k", "https://a.test/");
  engine::TabRef tab = view->tab();
  engine::testing::commitNavigation(tab, "https://a.test/");
  tab->loadURL("https://b.test/");
  engine::testing::commitNavigation(tab, "https://b.test/");
  idle();
  // The bridge's will-reload notification comes just before the page is let go and its view
  // removed.
  foundation::NotificationCenter::defaultCenter().post({"RCTBridgeWillReloadNotification", nullptr, {}});
  view->closePage();
  view->removeFromSuperview();
  view.reset();
  // The run loop goes a second past kReloadHold, so the hold has run out.
  foundation::RunLoop::main().advance(VeltoTabParking::kReloadHold + std::chrono::seconds(1));
  idle();
  ASSERT_TRUE(tab->closed()) << "nobody took it in time";

  // The reloaded UI comes late: its view for the key gets the page back with its history.
  auto late = mounted("k", "https://b.test/");
  ASSERT_TRUE(late->tab());
  // A new tab, not the held one, with the closed tab's entries, so it was restored from its file.
  EXPECT_NE(late->tab(), tab);
  EXPECT_EQ(late->tab()->navigationEntries(), tab->navigationEntries());
}

TEST_F(SavedHistoryRestoreTest, RestoreAndCloneAdoptIdsFromTheUIAnswerAFreshPageWhenTheyNameNothing) {
  engine::TabRef closed = browsedAndClosed("k");
  struct Case {
    const char* adoptId;
    bool restores;
  };
  // Only restore:k names a restorable key; a path, a trailing newline, an unknown or empty key and
  // a missing clone source name nothing.
  for (const Case& c : {Case{"restore:k", true}, Case{"restore:nope", false}, Case{"restore:", false},
                        Case{"restore:../../k", false}, Case{"restore:k\n", false}, Case{"clone:missing", false},
                        Case{"clone:", false}}) {
    SCOPED_TRACE(c.adoptId);
    auto view = VeltoWebView::make(appkit::NSRect::make(0, 0, 800, 600));
    view->setInitialURL("https://b.test/");
    // The transfer key differs from k, so any history must come through the adopt id.
    view->setTransferKey(std::string("new"));
    view->setAdoptId(std::string(c.adoptId));
    window_->contentView()->addSubview(view);
    idle();
    ASSERT_TRUE(view->tab());
    // After mounting, the adopt id is gone or empty.
    EXPECT_FALSE(view->adoptId() && !view->adoptId()->empty()) << "an adopt id is used once";
    if (c.restores) {
      EXPECT_EQ(view->tab()->navigationEntries(), closed->navigationEntries());
      EXPECT_EQ(view->tab()->pendingURL(), "") << "the restored page isn't loaded again";
    } else {
      EXPECT_FALSE(view->tab()->canGoBack());
      EXPECT_EQ(view->tab()->pendingURL(), "https://b.test/");
    }
    // Closed and removed before the next case mounts another view with the same transfer key.
    view->closePage();
    view->removeFromSuperview();
  }

  // A clone takes the history of the live view with the key, in a tab of its own.
  auto source = mounted("s", "https://a.test/");
  engine::testing::commitNavigation(source->tab(), "https://a.test/");
  idle();
  auto copy = VeltoWebView::make(appkit::NSRect::make(0, 0, 800, 600));
  copy->setTransferKey(std::string("copy"));
  // clone:s names the live source by its transfer key.
  copy->setAdoptId(std::string("clone:s"));
  window_->contentView()->addSubview(copy);
  ASSERT_TRUE(copy->tab());
  EXPECT_NE(copy->tab(), source->tab());
  EXPECT_EQ(copy->tab()->navigationEntries(), source->tab()->navigationEntries());
}

}  // namespace
