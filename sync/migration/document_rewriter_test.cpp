/*
 * Checks DocumentRewriter against a fixed old folder, new folder and one alias: the text rules
 * case by case, key renaming in both member orders and inside nesting, and the rewriting of real
 * files in a scratch folder.
 */
#include "sync/migration/document_rewriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/json.h"
#include "sync/sync_test_support.h"

namespace {

namespace fs = std::filesystem;
using sync_app::testing::readAll;
using sync_app::testing::writeAll;

const std::string kOld = "/home/u/.local/share/com.quarrimel.browser";
const std::string kNew = "/home/u/.local/share/com.velto.browser";

DocumentRewriter rewriter() { return DocumentRewriter(kOld, kNew, {"/real/com.quarrimel.browser"}); }

TEST(DocumentRewriterTest, Texts) {
  struct Case {
    std::string in, out;
  };
  // Scheme and view-source prefixes match in any case while the rest of the text keeps its own
  // case; paths match only exactly and on a component boundary, and the alias maps into the new
  // folder.
  std::vector<Case> cases = {
      {"QUARRIMEL://kelo/settings?x=1", "velto://game/settings?x=1"},
      {"quarrimel://kelopage", "velto://kelopage"},
      {"quarrimel://kelo#Top", "velto://game#Top"},
      {"view-source:chrome://kelo", "view-source:chrome://game"},
      {"VIEW-SOURCE:Quarrimel://Kelo/A", "VIEW-SOURCE:velto://game/A"},
      {"chrome://kelopage", "chrome://kelopage"},
      {"https://quarrimel.example/", "https://quarrimel.example/"},
      {kOld, kNew},
      {kOld + "/Chromium/Default", kNew + "/Chromium/Default"},
      {kOld + "2/x", kOld + "2/x"},
      {"/real/com.quarrimel.browser/Downloads", kNew + "/Downloads"},
      {"/HOME/u/.local/share/com.quarrimel.browser", "/HOME/u/.local/share/com.quarrimel.browser"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rewriter().string(c.in), c.out) << c.in;
}

TEST(DocumentRewriterTest, KeysAreRenamedAndTheNewKeysValueWins) {
  // Both member orders must give the same result: the old key is dropped because the new key is
  // present, and a string value that equals a key name is not renamed.
  for (const char* text : {R"({"openLinksInSmallKelo":true,"openLinksInRiredoVelto":false,"v":"qm_sync_key"})",
                           R"({"openLinksInRiredoVelto":false,"v":"qm_sync_key","openLinksInSmallKelo":true})"}) {
    auto rewritten = rewriter().value(*velto::parseJSON(text));
    EXPECT_EQ(velto::JSONText(rewritten, {.sortedKeys = true}), R"({"openLinksInRiredoVelto":false,"v":"qm_sync_key"})")
        << text;
  }
  auto nested = rewriter().value(*velto::parseJSON(R"([{"qm_sync_key":["quarrimel://x"]},1,null])"));
  // Inside arrays, a key is renamed and a nested URL is rewritten, while numbers and null pass
  // through.
  EXPECT_EQ(velto::JSONText(nested), R"([{"vc_sync_key":["velto://x"]},1,null])");
}

TEST(DocumentRewriterTest, Files) {
  sync_app::testing::ScratchFolder scratch;
  // Unchanged: same bytes, layout and time.
  std::string plain = scratch / "plain.json";
  writeAll(plain, "{ \"a\" : [1, 2] }\n");
  struct stat before {};
  ::stat(plain.c_str(), &before);
  // An unchanged file keeps its bytes, modification time and inode, showing it was not rewritten.
  EXPECT_FALSE(rewriter().rewriteFile(plain));
  struct stat after {};
  ::stat(plain.c_str(), &after);
  EXPECT_EQ(readAll(plain), "{ \"a\" : [1, 2] }\n");
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // Changed: written compactly, the solidus unescaped, the permission bits kept.
  std::string secret = scratch / "secret.json";
  // The escaped solidus parses to the old URL, and the compact output writes / unescaped.
  writeAll(secret, "\"quarrimel:\\/\\/kelo\"");
  ::chmod(secret.c_str(), 0600);
  EXPECT_TRUE(rewriter().rewriteFile(secret));
  EXPECT_EQ(readAll(secret), "\"velto://game\"");
  struct stat mode {};
  ::stat(secret.c_str(), &mode);
  EXPECT_EQ(mode.st_mode & 07777, 0600u);

  std::string broken = scratch / "broken.json";
  writeAll(broken, "{\"u\":\"quarrimel://x\"");
  // A truncated document is neither rewritten nor reported as an error, and parses rejects it; a
  // missing file throws.
  EXPECT_FALSE(rewriter().rewriteFile(broken));
  EXPECT_EQ(readAll(broken), "{\"u\":\"quarrimel://x\"");
  EXPECT_FALSE(DocumentRewriter::parses(broken));
  EXPECT_THROW(rewriter().rewriteFile(scratch / "missing.json"), std::exception);

  std::string plist = scratch / "a.plist";
  writeAll(plist, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><true/></dict></plist>");
  // A .plist file is checked as a property list, not as JSON.
  EXPECT_TRUE(DocumentRewriter::parses(plist));
  writeAll(plist, "not a list");
  EXPECT_FALSE(DocumentRewriter::parses(plist));
}

}  // namespace
