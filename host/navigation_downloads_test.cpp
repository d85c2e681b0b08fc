/*
 * Tests the navigation-download record against the fixture's clock and data folder. It covers the
 * 200-entry cap, the one-week expiry, the filtering of the file at load, and the separation of
 * private tables from the file and from each other.
 */
#include "host/navigation_downloads.h"

#include <fstream>

#include "host/bridge_test_support.h"

namespace {

using velto::Value;
using velto_host::testing::BridgeTest;
using namespace std::chrono_literals;

class NavigationDownloadsTest : public BridgeTest {
 protected:
  // Reads the saved file directly. A missing or unparsable file gives an empty Value.
  Value onDisk() {
    std::ifstream in(velto_host::SavedPath());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto parsed = velto::parseJSON(text);
    return parsed.ok() ? *parsed : Value();
  }
  // The same seconds conversion as the code under test, used here to write times into the file.
  static double now() { return static_cast<double>(foundation::Clock::wallMillis()) / 1000.0; }
};

TEST_F(NavigationDownloadsTest, KeepsTheLatest200AndForgetsAfterAWeek) {
  using velto_host::NoteNavigationDownload;
  using velto_host::WasNavigationDownload;
  // Each entry is 1 ms apart, so every time is distinct and the trim order is fixed.
  for (int i = 0; i < 200; ++i) {
    NoteNavigationDownload("https://a.example/" + std::to_string(i), "");
    foundation::Clock::advanceTime(1ms);
  }
  // "Work" is treated as regular here, so /0 gets the newest time. When /new makes 201 entries, /1
  // is the oldest and is the one removed.
  NoteNavigationDownload("https://a.example/0", "Work");  // again: moves forward, no growth
  NoteNavigationDownload("https://a.example/new", "");
  ASSERT_EQ(onDisk().asObject().size(), 200u);
  EXPECT_TRUE(onDisk().find("https://a.example/0"));
  EXPECT_FALSE(onDisk().find("https://a.example/1"));  // the earliest one went
  // A private profile also sees URLs from the regular table.
  EXPECT_TRUE(WasNavigationDownload("https://a.example/new", "incognito@Work"));
  EXPECT_FALSE(WasNavigationDownload("", ""));
  NoteNavigationDownload("", "");
  EXPECT_FALSE(onDisk().find(""));

  // Six days is under 604800 seconds, so the entry is still recent. Two more days make eight,
  // which is past the week.
  foundation::Clock::advanceTime(std::chrono::hours(24 * 6));
  EXPECT_TRUE(WasNavigationDownload("https://a.example/new", ""));
  foundation::Clock::advanceTime(std::chrono::hours(24 * 2));
  EXPECT_FALSE(WasNavigationDownload("https://a.example/new", ""));
}

TEST_F(NavigationDownloadsTest, TheFileIsCheckedAtLoadAndPrivateOnesStayInMemory) {
  double t = now();
  // The file is written before first use, so Saved() reads it. The 8-day-old time and the string
  // are dropped, which leaves one entry.
  std::ofstream(velto_host::SavedPath())
      << velto::JSONText(Value::object({{"https://old", t - 8 * 86400}, {"https://text", "soon"}, {"https://ok", t - 60}}));
  EXPECT_TRUE(velto_host::WasNavigationDownload("https://ok", ""));
  EXPECT_EQ(velto_host::Saved().size(), 1u);

  // A private note is visible only to the same private profile and stays out of the file until
  // that profile is forgotten.
  velto_host::NoteNavigationDownload("https://private.example/f", "incognito@Work");
  EXPECT_TRUE(velto_host::WasNavigationDownload("https://private.example/f", "incognito@Work"));
  EXPECT_FALSE(velto_host::WasNavigationDownload("https://private.example/f", "Work"));
  EXPECT_FALSE(velto_host::WasNavigationDownload("https://private.example/f", "incognito@Home"));
  EXPECT_FALSE(onDisk().find("https://private.example/f"));
  velto_host::ForgetPrivateNavigationDownloads("incognito@Work");
  EXPECT_FALSE(velto_host::WasNavigationDownload("https://private.example/f", "incognito@Work"));
}

}  // namespace
