// The link activation order: the window under the pointer, the hold of the browser's windows
// behind another app's after an activation that may carry a link, and the activations it leaves
// to the window manager.
#include "shell/windows/link_activation_hold.h"

#include <gmock/gmock.h>

#include "platform/appkit/workspace.h"
#include "shell/menus/menu_state.h"
#include "shell/windows/link_activation_order.h"
#include "shell/windows/window_management_test_support.h"

namespace window_management::testing {
namespace {

using LinkActivationHold::Listed;
using ::testing::ElementsAre;

// Each case gives the list, the stack the pointer hits top down, and the list a refresh returns.
// shade belongs to the window server, and drag sits at layer 600, above the overlay level 500.
TEST(LinkActivationHoldTest, TheWindowUnderThePointerPassesTheWindowServerAndOverlaysAndReadsTheListOnceMore) {
  const Listed shade{1, 90, 0, true}, drag{2, 91, 600, false}, page{3, 92, 0, false}, late{4, 93, 0, false};
  struct Case {
    const char* what;
    std::vector<Listed> list;
    std::vector<long> stack;  // what the pointer hits, top down
    std::vector<Listed> refreshed;
    std::optional<Listed> hit;
  } cases[] = {
      {"the top window", {page}, {3}, {}, page},
      {"past the window server's and an overlay", {shade, drag, page}, {1, 2, 3}, {}, page},
      {"nothing under the pointer", {page}, {}, {}, std::nullopt},
      {"missing, found once the list is read again", {page}, {4}, {page, late}, late},
      {"missing from the new list too", {page}, {4}, {page}, std::nullopt},
      {"a number that repeats", {shade}, {1, 1}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    int refreshes = 0;
    auto [hit, list] = LinkActivationHold::resolve(
        c.list,
        [&] {
          ++refreshes;
          return c.refreshed;
        },
        [&](long below) -> long {
          // Below 0 gives the top of the stack; below a number gives the next one down; the bottom
          // or an unknown number gives 0. Example: stack {1, 2, 3} yields 1, 2, 3, then 0.
          if (below == 0) return c.stack.empty() ? 0 : c.stack[0];
          auto at = std::find(c.stack.begin(), c.stack.end(), below);
          return at == c.stack.end() || at + 1 == c.stack.end() ? 0 : *(at + 1);
        });
    EXPECT_EQ(hit, c.hit) << c.what;
    // resolve may read the list again at most once per case.
    EXPECT_LE(refreshes, 1) << c.what;
  }
  // The entry with number 0 is dropped, and the one owned by Window Server is flagged.
  EXPECT_EQ(LinkActivationHold::listed({{.number = 7, .ownerPID = 1, .ownerName = "Window Server"}, {.number = 0}}),
            (std::vector<Listed>{{7, 1, 0, true}}));
}

class LinkActivationTest : public WindowManagementTest {
 protected:
  void SetUp() override {
    WindowManagementTest::SetUp();
    runtime_.addListener("VeltoShell", "onAppEvent");
    // The flag gates every hold, so it is set for each test and cleared in TearDown.
    MenuState::current().linksOpenInRiredoVelto = true;
    for (const char* id : {"w1", "w2"}) {
      windows().open(id, shell::OpenWindowOptions{}, true);
      contentAppears(id);
    }
    // Another app's window over the browser's, and the user in that app.
    appkit::testing::addForeignWindow({.ownerPID = 4242, .ownerName = "Notes", .bounds = appkit::NSRect::make(0, 0, 1440, 900)});
    appkit::testing::switchToApp(notes_);
    // The pointer lies over the other app's full-screen window, so the hit belongs to that app and
    // the activation isn't left to the window manager.
    appkit::NSEvent::setMouseLocationForTesting({5, 5});
    settle();
    // Events from setup are consumed so kept() sees only the test's own.
    appEvents();
  }
  void TearDown() override {
    MenuState::current() = {};
    WindowManagementTest::TearDown();
  }
  // Lines of "riredoVeltoLinkKeptBehind" as their "when".
  Lines kept() {
    Lines out;
    for (const std::string& line : appEvents())
      if (line.find("riredoVeltoLinkKeptBehind") != std::string::npos) {
        velto::Value e = velto::parseJSON(line).value();
        out.push_back(e["when"].asString());
      }
    return out;
  }
  std::shared_ptr<appkit::NSRunningApplication> notes_ =
      std::make_shared<appkit::NSRunningApplication>("org.example.notes", "Notes", 4242);
};

TEST_F(LinkActivationTest, AnActivationThatMayCarryALinkHoldsTheWindowsBehindThenRaisesThem) {
  // Activates the browser again with bit 0x400 in the event, which lets a hold start.
  appkit::testing::switchBack(0x400);
  settle();
  LinkActivationOrder& order = windows().linkActivation();
  ASSERT_EQ(order.placements().size(), 2u) << "both windows stood behind the other app's";
  EXPECT_TRUE(order.holding());
  auto front = [] {
    return appkit::CGWindowListCopyWindowInfo(appkit::kCGWindowListOptionOnScreenOnly, 0).front().ownerPID;
  };
  EXPECT_EQ(front(), 4242) << "the other app's window stays in front";
  EXPECT_EQ(windows().window("w1")->alphaValue(), 1) << "seen again once the activation is through";
  // Half a second in, the hold still keeps the other app in front and nothing is reported.
  wait(0.5);
  EXPECT_EQ(front(), 4242);
  EXPECT_TRUE(kept().empty());
  // 0.85 s in all passes the 0.8 s timeout, which raises the windows and reports 'released'.
  wait(0.35);
  EXPECT_FALSE(order.holding());
  EXPECT_THAT(kept(), ElementsAre("released"));
}

TEST_F(LinkActivationTest, AClickDuringTheHoldRaisesAtOnceAndALinkKeepsTheWindowsBehind) {
  appkit::testing::switchBack(0x400);
  settle();
  // A click is a mouse-down the hold monitor catches, ending the hold with a raise.
  appkit::testing::click(windows().window("w2"), {20, 20});
  settle();
  EXPECT_FALSE(windows().linkActivation().holding());
  EXPECT_THAT(kept(), ElementsAre("released"));

  appkit::testing::switchToApp(notes_);
  appkit::testing::switchBack(0x400);
  settle();
  ASSERT_TRUE(windows().linkActivation().holding());
  // A link during the hold ends it without raising and reports 'activation' instead.
  windows().linkActivation().linkArrived({"https://a.test/"});
  EXPECT_FALSE(windows().linkActivation().holding());
  EXPECT_THAT(kept(), ElementsAre("activation"));
}

TEST_F(LinkActivationTest, NoHoldWhenTheDockActivatedTheAppOrTheFlagIsClear) {
  auto dock = std::make_shared<appkit::NSRunningApplication>("com.apple.dock", "Dock", 77);
  appkit::NSWorkspace::shared().launchApplicationForTesting(dock);
  // At the bottom left of the screen (the window server counts from the top), under the pointer.
  appkit::testing::addForeignWindow({.ownerPID = 77, .ownerName = "Dock", .layer = 20, .bounds = appkit::NSRect::make(0, 840, 60, 60)});
  appkit::testing::switchToApp(notes_);
  settle();
  appEvents();
  appkit::testing::switchBack(0x400);
  settle();
  EXPECT_FALSE(windows().linkActivation().holding());
  EXPECT_THAT(kept(), ElementsAre("windowManager"));

  appkit::testing::switchToApp(notes_);
  // Moving the pointer off the Dock and reactivating with 0 makes activationMayCarryLink false, so
  // the Dock check isn't reached.
  appkit::NSEvent::setMouseLocationForTesting({700, 500});
  appkit::testing::switchBack(0);
  settle();
  EXPECT_FALSE(windows().linkActivation().holding());
  EXPECT_TRUE(kept().empty()) << "without the activation's flag nothing is decided";
}

}  // namespace
}  // namespace window_management::testing
