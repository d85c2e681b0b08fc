/*
 * Tests what the guards answer in place of open and save panels, alerts and menus, driving each
 * through the appkit classes and checking both the response and the lines in the activation log.
 * The fixture gives every test a background instance with a fresh data folder and installs the
 * guards first, so the answer file is read from folder_. Sheets and completion-handler panels
 * deliver nothing until runUntilIdle, so those tests check for no response before it.
 */
#include "host/diagnostics/background_answers.h"

#include <gmock/gmock.h>

#include <fstream>

#include "host/diagnostics/diagnostics_test_support.h"
#include "platform/appkit/window.h"

namespace velto_host::diagnostics {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using AnswersTest = DiagnosticsTest;

TEST_F(AnswersTest, AnOpenPanelIsAnsweredFromTheAnswerFileOnce) {
  // The empty line is skipped and the CRLF ending closes a line like a plain newline, leaving two
  // picks; the space becomes %20 in the first URL.
  std::ofstream(folder_ / "file-chooser.txt") << "/tmp/a file.txt\n\n/tmp/b.txt\r\n";
  auto panel = appkit::NSOpenPanel::openPanel();
  panel->allowsMultipleSelection = true;
  EXPECT_EQ(panel->runModal(), appkit::NSModalResponseOK);
  EXPECT_THAT(panel->URLs, ElementsAre("file:///tmp/a%20file.txt", "file:///tmp/b.txt"));
  // URL holds the first of the picks.
  EXPECT_EQ(panel->URL, "file:///tmp/a%20file.txt");
  // Reading the file removes it, which is what leaves the next panel to be cancelled.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "file-chooser.txt"));
  // types=* because no content types were set, and "chose 2" counts the picks.
  EXPECT_THAT(logLines(), ElementsAre("open panel (not shown): app-modal | multiple=1 files=1 directories=0 | "
                                      "types=* others=0 | chose 2"));
  // The file answered one panel; the next is cancelled.
  EXPECT_EQ(appkit::NSOpenPanel::openPanel()->runModal(), appkit::NSModalResponseCancel);
}

// The fresh folder has no answer file; the log gives the name's length (10 for "report.pdf")
// rather than the name, and others=1 comes from allowsOtherFileTypes.
TEST_F(AnswersTest, WithoutAnAnswerFileASavePanelIsCancelled) {
  auto panel = appkit::NSSavePanel::savePanel();
  panel->nameFieldStringValue = "report.pdf";
  panel->allowsOtherFileTypes = true;
  EXPECT_EQ(panel->runModal(), appkit::NSModalResponseCancel);
  EXPECT_TRUE(panel->URL.empty());
  EXPECT_THAT(logLines(),
              ElementsAre("save panel (not shown): app-modal | name of 10 characters | types=* others=1 | cancelled"));
}

TEST_F(AnswersTest, SheetsAndFreeStandingPanelsAnswerOnALaterTurn) {
  auto parent = appkit::NSWindow::make({{0, 0}, {100, 100}}, appkit::NSWindowStyleMask::titled);
  auto panel = appkit::NSSavePanel::savePanel();
  panel->allowedContentTypes = {"pdf", "png"};
  std::vector<long> responses;
  panel->beginSheetModalForWindow(parent, [&](long r) { responses.push_back(r); });
  // The answer file appears only after the sheet has begun and before the free-standing panel
  // begins.
  std::ofstream(folder_ / "file-chooser.txt") << "/tmp/out.pdf\n";
  panel->beginWithCompletionHandler([&](long r) { responses.push_back(r); });
  EXPECT_THAT(responses, IsEmpty());
  runUntilIdle();
  // The sheet is cancelled and the later panel chooses the file, although both responses arrive on
  // the same later turn: each answer follows from whether the file existed when its panel began.
  EXPECT_THAT(responses, ElementsAre(0, 1));
  EXPECT_FALSE(panel->isShowing());
  // The sheet's line names its parent by window number, marked hidden since the window was never
  // shown.
  std::string number = std::to_string(parent->windowNumber());
  EXPECT_THAT(logLines(),
              ElementsAre("save panel (not shown): sheet | parent NSWindow #" + number +
                              " (hidden) | name of 0 characters | types=pdf,png others=0 | cancelled",
                          "save panel (not shown): free-standing, level 8 | name of 0 characters | types=pdf,png "
                          "others=0 | chose 1"));
}

TEST_F(AnswersTest, AlertsAnswerWithTheirEscapeButton) {
  struct Case {
    std::vector<std::string> buttons;
    long response;
    std::string line;
  } cases[] = {
      {{"Save", "Cancel", "Don't Save"}, 1001,
       "alert (not shown): app-modal | \"Quit?\" | \"Tabs close\" | buttons Save, Cancel, Don't Save | chose Cancel"},
      {{}, 1000, "alert (not shown): app-modal | \"Quit?\" | \"Tabs close\" | buttons  | chose OK"},
      {{"Retry", "Give Up"}, 1000,
       "alert (not shown): app-modal | \"Quit?\" | \"Tabs close\" | buttons Retry, Give Up | chose Retry"},
  };
  for (const auto& c : cases) {
    // Removing the log before each case leaves logLines with only that alert's line.
    std::filesystem::remove(folder_ / "activation.log");
    appkit::NSAlert alert;
    alert.messageText = "Quit?";
    alert.informativeText = "Tabs close";
    for (const auto& b : c.buttons) alert.addButtonWithTitle(b);
    EXPECT_EQ(alert.runModal(), c.response);
    EXPECT_THAT(logLines(), ElementsAre(c.line));
  }
  auto alert = std::make_shared<appkit::NSAlert>();
  long response = 0;
  // A sheet alert with no parent window still answers, on the next turn, with 1000 since it has no
  // buttons.
  alert->beginSheetModalForWindow(nullptr, [&](long r) { response = r; });
  EXPECT_EQ(response, 0);
  runUntilIdle();
  EXPECT_EQ(response, 1000);
}

// A runtime class, registered once by the static initialiser, that records menuWillOpen and
// menuDidClose so the test can see a reported menu still opens and closes for its delegate.
struct MenuDelegate : runtime::Object {
  static runtime::Class& cls() {
    static runtime::Class& c = [] () -> runtime::Class& {
      auto& k = runtime::Class::named("TestReportedMenuDelegate", &runtime::Object::rootClass());
      k.method(appkit::sel::menuWillOpen, [](runtime::Object& o, const appkit::MenuRef&) {
        static_cast<MenuDelegate&>(o).calls.push_back("willOpen");
      });
      k.method(appkit::sel::menuDidClose, [](runtime::Object& o, const appkit::MenuRef&) {
        static_cast<MenuDelegate&>(o).calls.push_back("didClose");
      });
      return k;
    }();
    return c;
  }
  MenuDelegate() : Object(cls()) {}
  std::vector<std::string> calls;
};

TEST_F(AnswersTest, MenusAreReportedItemByItemAndNeverShown) {
  auto menu = appkit::NSMenu::make();
  menu->addItem("Back", "goBack:", "");
  menu->addItem(appkit::NSMenuItem::separatorItem());
  auto share = menu->addItem("Share", "", "");
  auto sub = appkit::NSMenu::make();
  sub->addItem("Mail", "", "")->state = appkit::NSControlStateValueOn;
  sub->addItem("Messages", "", "");
  share->setSubmenu(sub);
  auto delegate = std::make_shared<MenuDelegate>();
  menu->setDelegate(delegate);
  appkit::NSMenu::popUpContextMenu(menu, nullptr, nullptr);
  EXPECT_THAT(delegate->calls, ElementsAre("willOpen", "didClose"));
  // The pop-up answers false: nothing is chosen from a menu that is never shown.
  EXPECT_FALSE(menu->popUpMenuPositioningItem(nullptr, {0, 0}, nullptr));
  // The separator is left out, the submenu gets its own line with its path after "›", and the
  // checked item carries ✓.
  EXPECT_THAT(logLines(), ElementsAre("context menu (not shown): Back | Share", "menu items: context menu: Back | Share",
                                      "menu items: context menu › Share: Mail ✓ | Messages",
                                      "pop-up menu (not shown): Back | Share", "menu items: pop-up menu: Back | Share",
                                      "menu items: pop-up menu › Share: Mail ✓ | Messages"));
}

}  // namespace
}  // namespace velto_host::diagnostics
