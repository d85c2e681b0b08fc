/*
 * Tests the icon lookup against a scratch tree: SetUp points XDG_DATA_HOME at scratch/user and
 * XDG_DATA_DIRS at scratch/system, and TearDown restores or unsets both, so dataFolders sees only
 * these two folders. The entry helper writes a desktop file whose entry group names the given icon
 * and whose action group names another, so a wrong group would show in the result. The one test
 * covers locate, the copy, renaming after a changed modification time, and two failures.
 */
#include "import/app_icons.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "import/test_support.h"

namespace velto_import {
namespace {

namespace fs = std::filesystem;

// Points the freedesktop data folders at a scratch folder for one test.
class AppIconsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset variable is saved as none so TearDown unsets it rather than leaving it set to an
    // empty value.
    saved_ = getenv("XDG_DATA_DIRS") ? std::optional<std::string>(getenv("XDG_DATA_DIRS")) : std::nullopt;
    savedHome_ = getenv("XDG_DATA_HOME") ? std::optional<std::string>(getenv("XDG_DATA_HOME")) : std::nullopt;
    setenv("XDG_DATA_HOME", s.path("user").c_str(), 1);
    setenv("XDG_DATA_DIRS", s.path("system").c_str(), 1);
  }
  void TearDown() override {
    saved_ ? setenv("XDG_DATA_DIRS", saved_->c_str(), 1) : unsetenv("XDG_DATA_DIRS");
    savedHome_ ? setenv("XDG_DATA_HOME", savedHome_->c_str(), 1) : unsetenv("XDG_DATA_HOME");
  }
  std::string entry(const std::string& where, const std::string& name, const std::string& icon) {
    return s.write(where + "/applications/" + name, "[Desktop Entry]\nName=x\nIcon=" + icon + "\n[Desktop Action new]\nIcon=other\n");
  }
  testing::Scratch s;
  std::optional<std::string> saved_, savedHome_;
};

// Tests append a marker to this PNG header so the copied file shows which source file was picked.
const std::string kPNG = std::string("\x89PNG\r\n\x1A\n", 8) + "image";

TEST_F(AppIconsTest, FindsTheFirstInstalledEntryAndCopiesItsThemeIcon) {
  EXPECT_FALSE(AppIcons::locate({}).has_value());
  std::string edge = entry("system", "microsoft-edge.desktop", "microsoft-edge");
  entry("system", "microsoft-edge-beta.desktop", "microsoft-edge-beta");
  // The unknown identifier is skipped and the second one's first listed entry is found in the
  // system folder.
  EXPECT_EQ(AppIcons::locate({"com.example.none", "com.microsoft.edgemac"}), edge);
  s.write("system/icons/hicolor/256x256/apps/microsoft-edge.png", kPNG + "256");
  s.write("system/icons/hicolor/128x128/apps/microsoft-edge.png", kPNG + "128");
  s.write("system/icons/hicolor/128x128/apps/microsoft-edge-beta.png", kPNG + "beta");

  std::string folder = s.path("cache/ImportIcons");
  struct stat st;
  ASSERT_EQ(stat(edge.c_str(), &st), 0);
  auto path = AppIcons::png(edge, "edge", folder);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, folder + "/edge-" + std::to_string(st.st_mtime) + ".png");
  // The 128x128 copy is chosen over the 256x256 one, following iconFile's size order.
  EXPECT_EQ(testing::readAll(*path), kPNG + "128");
  auto beta = AppIcons::png(s.path("system/applications/microsoft-edge-beta.desktop"), "edgeBeta", folder);
  ASSERT_TRUE(beta.has_value());

  // A newer entry gets a new file; the old one of the same browser goes, edgeBeta's stays.
  fs::last_write_time(edge, fs::last_write_time(edge) + std::chrono::seconds(100));
  auto newer = AppIcons::png(edge, "edge", folder);
  ASSERT_TRUE(newer.has_value());
  EXPECT_NE(*newer, *path);
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_TRUE(fs::exists(*beta));

  // An icon name found in no folder gives none.
  EXPECT_FALSE(AppIcons::png(entry("user", "x.desktop", "missing-icon"), "x", folder).has_value());
  // The target folder would lie under a regular file, so makeFolders fails after every lookup
  // succeeds.
  EXPECT_FALSE(AppIcons::png(edge, "edge2", s.write("a-file", "") + "/inside").has_value());
}

}  // namespace
}  // namespace velto_import
