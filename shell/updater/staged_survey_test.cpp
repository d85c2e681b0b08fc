/*
 * Checks the staging survey against real folders built under a scratch home. It covers which
 * copies the survey finds and how deep it looks, and how links, oversized or incomplete plists and
 * a missing or odd framework folder turn into residue or a blind survey. It also checks the exact
 * 4 MiB boundary and that the prewarm's listing skips links.
 */
#include "shell/updater/staged_survey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shell/updater/updater_test_support.h"

namespace {

using updater::StagedSurvey::survey;
using updater::testing::makeApp;
using updater::testing::put;
namespace fs = std::filesystem;

class StagedSurveyTest : public updater::testing::ScratchHome {
 protected:
  // The bundle identifier every staged copy must carry to count as ours.
  std::string id = "com.velto.test";
  // Defaults to a bundle directly inside the named update folder, e.g. stage("one") is
  // staging()/one/Velto.app.
  fs::path stage(const std::string& folder, const std::string& rest = "Velto.app") { return staging() / folder / rest; }
  // An empty channel leaves VCUpdateChannel out, so the copy is found with no channel.
  std::map<std::string, std::string> ours(const std::string& build, const std::string& channel = "") {
    std::map<std::string, std::string> info{{"CFBundleIdentifier", id}, {"CFBundleVersion", build}};
    if (!channel.empty()) info["VCUpdateChannel"] = channel;
    return info;
  }
  // The folder's inode as lstat sees it, for comparing with the identity the survey stores.
  uint64_t inode(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_ino;
  }
};

TEST_F(StagedSurveyTest, FindsOurStagedCopiesWithTheirChannelAndFolderIdentity) {
  makeApp(stage("one"), ours("200", "nightly"));
  makeApp(stage("two", "deep/Velto.app"), ours("150"));
  // Listing stops at depth 4 (three, a, b, c), so d and the bundle below it are never reached.
  makeApp(stage("three", "a/b/c/d/Velto.app"), ours("300"));  // depth 5: not seen
  // Another identifier is notOurs: neither found nor residue.
  makeApp(stage("other"), {{"CFBundleIdentifier", "com.someone.else"}, {"CFBundleVersion", "1"}});
  auto s = survey(caches.string(), id);
  EXPECT_FALSE(s.blind);
  // Nothing unreadable, so no update folder is recorded.
  EXPECT_TRUE(s.residue.empty());
  ASSERT_EQ(s.found.size(), 2u);
  std::map<std::string, updater::StagedSurvey::Found> byBuild;
  // Keyed by build because found follows directory listing order, which isn't fixed.
  for (const auto& f : s.found) byBuild[f.copy.build] = f;
  EXPECT_EQ(byBuild["200"].channel, "nightly");
  EXPECT_EQ(byBuild["200"].copy.folder, (staging() / "one").string());
  EXPECT_EQ(byBuild["200"].copy.inode, inode(staging() / "one"));
  EXPECT_EQ(byBuild["150"].channel, std::nullopt);
  EXPECT_EQ(byBuild["150"].copy.folder, (staging() / "two").string());
}

TEST_F(StagedSurveyTest, WhatCantBeReadBecomesResidueAndAMissingFolderIsNothingStaged) {
  struct Case {
    const char* name;
    std::function<void()> make;
    bool residue, blind;
  };
  // Each case starts from an empty caches folder and must find nothing; residue and blind say how
  // the failure shows.
  const Case cases[] = {
      {"no folder at all", [] {}, false, false},
      {"the framework's folder is a link",
       [&] {
         fs::create_directories(caches / id / "elsewhere");
         // The framework folder as a link fails installation()'s lstat folder check, so the whole
         // survey is blind.
         fs::create_directory_symlink(caches / id / "elsewhere", caches / id / "VeltoUpdates");
       },
       false, true},
      {"the framework's folder is a file", [&] { put(caches / id / "VeltoUpdates", "x"); }, false, true},
      {"an Info.plist that is a link",
       [&] {
         makeApp(stage("u"), ours("200"));
         fs::remove(stage("u") / "Contents/Info.plist");
         put(root / "plist", updater::testing::plist(ours("200")));
         // Opening with O_NOFOLLOW fails on the link, so the copy is unreadable and its update
         // folder u becomes residue.
         fs::create_symlink(root / "plist", stage("u") / "Contents/Info.plist");
       },
       true, false},
      {"an Info.plist over 4 MiB",
       [&] {
         makeApp(stage("u"), ours("200"));
         std::string text = updater::testing::plist(ours("200"));
         // Padding inserted before the last nine characters brings the file to 4194305 bytes, one
         // over the limit, so the fstat size check rejects it.
         text.insert(text.size() - 9, std::string(4194305 - text.size(), ' '));
         put(stage("u") / "Contents/Info.plist", text);
       },
       true, false},
      {"no build", [&] { makeApp(stage("u"), {{"CFBundleIdentifier", id}}); }, true, false},
  };
  for (const auto& c : cases) {
    // Cleared each time so no case sees the folders left by the one before.
    fs::remove_all(caches);
    fs::create_directories(caches);
    c.make();
    auto s = survey(caches.string(), id);
    EXPECT_TRUE(s.found.empty()) << c.name;
    EXPECT_EQ(!s.residue.empty(), c.residue) << c.name;
    EXPECT_EQ(s.blind, c.blind) << c.name;
  }
}

TEST_F(StagedSurveyTest, APlistOfExactlyTheLimitIsStillRead) {
  makeApp(stage("u"), ours("200"));
  std::string text = updater::testing::plist(ours("200"));
  // The same padding to exactly 4194304 bytes, which is still within the limit.
  text.insert(text.size() - 9, std::string(4194304 - text.size(), ' '));
  put(stage("u") / "Contents/Info.plist", text);
  EXPECT_EQ(survey(caches.string(), id).found.size(), 1u);
}

TEST_F(StagedSurveyTest, CopiesForThePrewarmListOurBundlesAndNoLinks) {
  makeApp(stage("one"), ours("200"));
  fs::create_directories(staging() / "two");
  // staging()/two/Velto.app becomes a link to the first bundle; lstat sees a link, so it is
  // skipped rather than listed again.
  fs::create_directory_symlink(stage("one"), stage("two"));
  auto copies = updater::StagedUpdateCopies::copies(id, caches.string());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].bundle, stage("one").string());
  // Without a bundle identifier there is no installation root, and so no copies.
  EXPECT_TRUE(updater::StagedUpdateCopies::copies(std::nullopt, caches.string()).empty());
}

}  // namespace
