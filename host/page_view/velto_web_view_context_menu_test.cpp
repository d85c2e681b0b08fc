// Context menus, element pick and the shared-images folder of the engine page view.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/uuid.h"
#include "host/page_view/shared_images.h"
#include "host/page_view/velto_web_view.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/engine/page_view.h"
#include "platform/engine/tab_delegate.h"

namespace {

namespace fs = std::filesystem;
using velto::Value;

// Records the payload of every "command" event in arrival order and ignores other events.
struct Commands : VeltoWebViewDelegate {
  std::vector<Value> commands;
  void webViewEvent(VeltoWebView&, const std::string& event, const Value& payload) override {
    if (event == "command") commands.push_back(payload);
  }
};

// Each test gets a shared-images root beside dir_, with its parent wiped and recreated but the
// root itself not created, so a test can prove nothing was written. Each test also gets an 800×600
// window holding the view, a recording delegate and an attached tab.
class PageMenuTest : public engine::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    root_ = dir_.string() + "-shared/Velto Shared Images";
    fs::remove_all(fs::path(root_).parent_path());
    fs::create_directories(fs::path(root_).parent_path());
    // The override must be set before any share, because the view saves images through
    // velto_shared_images.
    velto_shared_images::testing::UseRoot(root_);
    window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 800, 600), 15);
    window->makeKeyAndOrderFront(nullptr);
    view = VeltoWebView::make(appkit::NSRect::make(0, 0, 800, 600));
    window->contentView()->addSubview(view);
    commands = std::make_shared<Commands>();
    view->setDelegate(commands);
    tab = window_->openTab("https://a.test/page", profile_, true);
    view->attachTab(tab);
    idle();
  }
  void TearDown() override {
    // The override is cleared before the folder is removed, and the view is released before
    // DriveTest tears down the tab it is attached to.
    velto_shared_images::testing::UseRoot(std::nullopt);
    fs::remove_all(fs::path(root_).parent_path());
    view.reset();
    DriveTest::TearDown();
  }
  std::string root_;
  appkit::WindowRef window;
  std::shared_ptr<VeltoWebView> view;
  std::shared_ptr<Commands> commands;
  engine::TabRef tab;
};

// Returns the title of the single selection item.
std::string titleFor(VeltoWebView& view, const std::string& selection) {
  return view.contextMenuItemsForSelection(selection).asArray()[0]["title"].asString();
}

// Sixty "x" with no space are cut at 50. A space at 20 leaves too little before it, so the cut
// stays at 50 with the space inside. A space at 30 becomes the cut point. Whitespace-only text
// collapses to empty.
TEST_F(PageMenuTest, TheSelectionItemCollapsesAndShortensTheText) {
  const std::string sixty(60, 'x');
  std::string at20 = std::string(20, 'a') + " " + std::string(39, 'b');
  std::string at30 = std::string(30, 'a') + " " + std::string(29, 'b');
  struct Case {
    std::string selection;
    std::string shown;
  };
  const Case cases[] = {
      {sixty, std::string(50, 'x') + "\u2026"},
      {at20, at20.substr(0, 50) + "\u2026"},
      {at30, std::string(30, 'a') + "\u2026"},
      {" \n\t ", ""},
      {"  two\n\nwords\t", "two words"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(titleFor(*view, c.selection), "Search Google for \u201C" + c.shown + "\u201D") << c.selection;
  // The name is process-wide, so setting "" afterwards both tests the reset and leaves "Google"
  // for later tests.
  VeltoWebView::setSearchEngineName("Quack");
  EXPECT_EQ(titleFor(*view, "hi"), "Search Quack for \u201Chi\u201D");
  VeltoWebView::setSearchEngineName("");
  EXPECT_EQ(VeltoWebView::searchEngineNameInUse(), "Google");
  auto item = view->contextMenuItemsForSelection("hi").asArray()[0];
  EXPECT_EQ(item["id"].asString(), "search");
  EXPECT_EQ(item["replaces"].asString(), "search");
}

TEST_F(PageMenuTest, EachKindOfChosenItemBecomesItsCommand) {
  // Of these four, only "reader" qualifies. The others are the reserved id, an empty id and a
  // missing title.
  view->setPageMenuItems({{{"id", "reader"}, {"title", "Open in Reader"}},
                          {{"id", "search"}, {"title", "Not offered"}},
                          {{"id", ""}, {"title", "No id"}},
                          {{"id", "notitle"}}});
  // Asked through the engine's delegate call, as the engine does.
  Value page = tab->delegate()->send(engine::tabsel::contextMenuItemsForPage, tab, Value(Value::Object{}));
  EXPECT_EQ(velto::JSONText(page), R"([{"id":"reader","title":"Open in Reader"}])");

  // Three of these four calls emit. "unknown" matches no page item, the text passed with "reader"
  // is discarded, and a null modifiers value becomes {}.
  tab->delegate()->send(engine::tabsel::contextMenuCommand, tab, std::string("search"), std::string("cats"),
                        Value(Value::Object{{"shift", true}}));
  view->contextMenuCommand("reader", "ignored", Value());
  view->contextMenuCommand("unknown", "", Value());
  view->contextMenuCommand("search", "", Value());
  ASSERT_EQ(commands->commands.size(), 3u);
  EXPECT_EQ(velto::JSONText(commands->commands[0]), R"({"command":"search","text":"cats","modifiers":{"shift":true}})");
  EXPECT_EQ(velto::JSONText(commands->commands[1]), R"({"command":"reader","text":""})");
  EXPECT_EQ(velto::JSONText(commands->commands[2]), R"({"command":"search","text":"","modifiers":{}})");
}

TEST_F(PageMenuTest, ASharedImageLivesInAPrivateFolderOfItsOwn) {
  // Without an image nothing touches the disk.
  view->shareFromContextMenu(Value::Object{{"kind", "link"}, {"url", "https://a.test/x"}, {"text", "hello"}, {"title", 3}});
  ASSERT_EQ(commands->commands.size(), 1u);
  EXPECT_EQ(velto::JSONText(commands->commands[0]),
            R"({"command":"share","text":"hello","share":{"kind":"link","url":"https://a.test/x","text":"hello"}})");
  EXPECT_FALSE(fs::exists(root_));

  struct Case {
    std::string url, type, name;
  };
  // The expected names show what FileNameFor derives. An empty path gives "Image". The extension
  // follows the lowercased MIME type, with jpeg written as jpg. ":" becomes "-", the query is
  // dropped, and a non-image type falls back to jpg.
  const Case cases[] = {{"https://a.test/", "image/png", "Image.png"},
                        {"https://a.test", "image/GIF", "Image.gif"},
                        {"https://a.test/pics/a:b.photo.jpeg?x=1", "image/jpeg", "a-b.photo.jpg"},
                        {"https://a.test/p/cat.webp", "image/webp", "cat.webp"},
                        {"https://a.test/p/raw", "text/plain", "raw.jpg"}};
  for (const Case& c : cases) {
    commands->commands.clear();
    view->shareFromContextMenu(
        Value::Object{{"kind", "image"}, {"url", c.url}, {"image", std::string("\x89PNG\0data", 9)}, {"mimeType", c.type},
                      {"point", Value::array({Value(10.0), Value(590.0)})}});
    ASSERT_EQ(commands->commands.size(), 1u);
    const Value& share = commands->commands[0]["share"];
    ASSERT_TRUE(share["fileUrl"].isString()) << c.url;
    auto path = velto_shared_images::PathOfFileURL(share["fileUrl"].asString());
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(*path).filename().string(), c.name);
    std::ifstream in(*path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\x89PNG\0data", 9));
    // Root, own folder and share folder are all 0700 directories.
    for (fs::path p = fs::path(*path).parent_path(); p.string().size() >= root_.size(); p = p.parent_path()) {
      struct stat st {};
      ASSERT_EQ(::lstat(p.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    // The point (10, 590) in the 600-high window maps to (10, 10) in root coordinates, and the 2×2
    // anchor starts one unit before it.
    EXPECT_EQ(velto::JSONText(commands->commands[0]["anchor"]), "[9.0,9.0,2.0,2.0]");  // top-left root coordinates
  }
  // The lock is private and held.
  auto own = velto_shared_images::OwnFolder();
  ASSERT_TRUE(own);
  struct stat ls {};
  ASSERT_EQ(::lstat((*own + "/.lock").c_str(), &ls), 0);
  EXPECT_EQ(ls.st_mode & 0777, 0600u);
  int probe = ::open((*own + "/.lock").c_str(), O_RDONLY);
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
  ::close(probe);
}

// Every share gets its own folder. The eleventh share leaves ten folders by removing the oldest,
// and the second-oldest stays. The .lock file is not a directory, so it is not counted.
TEST_F(PageMenuTest, TenEarlierSharesLeaveNinePlusTheNewOne) {
  auto share = [&] {
    view->shareFromContextMenu(Value::Object{{"url", "https://a.test/i.png"}, {"image", "x"}, {"mimeType", "image/png"}});
    return velto_shared_images::PathOfFileURL(commands->commands.back()["share"]["fileUrl"].asString());
  };
  std::vector<std::string> first;
  for (int i = 0; i < 10; ++i) {
    first.push_back(fs::path(*share()).parent_path().string());
    ::usleep(2000);  // creation times must differ for the oldest to be known
  }
  share();
  auto own = *velto_shared_images::OwnFolder();
  size_t folders = 0;
  for (const auto& e : fs::directory_iterator(own)) folders += e.is_directory();
  EXPECT_EQ(folders, 10u);
  EXPECT_FALSE(fs::exists(first[0]));
  EXPECT_TRUE(fs::exists(first[1]));
}

// A subfolder or a symlink in a share folder blocks its removal, and the link's target outside the
// root survives. Non-file URLs and files in another process's folder are ignored. Once only files
// remain, the folder goes. A share folder replaced by a directory symlink makes RemoveShareFolder
// return false without emptying the target.
TEST_F(PageMenuTest, RemovalNeverFollowsLinksNorTakesFoldersWithMoreThanFiles) {
  view->shareFromContextMenu(Value::Object{{"url", "https://a.test/i.png"}, {"image", "x"}, {"mimeType", "image/png"}});
  std::string url = commands->commands.back()["share"]["fileUrl"].asString();
  std::string folder = fs::path(*velto_shared_images::PathOfFileURL(url)).parent_path().string();

  // A subfolder or a link inside keeps the folder.
  fs::create_directory(folder + "/sub");
  velto_shared_images::RemoveSharedImage(url);
  EXPECT_TRUE(fs::exists(folder));
  fs::remove(folder + "/sub");
  std::string outside = fs::path(root_).parent_path().string() + "/victim";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, folder + "/link");
  velto_shared_images::RemoveSharedImage(url);
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(outside));
  fs::remove(folder + "/link");

  // Not a file URL, or a file in another process's folder: nothing.
  velto_shared_images::RemoveSharedImage("https://a.test/x");
  std::string foreign = root_ + "/1-" + velto::uuid::forName() + "/" + velto::uuid::forName();
  fs::create_directories(foreign);
  std::ofstream(foreign + "/f.png") << "x";
  velto_shared_images::RemoveSharedImage(velto_shared_images::FileURL(foreign + "/f.png"));
  EXPECT_TRUE(fs::exists(foreign + "/f.png"));

  velto_shared_images::RemoveSharedImage(url);
  EXPECT_FALSE(fs::exists(folder));

  // A share folder swapped for a link to a folder elsewhere is not emptied.
  std::string elsewhere = fs::path(root_).parent_path().string() + "/elsewhere";
  fs::create_directory(elsewhere);
  std::ofstream(elsewhere + "/data") << "keep";
  std::string swapped = *velto_shared_images::OwnFolder() + "/" + velto::uuid::forName();
  fs::create_directory_symlink(elsewhere, swapped);
  EXPECT_FALSE(velto_shared_images::RemoveShareFolder(swapped));
  EXPECT_TRUE(fs::exists(elsewhere + "/data"));
}

TEST_F(PageMenuTest, StartUpCleanUpTakesOnlyWhatEndedProcessesLeft) {
  // The root is made by hand with owner-only rights, like the 0700 roots the share code creates.
  fs::create_directories(root_);
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
  auto ownFolder = [&](bool held) {
    std::string folder = root_ + "/4242-" + velto::uuid::forName();
    fs::create_directory(folder);
    std::string share = folder + "/" + velto::uuid::forName();
    fs::create_directory(share);
    std::ofstream(share + "/a.png") << "x";
    // A held lock keeps its descriptor open until the end of the test. An unheld one is closed at
    // once, which leaves the folder looking abandoned.
    int fd = ::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT, 0600);
    if (held) {
      ::flock(fd, LOCK_EX);
      return std::make_pair(folder, fd);
    }
    ::close(fd);
    return std::make_pair(folder, -1);
  };
  auto [ended, none] = ownFolder(false);
  auto [alive, lockFD] = ownFolder(true);
  std::string loose = root_ + "/" + velto::uuid::forName();
  fs::create_directory(loose);
  std::string other = root_ + "/notes";
  fs::create_directory(other);
  velto_shared_images::RemoveLeftovers(root_);
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_TRUE(fs::exists(alive + "/.lock"));
  // The live folder keeps two entries: .lock and its share folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(alive), {}), 2);  // its share is kept too
  EXPECT_FALSE(fs::exists(loose));
  EXPECT_TRUE(fs::exists(other));
  ::close(lockFD);

  // A root that is a link is not cleaned at all.
  std::string linked = fs::path(root_).parent_path().string() + "/linked";
  // By now the lock has been released, so alive surviving proves the linked root was not cleaned
  // at all.
  fs::create_directory_symlink(root_, linked);
  velto_shared_images::RemoveLeftovers(linked);
  EXPECT_TRUE(fs::exists(alive));
}

// The root is a directory symlink, and UseRoot is called again so the own folder is looked up
// anew. The share then goes without a file and nothing lands in the target. After the link is
// removed the refusal still holds, and no root is created.
TEST_F(PageMenuTest, AnOwnFolderUnderALinkedRootIsRefused) {
  std::string elsewhere = fs::path(root_).parent_path().string() + "/elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, root_);
  velto_shared_images::testing::UseRoot(root_);
  view->shareFromContextMenu(Value::Object{{"url", "https://a.test/i.png"}, {"image", "x"}, {"mimeType", "image/png"}});
  EXPECT_FALSE(commands->commands.back()["share"]["fileUrl"].isString());
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // The failure is kept: no second try in this process.
  fs::remove(root_);
  view->shareFromContextMenu(Value::Object{{"url", "https://a.test/i.png"}, {"image", "x"}, {"mimeType", "image/png"}});
  EXPECT_FALSE(commands->commands.back()["share"]["fileUrl"].isString());
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(PageMenuTest, AnElementPickNeedsARealClickOrReturnInThatPage) {
  appkit::NSPoint inPage{200, 300};
  // Arm, click inside the page, take: once only.
  double stamp = view->armElementPick();
  appkit::testing::click(window, inPage);
  idle();
  EXPECT_TRUE(view->takeElementPick(stamp));
  EXPECT_FALSE(view->takeElementPick(stamp));

  // Tab is not Return.
  window->makeFirstResponder(tab->view()->renderView());
  stamp = view->armElementPick();
  appkit::testing::pressKey("\t", 0, 48);
  idle();
  EXPECT_FALSE(view->takeElementPick(stamp));
  // Return and keypad Enter are.
  for (uint16_t key : {36, 76}) {
    stamp = view->armElementPick();
    appkit::testing::pressKey("\r", 0, key);
    idle();
    EXPECT_TRUE(view->takeElementPick(stamp)) << key;
  }

  // A click outside the page proves nothing.
  auto beside = appkit::NSView::make(appkit::NSRect::make(0, 0, 100, 100));
  window->contentView()->addSubview(beside);
  stamp = view->armElementPick();
  appkit::testing::click(window, {50, 50});
  idle();
  EXPECT_FALSE(view->takeElementPick(stamp));

  // Another document in between, or a newer arming, spoils the stamp.
  stamp = view->armElementPick();
  appkit::testing::click(window, inPage);
  idle();
  // Committing a navigation changes the document count recorded at arming.
  engine::testing::commitNavigation(tab, "https://a.test/other");
  EXPECT_FALSE(view->takeElementPick(stamp));
  double first = view->armElementPick();
  // A second arming bumps the stamp, so the first one no longer matches.
  view->armElementPick();
  appkit::testing::click(window, inPage);
  idle();
  EXPECT_FALSE(view->takeElementPick(first));

  // Input reported without an armed pick does not carry over to the next arming.
  appkit::testing::click(window, inPage);
  idle();
  stamp = view->armElementPick();
  EXPECT_FALSE(view->takeElementPick(stamp));
}

// The mouse is at window point (200, 500). runContextMenu records it as (200, 100) in view
// coordinates, and the zoom of 2 halves that to [100, 50]. Only the first main-frame call for the
// matching tab and URL gets the point. Subframes, and calls made more than 60 seconds after the
// menu, get [-1, -1].
TEST_F(PageMenuTest, HideElementReportsTheMenuPointOnceForTheMainFrame) {
  appkit::NSEvent::setMouseLocationForTesting(window->convertPointToScreen({200, 500}));
  tab->setZoomFactor(2);
  view->runContextMenu(Value::Object{{"items", Value::array()}});
  // A wrong tab id or a wrong URL returns false and emits nothing.
  EXPECT_FALSE(view->startPickerForFrameClickInTab(tab->tabId() + 1, tab->url(), 0));
  EXPECT_FALSE(view->startPickerForFrameClickInTab(tab->tabId(), "https://a.test/elsewhere", 0));
  EXPECT_TRUE(view->startPickerForFrameClickInTab(tab->tabId(), tab->url(), 0));
  EXPECT_EQ(velto::JSONText(commands->commands.back()), R"({"command":"hideElement","text":"","point":[100.0,50.0]})");
  EXPECT_TRUE(view->startPickerForFrameClickInTab(tab->tabId(), tab->url(), 0));  // used once
  EXPECT_EQ(velto::JSONText(commands->commands.back()["point"]), "[-1.0,-1.0]");

  view->runContextMenu(Value::Object{{"items", Value::array()}});
  EXPECT_TRUE(view->startPickerForFrameClickInTab(tab->tabId(), tab->url(), 3));  // a subframe
  EXPECT_EQ(velto::JSONText(commands->commands.back()["point"]), "[-1.0,-1.0]");

  view->runContextMenu(Value::Object{{"items", Value::array()}});
  // 61 seconds is past the 60-second window in which the menu point stays valid.
  foundation::RunLoop::main().advance(std::chrono::seconds(61));
  EXPECT_TRUE(view->startPickerForFrameClickInTab(tab->tabId(), tab->url(), 0));
  EXPECT_EQ(velto::JSONText(commands->commands.back()["point"]), "[-1.0,-1.0]");
}

}  // namespace

namespace {

// Each case writes the pick file that captureMenu consumes; the file must be gone afterwards,
// whatever the answer. "No id" matches an item without an id, so it answers null, as do an unknown
// title, a blank pick and a missing file.
TEST_F(PageMenuTest, ATestInstanceDescribesTheMenuAndAnswersThePick) {
  std::string data = fs::path(root_).parent_path().string();
  Value menu = velto::parseJSON(R"({"link": "https://a.test/l", "items": [
      {"id": 1, "label": "&Back", "enabled": true},
      {"separator": true},
      {"id": 2, "label": "Save &&Share", "type": 2, "visible": false},
      {"label": "More", "submenu": [{"id": 7, "label": "Hide Element\u2026", "enabled": true}]},
      {"label": "No id"}, 5]})").value();
  struct Case {
    const char* pick;  // nullptr: no pick file
    const char* answer;
  };
  const Case cases[] = {{"Back\t2\n", R"({"command":1,"path":[0],"flags":2})"},
                        {"Save &Share", R"({"command":2,"path":[2],"flags":0})"},
                        {"Hide Element\u2026", R"({"command":7,"path":[3,0],"flags":0})"},
                        {"No id", "null"},
                        {"Nothing", "null"},
                        {"  \n", "null"},
                        {nullptr, "null"}};
  for (const Case& c : cases) {
    if (c.pick) std::ofstream(data + "/context-menu.json.pick") << c.pick;
    Value answer = VeltoWebView::captureMenu(data, menu, "https://a.test/page");
    EXPECT_EQ(velto::JSONText(answer), c.answer) << (c.pick ? c.pick : "-");
    EXPECT_FALSE(fs::exists(data + "/context-menu.json.pick"));
  }
  std::ifstream in(data + "/context-menu.json");
  std::string capture((std::istreambuf_iterator<char>(in)), {});
  // Labels lose their mnemonics, types are remapped (separator 4, type 2 becomes 3) and the stray
  // 5 is absent.
  EXPECT_EQ(capture,
            R"({"url":"https://a.test/page","link":"https://a.test/l","items":[)"
            R"({"id":1,"label":"Back","type":1,"enabled":true,"visible":true},)"
            R"({"id":0,"label":"","type":4,"enabled":false,"visible":true},)"
            R"({"id":2,"label":"Save &Share","type":3,"enabled":false,"visible":false},)"
            R"({"id":0,"label":"More","type":1,"enabled":false,"visible":true,"submenu":[{"id":7,"label":"Hide Element…","type":1,"enabled":true,"visible":true}]},)"
            R"({"id":0,"label":"No id","type":1,"enabled":false,"visible":true}]})");
  // A pick file swapped for a link is not read.
  std::string target = data + "/elsewhere-pick";
  std::ofstream(target) << "Back";
  // A pick file that is a symlink answers null even though its target names a real item.
  fs::create_symlink(target, data + "/context-menu.json.pick");
  EXPECT_TRUE(VeltoWebView::captureMenu(data, menu, "https://a.test/page").isNull());
}

}  // namespace
