/*
 * Drives the Dock-tile repair against World, an in-memory Dock list, disk and flag store whose
 * seams capture the World itself, so a World must outlive the Seams it hands out. The tests cover
 * a full run that repoints the former app's tile in place, restarts the Dock and sets the checked
 * flag once. They also cover the table of cases for repointed, a failed restart carried over to
 * the next run, a list that differs between reads, and the path and name helpers.
 */
#include "sync/migration/dock_tile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/json.h"
#include "base/log.h"

namespace {

using namespace LegacyDockTile;
using ::testing::Contains;

const std::string kApp = "/Applications/Velto.app";
const std::string kBundleId = "com.velto.browser";

// Builds an entry shaped like a Dock entry: a file URL with its string type (15 by default), a
// label, and an extra "book" field that a rewrite is expected to drop. An empty bundleId leaves
// the identifier out, so only the path can match the tile.
Tile tile(const std::string& bundleId, const std::string& url, int type = 15, const std::string& label = "x") {
  Tile data{
      {"file-data", velto::Value(Tile{{"_CFURLString", velto::Value(url)}, {"_CFURLStringType", velto::Value(type)}})},
      {"file-label", velto::Value(label)},
      {"book", velto::Value("bookmark")}};
  if (!bundleId.empty()) data.set("bundle-identifier", velto::Value(bundleId));
  return Tile{{"tile-data", velto::Value(std::move(data))}, {"tile-type", velto::Value("file-tile")}};
}

// An unrelated tile; no test disk lists its path, so it reads as absent.
Tile other(const std::string& name) { return tile("com.example." + name, "file:///Applications/" + name + ".app/"); }

// A Dock, a disk and the app's flags held in memory.
struct World {
  std::vector<Tile> apps;
  std::map<std::string, std::string> files;  // path → identity; others absent
  std::map<std::string, bool> flags;
  bool restartWorks = true;
  bool writeWorks = true;
  int restarts = 0;
  std::vector<std::vector<Tile>> written;

  Seams seams() {
    Seams s;
    s.synchronize = [] {};
    // Never returns nullopt, so a run always gets a list to inspect.
    s.read = [this] { return std::optional<std::vector<Tile>>(apps); };
    s.write = [this](const std::vector<Tile>& list) {
      // A refused write records nothing and leaves apps as it was.
      if (!writeWorks) return false;
      written.push_back(list);
      apps = list;
      return true;
    };
    s.restart = [this] {
      ++restarts;
      return restartWorks;
    };
    // operator[] inserts false for an unknown key, which is why the tests check that
    // kRestartPending was removed with count() rather than by reading it.
    s.flag = [this](const std::string& key) { return flags[key]; };
    s.setFlag = [this](const std::string& key, bool value) {
      if (value) {
        flags[key] = true;
      } else {
        flags.erase(key);
      }
    };
    // Answers only file or absent; the unknown answer is exercised by the Classification disk.
    s.disk.identity = [this](const std::string& path) {
      auto found = files.find(path);
      return found == files.end() ? Identity::absent() : Identity::file(found->second);
    };
    return s;
  }
};

// The former app's tile sits third of four, and the repair must keep that index rather than
// append; the log line and the flags show the whole run completed.
TEST(DockTileTest, TheFormerTileIsRepointedInItsPlace) {
  World world;
  world.files[kApp] = "1:10";
  world.apps = {other("a"), other("b"), tile("com.quarrimel.browser", "file:///Applications/Quarrimel.app/"),
                other("c")};
  velto::log::Capture log;
  run(world.seams(), kApp, kBundleId);
  ASSERT_EQ(world.written.size(), 1u);
  const auto& repaired = world.written[0][2].find("tile-data")->asObject();
  EXPECT_EQ(repaired.find("bundle-identifier")->asString(), kBundleId);
  EXPECT_EQ(repaired.find("file-label")->asString(), "Velto");
  EXPECT_FALSE(repaired.contains("book"));
  // The new URL is the app's path as a file URL with a trailing slash, and the string type 15 is
  // kept.
  EXPECT_EQ(velto::JSONText(*repaired.find("file-data"), {.sortedKeys = true}),
            R"({"_CFURLString":"file:///Applications/Velto.app/","_CFURLStringType":15})");
  EXPECT_EQ(world.written[0][2].find("tile-type")->asString(), "file-tile");
  EXPECT_EQ(world.written[0][3], world.apps[3]);
  EXPECT_THAT(log.lines(),
              Contains("Velto: the Dock's Quarrimel tile now opens /Applications/Velto.app; restarting the Dock"));
  EXPECT_EQ(world.restarts, 1);
  // A restart that succeeded marks the check done and leaves no restart pending.
  EXPECT_TRUE(world.flags[kChecked]);
  EXPECT_FALSE(world.flags.count(kRestartPending));

  // Done once: later runs don't look.
  world.apps.push_back(tile("com.quarrimel.browser", "file:///Applications/Quarrimel.app/"));
  // With kChecked set, the run writes nothing even though another former-app tile was added.
  run(world.seams(), kApp, kBundleId);
  EXPECT_EQ(world.written.size(), 1u);
}

TEST(DockTileTest, Classification) {
  // Three kinds of answer: the app itself and a copy of the former app exist, one volume can't
  // answer, and every other path is absent.
  Disk disk{[](const std::string& path) {
              if (path == "/Applications/Velto.app") return Identity::file("1:10");
              if (path == "/Users/u/Quarrimel.app") return Identity::file("1:20");
              if (path == "/Volumes/X/Quarrimel.app") return Identity::unknown();
              return Identity::absent();
            },
            false};
  Tile old = tile("com.quarrimel.browser", "file:///Applications/Quarrimel.app/");
  Tile pinned = tile(kBundleId, "file:///Applications/Velto.app/");
  Tile deadOurs = tile(kBundleId, "file:///Applications/Old%20Copy/Velto.app/");
  Tile liveOld = tile("com.quarrimel.browser", "file:///Users/u/Quarrimel.app/");
  Tile byName = tile("", "file:///Applications/Quarrimel.app/");
  Tile byNameCased = tile("", "/APPLICATIONS/quarrimel.app", 0);
  Tile unknownOld = tile("com.quarrimel.browser", "file:///Volumes/X/Quarrimel.app/");

  struct Case {
    const char* name;
    std::vector<Tile> apps;
    bool caseInsensitive;
    std::optional<std::vector<Tile>> expected;
    bool oldStillLive;
  };
  Tile repaired = rewritten(old, kApp, kBundleId, "Velto");
  // Each case gives the expected list, or nullopt when nothing is repointed, and whether a copy of
  // the former app is still live. A dead tile of ours is repaired in its own place only when a
  // former-app tile is also present, and that former tile then goes. An unknown identity counts as
  // live. A tile found only by a name in another case needs a case-insensitive volume.
  std::vector<Case> cases = {
      {"stale and pinned: the stale one goes",
       {other("a"), old, pinned},
       false,
       std::vector<Tile>{other("a"), pinned},
       false},
      {"two stale: one repaired at the first",
       {deadOurs, other("a"), old},
       false,
       std::vector<Tile>{rewritten(deadOurs, kApp, kBundleId, "Velto"), other("a")},
       false},
      {"a stale tile of ours alone changes nothing", {deadOurs, other("a")}, false, std::nullopt, false},
      {"another copy of the former app stays", {liveOld, other("a")}, false, std::nullopt, true},
      {"an old tile whose disk can't answer counts as live", {unknownOld}, false, std::nullopt, true},
      {"found by name", {byName}, false, std::vector<Tile>{rewritten(byName, kApp, kBundleId, "Velto")}, false},
      {"by name, other case, case-sensitive volume", {byNameCased}, false, std::nullopt, false},
      {"by name, other case, case-insensitive volume",
       {byNameCased},
       true,
       std::vector<Tile>{rewritten(byNameCased, kApp, kBundleId, "Velto")},
       false},
      {"no tile data",
       {Tile{{"x", velto::Value(1)}}, old},
       false,
       std::vector<Tile>{Tile{{"x", velto::Value(1)}}, repaired},
       false},
  };
  for (const auto& c : cases) {
    Disk d = disk;
    d.caseInsensitive = c.caseInsensitive;
    Result result = repointed(c.apps, kApp, kBundleId, "Velto", d);
    // Presence is compared first and contents only when both exist, so a mismatch never
    // dereferences an empty optional.
    EXPECT_EQ(result.apps.has_value(), c.expected.has_value()) << c.name;
    if (result.apps && c.expected) {
      EXPECT_EQ(*result.apps, *c.expected) << c.name;
    }
    EXPECT_EQ(result.oldStillLive, c.oldStillLive) << c.name;
  }
}

// When the write succeeds but the restart fails, kRestartPending is set without kChecked. The next
// run only retries the restart: restarts goes from 1 to 2 while written stays at 1, and then the
// check is marked done.
TEST(DockTileTest, ARestartThatFailsIsCarriedToTheNextLaunch) {
  World world;
  world.files[kApp] = "1:10";
  world.apps = {tile("com.quarrimel.browser", "file:///Applications/Quarrimel.app/")};
  world.restartWorks = false;
  velto::log::Capture log;
  run(world.seams(), kApp, kBundleId);
  EXPECT_EQ(world.written.size(), 1u);
  EXPECT_TRUE(world.flags[kRestartPending]);
  EXPECT_FALSE(world.flags[kChecked]);
  EXPECT_THAT(log.lines(), Contains("Velto: couldn't restart the Dock; trying again next launch"));

  world.restartWorks = true;
  run(world.seams(), kApp, kBundleId);
  EXPECT_EQ(world.written.size(), 1u);
  EXPECT_EQ(world.restarts, 2);
  EXPECT_FALSE(world.flags.count(kRestartPending));
  EXPECT_TRUE(world.flags[kChecked]);

  // A list that can't be written leaves no restart pending and tries again next time.
  World refused;
  refused.files[kApp] = "1:10";
  refused.apps = {tile("com.quarrimel.browser", "file:///Applications/Quarrimel.app/")};
  // When the write is refused, no restart is tried and neither flag is set.
  refused.writeWorks = false;
  run(refused.seams(), kApp, kBundleId);
  EXPECT_FALSE(refused.flags.count(kRestartPending));
  EXPECT_FALSE(refused.flags[kChecked]);
  EXPECT_EQ(refused.restarts, 0);
}

TEST(DockTileTest, APathChangedBetweenThePassesIsLeftAlone) {
  World world;
  world.files[kApp] = "1:10";
  world.apps = {tile("com.quarrimel.browser", "file:///Applications/Quarrimel.app/")};
  Seams seams = world.seams();
  int reads = 0;
  // The second read adds a tile of ours at another path; with the list changed between reads, run
  // writes nothing and sets no flag.
  seams.read = [&]() -> std::optional<std::vector<Tile>> {
    if (++reads == 2) world.apps.push_back(tile(kBundleId, "file:///Elsewhere/Velto.app/"));
    return world.apps;
  };
  run(seams, kApp, kBundleId);
  EXPECT_TRUE(world.written.empty());
  EXPECT_FALSE(world.flags.count(kRestartPending));
  EXPECT_FALSE(world.flags[kChecked]);
}

TEST(DockTileTest, PathsAndNames) {
  // lexical resolves . and .. and drops a trailing slash; .. at the root stays at the root, and a
  // relative path gives nothing.
  EXPECT_EQ(lexical("/Applications/./X/../Velto.app/"), "/Applications/Velto.app");
  EXPECT_EQ(lexical("/"), "/");
  EXPECT_EQ(lexical("/.."), "/");
  EXPECT_FALSE(lexical("Applications/Velto.app"));
  // filePath accepts a localhost host, decodes %20 and drops the trailing slash; a non-file
  // scheme, or string type 3 with a bare path, gives nothing.
  EXPECT_EQ(
      filePath(Tile{{"file-data", velto::Value(Tile{{"_CFURLString", velto::Value("file://localhost/A/B%20C.app/")},
                                                    {"_CFURLStringType", velto::Value(15)}})}}),
      "/A/B C.app");
  EXPECT_FALSE(filePath(Tile{{"file-data", velto::Value(Tile{{"_CFURLString", velto::Value("https://x/A.app")},
                                                             {"_CFURLStringType", velto::Value(15)}})}}));
  EXPECT_FALSE(filePath(Tile{{"file-data", velto::Value(Tile{{"_CFURLString", velto::Value("/A.app")},
                                                             {"_CFURLStringType", velto::Value(3)}})}}));
  // rawName decodes the escaped dot, lowers the case and ignores repeated trailing slashes.
  EXPECT_EQ(
      rawName(Tile{{"file-data", velto::Value(Tile{{"_CFURLString", velto::Value("file:///A/Quarrimel%2Eapp//")}})}}),
      "quarrimel.app");
  // The program's own seams have no Dock to read, so a run changes nothing.
  EXPECT_FALSE(productionSeams(kApp).read());
  EXPECT_FALSE(isInstalled("/Applications/Quarrimel.app"));
  EXPECT_FALSE(isInstalled("/opt/Velto.app"));
}

}  // namespace
