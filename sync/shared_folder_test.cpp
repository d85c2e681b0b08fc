/*
 * Exercises SharedFolderDirectory against a fresh scratch folder, with the shared root at Shared
 * inside it, so anything written beside the root can be seen. The fixture builds a new directory
 * object for each read or batch, so no state carries over from one call to the next. apply takes a
 * JSON array of changes and returns the paths that conflicted, or throws; failure() turns a throw
 * into its message. kinds() flattens a scan into one string, so a single comparison checks both
 * order and judgement. Later tests cover link parsing, change batches, escapes from the root, and
 * the helpers that name, adopt, resolve and discard folders.
 */
#include "sync/shared_folder_directory.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/json.h"
#include "sync/sync_test_support.h"

namespace sync_app {
namespace {

namespace fs = std::filesystem;
using velto::Value;

// Builds the XML property list of a link, with the URL placed in the string element as given.
std::string webloc(const std::string& url) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>URL</key><string>" + url +
         "</string></dict></plist>\n";
}

class SharedFolderTest : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch;
  fs::path root = scratch.path() / "Shared";
  void SetUp() override { fs::create_directories(root); }
  SharedFolderDirectory directory(SharedFolderDirectory::Identity identity = std::nullopt) {
    return SharedFolderDirectory(root.string(), identity, SharedFolderDirectory::sharedCoordination());
  }
  const Value& entries(const Value& result) { return result["root"]["entries"]; }
  // Flattens the root's entries to file:kind or file:kind/reason, each followed by a space.
  std::string kinds(const Value& result) {
    std::string out;
    Value list = entries(result);
    for (auto& e : list.asArray())
      out += e["file"].asString() + ":" + e["kind"].asString() +
             (e.find("reason") ? "/" + e["reason"].asString() : "") + " ";
    return out;
  }
  // Uses a fresh directory with no identity and the shared coordination for each batch.
  Value apply(const std::string& changes) { return directory().apply(changes); }
  // Returns the exception's message, or <applied> when the batch went through.
  std::string failure(const std::string& changes) {
    try {
      apply(changes);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<applied>";
  }
};

TEST_F(SharedFolderTest, TheScanSortsAndJudgesEveryKindOfItem) {
  testing::writeAll(root / "a.WEBLOC", webloc("https://a.example"));
  testing::writeAll(root / "a.txt", "notes");
  fs::create_symlink(scratch.path(), root / "b.webloc");
  // Text that isn't a property list is still a link: the scan keeps any valid UTF-8 and needs no
  // URL in it.
  testing::writeAll(root / "exact.webloc", std::string(65536, ' '));
  testing::writeAll(root / "over.webloc", std::string(65537, ' '));
  // No x.webloc sits beside this placeholder, so it shows as x.webloc waiting to download.
  testing::writeAll(root / ".x.webloc.icloud", "");
  testing::writeAll(root / ".y.txt.icloud", "");
  testing::writeAll(root / ".DS_Store", "");
  fs::create_directories(root / "Tool.app" / "Contents");
  fs::create_directories(root / "sub");
  testing::writeAll(root / "sub" / ".velto-folder.json", "[\"order\"]");
  // A placeholder for the manifest itself: the real manifest is still read, but manifestPending
  // stays true.
  testing::writeAll(root / "sub" / "..velto-folder.json.icloud", "");
  Value result = directory().read();
  ASSERT_EQ(result["exists"], Value(true)) << velto::JSONText(result);
  // The order follows a byte sort of the names on disk. The placeholder starts with a dot and
  // comes first, then Tool.app with its uppercase T, then the lowercase names. .DS_Store is
  // hidden, and .y.txt.icloud is dropped because it stands for a non-link. The two files of spaces
  // sit on either side of the 65536-byte link limit, so only exact.webloc is read.
  EXPECT_EQ(kinds(result),
            "x.webloc:pending/download Tool.app:pending/unreadable a.WEBLOC:link a.txt:pending/unreadable "
            "b.webloc:pending/unreadable exact.webloc:link over.webloc:pending/unreadable sub:dir ");
  // sub sorts last, so its entry is the last in the array. Index 2 is a.WEBLOC, whose extension
  // matches without regard to case.
  const Value& sub = entries(result).asArray().back()["level"];
  EXPECT_EQ(sub["manifest"], Value("[\"order\"]"));
  EXPECT_EQ(sub["manifestPending"], Value(true));
  EXPECT_EQ(entries(result).asArray()[2]["text"], Value(webloc("https://a.example")));
}

TEST_F(SharedFolderTest, TheRootMustStillBeTheFolderThatWasAdded) {
  auto identity = SharedFolderDirectory::identityOf(root.string());
  ASSERT_TRUE(identity);
  // The identity taken from the root's own inode matches, so the scan runs.
  EXPECT_EQ(directory(identity).read()["exists"], Value(true));
  // A symbolic link to the folder: scanned without an identity, replaced with one.
  fs::path link = scratch.path() / "Link";
  fs::create_symlink(root, link);
  // With an identity, the root is opened without following links, so a link to the very same
  // folder counts as replaced.
  SharedFolderDirectory viaLink(link.string(), identity, nullptr);
  EXPECT_EQ(viaLink.read()["error"], Value("\u201cLink\u201d isn\u2019t the folder Velto added any more."));
  EXPECT_EQ(SharedFolderDirectory(link.string(), std::nullopt, nullptr).read()["exists"], Value(true));
  // Deleted and made again: another inode.
  // (Made beside it first, so it can't get the old inode back.)
  fs::create_directories(scratch.path() / "Again");
  fs::remove_all(root);
  fs::rename(scratch.path() / "Again", root);
  EXPECT_EQ(directory(identity).read()["error"], Value("\u201cShared\u201d isn\u2019t the folder Velto added any more."));
  fs::remove_all(root);
  // With the folder gone, the root is missing, which carries no error message.
  EXPECT_EQ(velto::JSONText(directory(identity).read()), R"({"exists":false})");
  // Changes to a missing root are refused with an exception, not reported as conflicts.
  EXPECT_THROW(directory(identity).apply("[]"), SharedFolderDirectory::Failure);
}

TEST_F(SharedFolderTest, TheScanStopsAtItsLimits) {
  // Eight levels of folders are scanned; the folders inside the eighth are not entered.
  fs::path deep = root;
  for (int i = 1; i <= 9; ++i) deep /= "d" + std::to_string(i);
  fs::create_directories(deep);
  Value level = directory().read()["root"];
  for (int i = 1; i <= 8; ++i) {
    // Levels d1 to d8 each hold a single folder entry. The level inside d8 lists d9 but does not
    // enter it, so the depth limit here is 8.
    ASSERT_EQ(level["entries"].asArray().size(), 1u) << i;
    const Value& e = level["entries"].asArray()[0];
    ASSERT_EQ(e["kind"], Value("dir")) << i;
    level = e["level"];
  }
  EXPECT_EQ(velto::JSONText(level["entries"]), R"([{"kind":"pending","file":"d9","reason":"unreadable"}])");
  // Removing d1 leaves only the new files to be counted below.
  fs::remove_all(root / "d1");

  // 20,001 entries, the last a hidden file: too big.
  for (int i = 0; i < 20000; ++i) testing::writeAll(root / ("n" + std::to_string(i) + ".txt"), "");
  // 20,000 names sit exactly at the limit and are still scanned.
  EXPECT_EQ(directory().read()["exists"], Value(true));
  // One more name goes over the limit, because names() counts hidden names even though they make
  // no entry. The 32 MB in the message is the byte limit.
  testing::writeAll(root / ".hidden", "");
  EXPECT_EQ(directory().read()["error"],
            Value("\u201cShared\u201d holds more than 20000 items or 32 MB of links; Velto syncs smaller folders."));
}

TEST_F(SharedFolderTest, WritesCreateOnlyFreeNamesAndReplaceOnlyTheVersionSeen) {
  auto write = [&](const std::string& path, const std::string& url, const std::string& extra = "") {
    Value change = Value::object({{"op", "write"}, {"path", path}, {"text", webloc(url)}});
    return velto::JSONText(apply("[" + velto::JSONText(change).insert(velto::JSONText(change).size() - 1, extra) + "]"));
  };
  // A write with neither create nor expect only creates a new name. A second write to the same
  // name is a conflict and leaves the first URL in place.
  EXPECT_EQ(write("a.webloc", "https://one"), R"({"conflict":[]})");
  EXPECT_EQ(write("a.webloc", "https://two"), R"({"conflict":["a.webloc"]})");
  EXPECT_EQ(write("a.webloc", "https://two", R"(,"create":false,"expect":"https://other")"),
            R"({"conflict":["a.webloc"]})");
  EXPECT_EQ(write("a.webloc", "https://two", R"(,"create":false,"expect":"https://one")"), R"({"conflict":[]})");
  // Reads the URL back through a Folder holding a fresh descriptor of the root; the temporary
  // Folder closes it.
  EXPECT_EQ(*SharedFolderDirectory::linkURL(
                SharedFolderDirectory::Folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY), root.string()), "a.webloc"),
            "https://two");
  // A link whose text holds a NUL is read without stopping the process (the library's copying
  // getter asserts on it).
  std::string withNul = webloc(std::string("https://n\0ul", 12));
  auto read = SharedFolderDirectory::urlOfLink(withNul);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->substr(0, 10), std::string("https://n\0", 10));
  // Replacing a name that doesn't exist is a conflict.
  EXPECT_EQ(write("gone.webloc", "https://x", R"(,"create":false,"expect":"https://x")"),
            R"({"conflict":["gone.webloc"]})");
  // The manifest is written with create false even though none existed yet, and it needs no
  // expect.
  EXPECT_EQ(velto::JSONText(apply(R"([{"op":"write","path":".velto-folder.json","text":"[1]","create":false}])")),
            R"({"conflict":[]})");
  EXPECT_EQ(testing::readAll(root / ".velto-folder.json"), "[1]");
  // A parent folder that doesn't exist gives a conflict, not a failure.
  EXPECT_EQ(write("missing/b.webloc", "https://y"), R"({"conflict":["missing/b.webloc"]})");
  // Nothing was left beside the folder.
  for (auto& e : fs::directory_iterator(scratch.path())) EXPECT_EQ(e.path().filename(), "Shared");

  // A batch stops at its first conflict.
  EXPECT_EQ(velto::JSONText(apply(R"([{"op":"mkdir","path":"f"},{"op":"mkdir","path":"a.webloc"},)"
                                  R"({"op":"mkdir","path":"g"}])")),
            R"({"conflict":["a.webloc"]})");
  // f was made before the conflict on a.webloc, which already exists as a file; g comes after the
  // conflict and was never tried.
  EXPECT_TRUE(fs::is_directory(root / "f"));
  EXPECT_FALSE(fs::exists(root / "g"));
}

TEST_F(SharedFolderTest, AFolderAtTheRootOfItsOwnFileSystemTakesLinksAndItsOrder) {
  testing::MountedFolder drive(root);
  // Skipped where mounting isn't allowed. At a mount point the writes still land in the root, and
  // the listing afterwards holds exactly the two written names.
  if (!drive.mounted()) GTEST_SKIP() << "no right to mount a file system here";
  EXPECT_EQ(velto::JSONText(apply("[" +
                                  velto::JSONText(Value::object(
                                      {{"op", "write"}, {"path", "a.webloc"}, {"text", webloc("https://usb")}})) +
                                  R"(,{"op":"write","path":".velto-folder.json","text":"[2]","create":false}])")),
            R"({"conflict":[]})");
  EXPECT_EQ(testing::readAll(root / ".velto-folder.json"), "[2]");
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".velto-folder.json", "a.webloc"}));
}

TEST_F(SharedFolderTest, NoChangeReachesOutsideTheRoot) {
  fs::create_directories(scratch.path() / "outside");
  // escape is a link to a folder outside the root, and l.webloc is a link to a link file outside
  // it; changes through either must be refused.
  fs::create_symlink(scratch.path() / "outside", root / "escape");
  testing::writeAll(scratch.path() / "outside" / "t.webloc", webloc("https://t"));
  fs::create_symlink(scratch.path() / "outside" / "t.webloc", root / "l.webloc");
  const std::string outside = "A folder change pointed outside the shared folder.";
  // Each change throws before anything is written. Absolute, empty, .. and . paths, paths through
  // links, and a non-string path all get the same message; other operations have messages of their
  // own.
  struct Case {
    std::string change, message;
  } cases[] = {
      {R"({"op":"write","path":"/etc/x.webloc","text":"x"})", outside},
      {R"({"op":"write","path":"","text":"x"})", outside},
      {R"({"op":"write","path":"../x.webloc","text":"x"})", outside},
      {R"({"op":"write","path":"a/./x.webloc","text":"x"})", outside},
      {R"({"op":"write","path":"escape/x.webloc","text":"x"})", outside},
      {R"({"op":"delete","path":"l.webloc","expect":"https://t"})", outside},
      {R"({"op":"write","path":7,"text":"x"})", outside},
      {R"({"op":"write","path":"notes.txt","text":"x"})", "Only links and the folder\u2019s order are written."},
      {R"({"op":"move","path":"x.webloc","to":"../y.webloc"})", "A rename pointed outside the shared folder."},
      {R"({"op":"delete","path":"x.txt","expect":"u"})", "Only links are deleted."},
      {R"({"op":"chmod","path":"x.webloc"})", "Unknown folder change \u201cchmod\u201d."},
  };
  for (const Case& c : cases) EXPECT_EQ(failure("[" + c.change + "]"), c.message) << c.change;
  // A batch that isn't a JSON array gets its own message.
  EXPECT_EQ(failure("{}"), "The folder changes couldn\u2019t be read.");
  // Neither the outside folder nor the link's target was changed.
  EXPECT_FALSE(fs::exists(scratch.path() / "outside" / "x.webloc"));
  EXPECT_TRUE(fs::exists(scratch.path() / "outside" / "t.webloc"));
  // Doubled slashes are only separators.
  fs::create_directories(root / "a");
  EXPECT_EQ(velto::JSONText(apply(R"([{"op":"write","path":"a//b.webloc","text":"x"}])")), R"({"conflict":[]})");
  EXPECT_TRUE(fs::exists(root / "a" / "b.webloc"));
}

TEST_F(SharedFolderTest, MovesDeletesAndFolderRemoval) {
  testing::writeAll(root / "a.webloc", webloc("https://a"));
  testing::writeAll(root / "b.webloc", webloc("https://b"));
  fs::create_directories(root / "folder");
  // A move to a non-link name throws, and a move onto an existing name is a conflict.
  EXPECT_EQ(failure(R"([{"op":"move","path":"a.webloc","to":"a.txt"}])"), "Only links and folders are renamed.");
  EXPECT_EQ(velto::JSONText(apply(R"([{"op":"move","path":"a.webloc","to":"b.webloc"}])")),
            R"({"conflict":["b.webloc"]})");
  // A move whose source is missing is neither a conflict nor an error. The later moves in the
  // batch still run, so c.webloc ends up in the renamed folder.
  EXPECT_EQ(velto::JSONText(apply(R"([{"op":"move","path":"gone.webloc","to":"c.webloc"},)"
                                  R"({"op":"move","path":"a.webloc","to":"folder/c.webloc"},)"
                                  R"({"op":"move","path":"folder","to":"Renamed Folder"}])")),
            R"({"conflict":[]})");
  EXPECT_TRUE(fs::exists(root / "Renamed Folder" / "c.webloc"));
  // A delete whose link changed meanwhile leaves it; a link only in the cloud is asked for.
  EXPECT_EQ(velto::JSONText(apply(R"([{"op":"delete","path":"b.webloc","expect":"https://old"}])")),
            R"({"conflict":[]})");
  EXPECT_TRUE(fs::exists(root / "b.webloc"));
  testing::writeAll(root / ".cloud.webloc.icloud", "");
  // The placeholder's conflict stops the batch before the delete of b.webloc; the next apply does
  // that delete.
  EXPECT_EQ(velto::JSONText(apply(R"([{"op":"delete","path":"cloud.webloc","expect":"u"},)"
                                  R"({"op":"delete","path":"b.webloc","expect":"https://b"}])")),
            R"({"conflict":["cloud.webloc"]})");
  apply(R"([{"op":"delete","path":"b.webloc","expect":"https://b"}])");
  EXPECT_FALSE(fs::exists(root / "b.webloc"));
  // An empty folder with only housekeeping goes with it; one with a link stays.
  fs::create_directories(root / "empty");
  testing::writeAll(root / "empty" / ".DS_Store", "");
  testing::writeAll(root / "empty" / ".velto-folder.json", "[]");
  // rmdir removes a folder that holds only hidden housekeeping files such as the manifest. It
  // leaves a folder holding a link in place, without throwing.
  apply(R"([{"op":"rmdir","path":"empty"},{"op":"rmdir","path":"Renamed Folder"}])");
  EXPECT_FALSE(fs::exists(root / "empty"));
  EXPECT_TRUE(fs::exists(root / "Renamed Folder" / "c.webloc"));
}

TEST_F(SharedFolderTest, AdoptingFolders) {
  // Surrounding spaces and leading dots are dropped, and slashes and colons become dashes. A name
  // with nothing left becomes Shared Folder.
  EXPECT_EQ(SharedFolderDirectory::folderName("  ..a/b:c  "), "a-b-c");
  EXPECT_EQ(SharedFolderDirectory::folderName("..."), "Shared Folder");
  // Names are cut to 200 bytes. 150 two-byte letters (300 bytes) give 100 letters, and one more
  // ASCII byte after them changes nothing.
  EXPECT_EQ(SharedFolderDirectory::folderName(std::string(300, 'x')).size(), 200u);
  std::string twoByte;
  for (int i = 0; i < 150; ++i) twoByte += "\u00e9";
  EXPECT_EQ(SharedFolderDirectory::folderName(twoByte).size(), 200u);
  EXPECT_EQ(SharedFolderDirectory::folderName(twoByte + "x").size(), 200u);

  Value first = SharedFolderDirectory::create(root.string(), std::nullopt, "Trip");
  // A second folder with the same name gets the suffix 2, and paths come back canonical.
  Value second = SharedFolderDirectory::create(root.string(), std::nullopt, "Trip");
  EXPECT_EQ(first["path"], Value((fs::canonical(root) / "Trip").string()));
  EXPECT_EQ(second["path"], Value((fs::canonical(root) / "Trip 2").string()));
  auto wrong = SharedFolderDirectory::identityOf(scratch.path().string());
  // Giving the identity of another folder for the parent makes create throw.
  EXPECT_THROW(SharedFolderDirectory::create(root.string(), wrong, "X"), SharedFolderDirectory::Failure);
  testing::writeAll(root / "Trip 2" / "a.webloc", "x");
  Value::Object id2{{"device", second["device"]}, {"inode", second["inode"]}};
  // discard returns false for the folder that now holds a file and true for the untouched empty
  // one; each is checked against its own device and inode.
  EXPECT_FALSE(SharedFolderDirectory::discard(second["path"].asString(), id2));
  Value::Object id1{{"device", first["device"]}, {"inode", first["inode"]}};
  EXPECT_TRUE(SharedFolderDirectory::discard(first["path"].asString(), id1));

  // Each refused path is tried only where it exists on this system. refusedFolder judges the path
  // text itself, so a home folder is refused but a folder inside it is not.
  for (const char* refused : {"/", "/Applications", "/Users/someone", "/home/someone"}) {
    if (!fs::exists(refused)) continue;
    EXPECT_THROW(SharedFolderDirectory::resolve(refused), SharedFolderDirectory::Refused) << refused;
  }
  EXPECT_TRUE(SharedFolderDirectory::refusedFolder("/Users/someone"));
  EXPECT_FALSE(SharedFolderDirectory::refusedFolder("/Users/someone/Shared"));
  // resolve follows a link to the folder's canonical path.
  fs::create_symlink(root / "Trip 2", scratch.path() / "link");
  EXPECT_EQ(SharedFolderDirectory::resolve((scratch.path() / "link").string())["path"],
            Value(fs::canonical(root / "Trip 2").string()));
  try {
    SharedFolderDirectory::resolve((scratch.path() / "none").string());
    FAIL();
  } catch (const SharedFolderDirectory::Failure& f) {
    EXPECT_EQ(f.message, "There\u2019s no folder at " + (scratch.path() / "none").string() + ".");
  }
}

}  // namespace
}  // namespace sync_app
