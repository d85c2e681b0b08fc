/*
 * Tests for the file arms through the VeltoHost facade: arming, listing, disarming, claiming,
 * placing and releasing, on a virtual clock so that expiry is driven by advanceTime. The base
 * fixture makes a per-process folder with "in" sources and "out" targets, sets XDG_DATA_HOME
 * inside it, and empties the arms table before and after each test. The derived fixture builds an
 * engine window whose controller has app window id "w1", and optionally shows a tab keyed "t1", so
 * ArmedPanelPicks can match arms to panels. Results are observed only through fileArms rows, files
 * on disk and the answers of the calls.
 */
#include "host/file_arms.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/json.h"
#include "host/download_targets.h"
#include "host/page_view/tab_registry.h"
#include "host/windows/window_controller.h"
#include "host/page_view/velto_web_view.h"
#include "host/velto_host.h"
#include "platform/engine/profile.h"
#include "platform/engine/tab.h"
#include "platform/engine/window.h"
#include "platform/foundation/foundation_test_support.h"

namespace velto_host::file_arms {
namespace {

// A page view whose transferKey is whatever the test gives, so a tab can carry the id that upload
// arms name.
class KeyedPageView : public VeltoWebView {
 public:
  explicit KeyedPageView(std::string key) : key_(std::move(key)) {}
  std::string transferKey() const override { return key_; }

 private:
  std::string key_;
};

namespace fs = std::filesystem;
using velto::Value;
using namespace std::chrono_literals;

void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
std::string PathOfURL(const std::string& url) { return url.substr(std::string("file://").size()); }

class FileArmsTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    // Naming by process id keeps concurrent test processes apart; removal first clears anything a
    // killed run left.
    root_ = fs::temp_directory_path() / ("velto-file-arms-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "in");
    fs::create_directories(root_ / "out");
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    Write(root_ / "in" / "a.txt", "alpha");
    Write(root_ / "in" / "b.txt", "beta");
    // The first arming of a process empties the copy root; have that behind us.
    SweepUploadRootOnce();
    reset();
  }
  void TearDown() override {
    reset();
    velto_files::ForgetDownloadPrompts();
    fs::remove_all(root_);
    VirtualTimeTest::TearDown();
  }
  // Forcing a disarm of every arm ends them, then the table is cleared under gLock, so no row from
  // one test is seen by the next.
  static void reset() {
    VeltoHost::disarmFiles(std::nullopt, true);
    std::lock_guard lock(gLock);
    Arms().clear();
  }
  // Arms with the current generation, so the arming counts as not overtaken by a disarm; the
  // disarm test passes an older one instead.
  Value::Object arm(Value::Object args) { return VeltoHost::armFilesNow(args, generation()); }
  // gGeneration is shared with the host code, so it is read only under gLock.
  static uint64_t generation() {
    std::lock_guard lock(gLock);
    return gGeneration;
  }
  // Upload arms made here always name tab "t1", the key showTab gives its view.
  Value::Object upload(const std::string& id, const std::string& window, Value::Array paths) {
    return arm({{"id", id}, {"kind", "upload"}, {"tab", "t1"}, {"window", window}, {"paths", Value(paths)}});
  }
  Value::Object download(const std::string& id, const fs::path& target, bool once = true) {
    return arm({{"id", id}, {"kind", "download"}, {"paths", Value::Array{target.string()}}, {"once", once}});
  }
  // Answers a null Value when no row has the id, which is how tests see a forgotten record.
  static Value row(const std::string& id) {
    for (const auto& r : VeltoHost::fileArms()) {
      if (r["id"].asString() == id) return r;
    }
    return Value();
  }
  std::string in(const char* name) const { return (root_ / "in" / name).string(); }

  fs::path root_;
};

TEST_F(FileArmsTest, ArmingRefusesBadArguments) {
  fs::create_symlink(root_ / "in" / "a.txt", root_ / "in" / "link.txt");
  Value::Array many;
  // 65 paths, too many for one upload arm.
  for (int i = 0; i < 65; ++i) many.emplace_back(in("a.txt"));
  struct Case {
    Value::Object args;
    const char* reason;
  } cases[] = {
      {{{"id", "Abc"}, {"kind", "download"}, {"paths", Value::Array{in("")}}}, "badId"},
      {{{"id", std::string(65, 'a')}, {"kind", "download"}, {"paths", Value::Array{in("")}}}, "badId"},
      {{{"id", "a"}, {"kind", "print"}, {"paths", Value::Array{in("")}}}, "badKind"},
      {{{"id", "a"}, {"kind", "upload"}, {"tab", "t"}, {"paths", Value::Array{in("a.txt")}}}, "noTab"},
      {{{"id", "a"}, {"kind", "download"}, {"paths", Value::Array{in("x"), in("y")}}}, "badPaths"},
      {{{"id", "a"}, {"kind", "upload"}, {"tab", "t"}, {"window", "w"}, {"paths", Value(many)}}, "badPaths"},
      {{{"id", "a"}, {"kind", "download"}, {"paths", Value::Array{in("new.bin")}}, {"once", false}}, "onceForFile"},
      {{{"id", "a"}, {"kind", "upload"}, {"tab", "t"}, {"window", "w"}, {"paths", Value::Array{in("link.txt")}}},
       "symlink"},
      {{{"id", "a"}, {"kind", "upload"}, {"tab", "t"}, {"window", "w"}, {"paths", Value::Array{in("gone.txt")}}},
       "missing"},
  };
  for (const auto& c : cases) {
    auto result = arm(c.args);
    EXPECT_FALSE(result["ok"].asBool()) << c.reason;
    EXPECT_EQ(result["reason"], Value(c.reason)) << velto::JSONText(Value(c.args));
  }
  // No refused arming leaves a row behind.
  EXPECT_TRUE(VeltoHost::fileArms().empty());
  // A folder target may be reused; the lifetime is clamped to 1 ... 600 s.
  auto reusable = arm({{"id", "f"}, {"kind", "download"}, {"paths", Value::Array{(root_ / "out").string()}},
                       {"once", false}, {"seconds", 0.5}});
  ASSERT_TRUE(reusable["ok"].asBool());
  // The difference is in milliseconds: 0.5 s is raised to 1 s, giving 1000.
  EXPECT_DOUBLE_EQ(reusable["arm"]["expiresAt"].asDouble() - reusable["arm"]["armedAt"].asDouble(), 1000);
  EXPECT_TRUE(reusable["arm"]["folder"].asBool());
  auto longest = arm({{"id", "e"}, {"kind", "download"}, {"paths", Value::Array{(root_ / "out").string()}},
                      {"seconds", 10000}});
  ASSERT_TRUE(longest["ok"].asBool()) << Value(longest)["reason"].asString();
  // 10000 s is lowered to 600 s, giving 600000.
  EXPECT_DOUBLE_EQ(longest["arm"]["expiresAt"].asDouble() - longest["arm"]["armedAt"].asDouble(), 600000);
}

TEST_F(FileArmsTest, UploadArmsKeepPrivateCopiesOfTheNamedBytes) {
  auto result = upload("a1", "w1", {in("a.txt"), in("b.txt")});
  ASSERT_TRUE(result["ok"].asBool()) << velto::JSONText(result["reason"]);
  fs::path copy = fs::path(UploadRoot()) / "a1" / "0" / "a.txt";
  ASSERT_TRUE(fs::exists(copy));
  // The source changes after arming: the page still gets what was named.
  Write(root_ / "in" / "a.txt", "changed");
  EXPECT_EQ(Read(copy), "alpha");
  struct stat info;
  ASSERT_EQ(stat(copy.c_str(), &info), 0);
  // The copy is 0600 and its arm folder 0700, so only this user can read them.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((fs::path(UploadRoot()) / "a1").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  auto busy = upload("a2", "w1", {in("b.txt")});
  EXPECT_EQ(busy["reason"], Value("windowBusy"));
  // The refusal names the arm that holds the window.
  EXPECT_EQ(busy["arm"], Value("a1"));
  EXPECT_FALSE(fs::exists(fs::path(UploadRoot()) / "a2"));  // the refused arm's copies went
  // Another window has no arm yet, so this one is accepted.
  EXPECT_TRUE(upload("a3", "w2", {in("b.txt")})["ok"].asBool());

  // Expired without ever answering: its copies go with the next sweep.
  foundation::Clock::advanceTime(121s);
  Value ended = row("a1");
  EXPECT_EQ(ended["state"], Value("expired"));
  EXPECT_FALSE(fs::exists(fs::path(UploadRoot()) / "a1"));
  // The expired arm no longer holds w1.
  EXPECT_TRUE(upload("a2", "w1", {in("b.txt")})["ok"].asBool());
  // Its id stays taken while its record lives, then is free again.
  EXPECT_EQ(upload("a1", "w9", {in("b.txt")})["reason"], Value("badId"));
  // 121 s plus 601 s since arming: the ended record is now forgotten.
  foundation::Clock::advanceTime(601s);
  EXPECT_TRUE(row("a1").isNull());
  EXPECT_TRUE(upload("a1", "w9", {in("b.txt")})["ok"].asBool());
}

TEST_F(FileArmsTest, DisarmingEndsArmsAndStopsArmingsInFlight) {
  uint64_t before = generation();
  ASSERT_TRUE(upload("a1", "w1", {in("a.txt")})["ok"].asBool());
  ASSERT_TRUE(download("d1", root_ / "out")["ok"].asBool());
  // The count is the number of arms this call ended; the upload arm is untouched.
  EXPECT_EQ(VeltoHost::disarmFiles(std::vector<std::string>{"d1"}, false), 1);
  EXPECT_EQ(row("d1")["state"], Value("cleared"));
  EXPECT_EQ(row("a1")["state"], Value("armed"));
  // d1 had already ended, so only a1 is counted.
  EXPECT_EQ(VeltoHost::disarmFiles(std::nullopt, true), 1);
  EXPECT_FALSE(fs::exists(fs::path(UploadRoot()) / "a1"));
  // An arming that read the generation before the disarm is stopped and leaves no copies.
  auto late = VeltoHost::armFilesNow(
      {{"id", "a2"}, {"kind", "upload"}, {"tab", "t"}, {"window", "w"}, {"paths", Value::Array{in("b.txt")}}}, before);
  EXPECT_EQ(late["reason"], Value("stopped"));
  EXPECT_FALSE(fs::exists(fs::path(UploadRoot()) / "a2"));
  EXPECT_TRUE(row("a2").isNull());
}

TEST_F(FileArmsTest, TheCopyRootMustBeAPrivateFolderOfOurOwn) {
  fs::path copies = UploadRoot();
  // The parent must exist for the link below; any real copy root from SetUp is removed.
  fs::create_directories(copies.parent_path());
  fs::remove_all(copies);
  // A link planted where the copies go is never followed.
  fs::create_directories(root_ / "planted");
  fs::create_symlink(root_ / "planted", copies);
  EXPECT_EQ(upload("a1", "w1", {in("a.txt")})["reason"], Value("stagingFailed"));
  // Nothing was copied through the link.
  EXPECT_TRUE(fs::is_empty(root_ / "planted"));
  fs::remove(copies);
  // A folder others may read is made private before anything is copied into it.
  fs::create_directory(copies);
  // Group and others may read the folder before arming.
  chmod(copies.c_str(), 0755);
  ASSERT_TRUE(upload("a1", "w1", {in("a.txt")})["ok"].asBool());
  struct stat info;
  ASSERT_EQ(stat(copies.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A copy folder of the same name that is already there is not reused.
  fs::create_directory(copies / "a2");
  // The id is refused because its copy folder already exists.
  EXPECT_EQ(upload("a2", "w2", {in("a.txt")})["reason"], Value("badId"));
}

TEST_F(FileArmsTest, AtMostSixteenArmsAreActive) {
  // Sixteen active arms are accepted; the seventeenth is refused.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(download("d" + std::to_string(i), root_ / "out")["ok"].asBool()) << i;
  EXPECT_EQ(download("d16", root_ / "out")["reason"], Value("tooMany"));
  EXPECT_TRUE(HasArmedPanels());
}

TEST_F(FileArmsTest, ForgettingWaitsForWhatAnArmStillHolds) {
  using velto_files::ArmLife;
  struct Case {
    ArmLife life;
    bool force;
    bool forget;
  } cases[] = {
      {{.expiresAt = 0}, false, true},
      {{.expiresAt = 500}, false, false},
      {{.expiresAt = 500}, true, true},
      {{.active = true}, true, false},
      {{.hasUploadFolder = true}, true, false},
      {{.claims = 1}, true, false},
      {{.pendingHandoffs = 1}, true, false},
      {{.stagingFolders = 1, .lastAnsweredAt = 0}, false, false},
      {{.stagingFolders = 1, .lastAnsweredAt = -3601}, false, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(velto_files::MayForgetArm(cases[i].life, cases[i].force, 1000), cases[i].forget) << "case " << i;
}

// A download arm answering the engine's save panel of a regular window, then the download placed.
class FileArmDownloadsTest : public FileArmsTest {
 protected:
  void SetUp() override {
    FileArmsTest::SetUp();
    // The profile, engine window and controller form a regular window with app window id "w1".
    profile_ = std::make_shared<engine::ZozuvIzirProfile>("Profile Work", (root_ / "profile").string(), false);
    window_ = appkit::NSWindow::make({{0, 0}, {400, 300}}, appkit::NSWindowStyleMask::titled);
    auto core = std::make_shared<engine::ZozuvIzirWindow>(profile_, "normal", window_);
    controller_ = std::make_shared<VeltoWindowController>(core);
    controller_->setAppWindowId("w1");
    // Attaching the controller to the window lets the panel code find it from the parent window
    // given to ArmedPanelPicks.
    VeltoWindowController::attach(window_, controller_);
    core_ = core;
  }
  void TearDown() override {
    // Unregisters the view so the registry holds nothing from this test.
    if (tab_) VeltoTabRegistry::setView(nullptr, tab_);
    FileArmsTest::TearDown();
  }
  // A tab of the window's profile, shown in the window, known to the app as "t1".
  void showTab() {
    tab_ = engine::ZozuvIzirTab::make(profile_, "https://a.example/");
    view_ = std::make_shared<KeyedPageView>("t1");
    VeltoTabRegistry::setView(view_, tab_);
    core_->insertTab(tab_, 0, true);
  }
  void awaitDownload(const std::string& id) {
    // A downloading event of the "Work" profile, started 1 ms after now, so it counts as begun
    // after any arm made earlier in the test.
    Value::Object data{{"id", id},        {"state", "downloading"},
                       {"profile", "Work"}, {"offTheRecord", false},
                       {"startTime", Now() * 1000 + 1}};
    velto_files::NoteDownloadEvent(Value(std::move(data)), Now());
  }
  std::optional<std::vector<std::string>> ask(const std::shared_ptr<appkit::NSSavePanel>& panel, bool& handled,
                                              std::string& note) {
    return ArmedPanelPicks(panel, window_, handled, note);
  }

  engine::ProfileRef profile_;
  engine::EngineWindowRef core_;
  engine::TabRef tab_;
  std::shared_ptr<KeyedPageView> view_;
  appkit::WindowRef window_;
  std::shared_ptr<VeltoWindowController> controller_;
};

TEST_F(FileArmDownloadsTest, SavePanelIsAnsweredWithStagingAndTheDownloadPlaced) {
  fs::path target = root_ / "out" / "report.pdf";
  ASSERT_TRUE(download("d1", target)["ok"].asBool());
  // The suggested name is kept different from the target's, to show which name the staging file
  // takes.
  auto panel = appkit::NSSavePanel::savePanel();
  panel->nameFieldStringValue = "suggested.pdf";
  bool handled = true;
  std::string note;
  // No download awaits a target yet: the panel is the page's own.
  EXPECT_FALSE(ask(panel, handled, note));
  EXPECT_FALSE(handled);
  awaitDownload("dl-1");
  // A panel with a message of its own is not answered, even with a download waiting.
  panel->message = "Export as";
  EXPECT_FALSE(ask(panel, handled, note));
  EXPECT_FALSE(handled);
  panel->message.clear();
  auto picks = ask(panel, handled, note);
  ASSERT_TRUE(handled);
  EXPECT_EQ(note, "d1");
  ASSERT_TRUE(picks && picks->size() == 1);
  std::string staged = PathOfURL(picks->front());
  // The staging file takes the target's name, not the suggested one.
  EXPECT_EQ(fs::path(staged).filename(), "report.pdf");
  EXPECT_EQ(row("d1")["state"], Value("answered"));

  // The engine writes there; the claim sees it as prompted, the same answer twice.
  Write(staged, "pdf-bytes");
  for (int i = 0; i < 2; ++i) {
    auto claim = VeltoHost::claimArmedDownload("d1", "dl-1", staged);
    EXPECT_EQ(claim["mode"], Value("prompted"));
  }
  // Two claims of the same download count as one answer.
  EXPECT_EQ(row("d1")["answered"], Value(1));
  // The download is already claimed by d1, so no other arm has it.
  EXPECT_EQ(VeltoHost::claimArmedDownload("d2", "dl-1", staged)["reason"], Value("noArm"));

  auto placed = VeltoHost::placeArmedDownloadNow("d1", "dl-1", staged);
  ASSERT_TRUE(placed["ok"].asBool()) << velto::JSONText(placed["reason"]);
  EXPECT_EQ(placed["path"], Value(target.string()));
  EXPECT_EQ(Read(target), "pdf-bytes");
  EXPECT_FALSE(fs::exists(fs::path(staged).parent_path()));  // the staging folder went
  EXPECT_EQ(row("d1")["landed"], Value(Value::Array{target.string()}));
  // The claim is settled: a second placing is refused.
  EXPECT_EQ(VeltoHost::placeArmedDownloadNow("d1", "dl-1", staged)["reason"], Value("notClaimed"));
}

TEST_F(FileArmDownloadsTest, ADownloadThatStartedBeforeTheArmIsLeftToThePanel) {
  // The download starts a second before the arm exists, so the arm must not answer its panel.
  awaitDownload("dl-1");
  foundation::Clock::advanceTime(1s);
  ASSERT_TRUE(download("d1", root_ / "out")["ok"].asBool());
  auto panel = appkit::NSSavePanel::savePanel();
  bool handled = true;
  std::string note;
  EXPECT_FALSE(ask(panel, handled, note));
  EXPECT_FALSE(handled);
  EXPECT_EQ(row("d1")["state"], Value("armed"));
  // A panel of a window without an app window id is never answered.
  awaitDownload("dl-2");
  controller_->setAppWindowId("");
  EXPECT_FALSE(ask(panel, handled, note));
  EXPECT_FALSE(handled);
  controller_->setAppWindowId("w1");
  // dl-2 began after the arm, so once the id is back the panel is answered.
  EXPECT_TRUE(ask(panel, handled, note));
  EXPECT_TRUE(handled);
}

TEST_F(FileArmDownloadsTest, OpenPanelsGetTheCopiesOfTheArmOfTheirTab) {
  showTab();
  auto panel = std::make_shared<appkit::NSOpenPanel>();
  bool handled = false;
  std::string note;
  // Two files for a panel that takes one: cancelled, and the unused copies go.
  ASSERT_TRUE(upload("a1", "w1", {in("a.txt"), in("b.txt")})["ok"].asBool());
  EXPECT_FALSE(ask(panel, handled, note));
  EXPECT_TRUE(handled);
  EXPECT_EQ(note, "a1");
  EXPECT_EQ(row("a1")["reason"], Value("oneFileOnly"));
  EXPECT_FALSE(fs::exists(fs::path(UploadRoot()) / "a1"));

  // With multiple selection allowed, both copies are handed over in the order of the paths.
  ASSERT_TRUE(upload("a2", "w1", {in("a.txt"), in("b.txt")})["ok"].asBool());
  panel->allowsMultipleSelection = true;
  auto picks = ask(panel, handled, note);
  ASSERT_TRUE(picks && picks->size() == 2);
  EXPECT_EQ(PathOfURL((*picks)[0]), (fs::path(UploadRoot()) / "a2" / "0" / "a.txt").string());
  EXPECT_EQ(Read(PathOfURL((*picks)[1])), "beta");
  Value answered = row("a2");
  EXPECT_EQ(answered["state"], Value("answered"));
  // landed lists the source paths, not the copies.
  EXPECT_EQ(answered["landed"], Value(Value::Array{in("a.txt"), in("b.txt")}));
  // The once arm served its panel: the next one is the user's.
  EXPECT_FALSE(ask(panel, handled, note));
  EXPECT_FALSE(handled);

  // An arm made for another window than the one now holding its tab: the tab moved.
  ASSERT_TRUE(upload("a3", "w9", {in("a.txt")})["ok"].asBool());
  EXPECT_FALSE(ask(panel, handled, note));
  EXPECT_FALSE(handled);
  EXPECT_EQ(row("a3")["state"], Value("cleared"));
  EXPECT_EQ(row("a3")["reason"], Value("tabMoved"));
  EXPECT_FALSE(fs::exists(fs::path(UploadRoot()) / "a3"));
}

TEST_F(FileArmDownloadsTest, AFileThatAppearsAtTheTargetIsNeverReplaced) {
  fs::path target = root_ / "out" / "report.pdf";
  ASSERT_TRUE(download("d1", target)["ok"].asBool());
  Write(root_ / "in" / "report.pdf", "downloaded");
  // The claimed path is not in a staging folder, so the claim is "automatic": no panel was
  // answered.
  ASSERT_EQ(VeltoHost::claimArmedDownload("d1", "dl-1", in("report.pdf"))["mode"], Value("automatic"));
  Write(target, "someone else's");  // made between arming and placing
  // The target appeared after arming, and placement leaves both files as they are.
  auto placed = VeltoHost::placeArmedDownloadNow("d1", "dl-1", in("report.pdf"));
  EXPECT_FALSE(placed["ok"].asBool());
  EXPECT_EQ(placed["reason"], Value("exists"));
  EXPECT_EQ(Read(target), "someone else's");
  EXPECT_EQ(Read(in("report.pdf")), "downloaded");
  EXPECT_EQ(row("d1")["state"], Value("failed"));
  EXPECT_EQ(row("d1")["reason"], Value("exists"));
}

TEST_F(FileArmDownloadsTest, AutomaticDownloadsGoToFreeNamesInAFolderTarget) {
  ASSERT_TRUE(download("d1", root_ / "out", false)["ok"].asBool());
  Write(root_ / "out" / "a.txt", "older");
  // The claim names an unfinished ".part" path in the "in" folder.
  ASSERT_EQ(VeltoHost::claimArmedDownload("d1", "dl-1", in("a.txt.part"))["mode"], Value("automatic"));
  // The engine gave the finished file another name in the same folder: still placed.
  auto placed = VeltoHost::placeArmedDownloadNow("d1", "dl-1", in("a.txt"));
  ASSERT_TRUE(placed["ok"].asBool());
  // "a.txt" is taken in the target folder, so the next free name gets " (1)" before the extension.
  EXPECT_EQ(placed["path"], Value((root_ / "out" / "a (1).txt").string()));
  EXPECT_EQ(Read(root_ / "out" / "a.txt"), "older");

  // One finished in another folder is not the claimed download.
  fs::create_directories(root_ / "elsewhere");
  Write(root_ / "elsewhere" / "b.txt", "b");
  // The claim names a path in "in", but the download finishes in another folder.
  ASSERT_TRUE(VeltoHost::claimArmedDownload("d1", "dl-2", in("b.txt"))["ok"].asBool());
  EXPECT_EQ(VeltoHost::placeArmedDownloadNow("d1", "dl-2", (root_ / "elsewhere" / "b.txt").string())["reason"],
            Value("notClaimed"));
  // A claim with no path is refused.
  EXPECT_TRUE(VeltoHost::claimArmedDownload("d1", "dl-3", "")["reason"] == Value("noPath"));
}

TEST_F(FileArmDownloadsTest, ReleasingNamesHowTheDownloadEnded) {
  struct Case {
    const char* state;
    const char* reason;
  } cases[] = {{"cancelled", "cancelled"}, {"interrupted", "downloadFailed"}};
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "c" + std::to_string(n++);
    ASSERT_TRUE(download(id, root_ / "out" / (id + ".bin"))["ok"].asBool());
    ASSERT_TRUE(VeltoHost::claimArmedDownload(id, "dl-" + id, in("x.bin"))["ok"].asBool());
    // A once arm that claimed is no longer active: another download is "taken".
    EXPECT_EQ(VeltoHost::claimArmedDownload(id, "other", in("y.bin"))["reason"], Value("taken"));
    EXPECT_EQ(VeltoHost::claimArmedDownload("ff", "dl-" + id, in("x.bin"))["reason"], Value("noArm"));
    // The first release ends the arm; a second finds nothing to release.
    EXPECT_TRUE(VeltoHost::releaseArmedDownload(id, "dl-" + id, c.state));
    EXPECT_FALSE(VeltoHost::releaseArmedDownload(id, "dl-" + id, c.state));
    EXPECT_EQ(row(id)["state"], Value("failed"));
    // "cancelled" keeps its name as the reason, while "interrupted" is reported as downloadFailed.
    EXPECT_EQ(row(id)["reason"], Value(c.reason));
  }
}

}  // namespace
}  // namespace velto_host::file_arms
