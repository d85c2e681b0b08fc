/*
 * Tests for the manifest reader against real folders: each fixture test writes files into an "ext"
 * folder inside a fresh temporary root, reads the record through ReadManifest and compares its
 * members with parsed JSON or expected strings. The cases cover tolerant parsing, the single error
 * record for any malformed or non-UTF-8 manifest, and message lookup confined to "_locales". They
 * also cover icon choice by the keys' leading digits, data URLs confined to the folder, and ids
 * derived from a manifest key. TearDown removes the whole root, so every test starts from an empty
 * folder.
 */
#include "host/extension_manifest.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"

namespace velto_extensions {
namespace {

namespace fs = std::filesystem;
using velto::Value;

class ManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array; it
    // returns null when no folder could be made.
    char pattern[] = "/tmp/velto-manifest-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The extension sits one level below root_, so tests can put files beside it, outside the
    // folder, and check they are never reached.
    folder_ = root_ + "/ext";
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Paths are relative to the extension folder unless a base is given; parent folders are made
  // first, and binary mode writes the bytes as given.
  void write(const std::string& relative, const std::string& contents, const std::string& base = "") {
    fs::path path = fs::path(base.empty() ? folder_ : base) / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next read.
    std::ofstream(path, std::ios::binary) << contents;
  }
  Value read() { return Value(ReadManifest(folder_)); }

  std::string root_, folder_;
};

TEST_F(ManifestTest, TolerantReadingOfHandWrittenManifests) {
  // Comments, single quotes, an unquoted key and trailing commas all appear here, so one read
  // exercises each tolerance at once.
  write("manifest.json", R"({
    // written by hand
    "name": 'Tidy', /* single quotes and comments */
    manifest_version: 3,
    "permissions": ["storage", "<all_urls>", "https://*.a.com/*",],
    "host_permissions": ["https://*.a.com/*", "https://b.com/*"],
    "content_scripts": [{"matches": ["https://b.com/*", "https://c.com/*"]}, "junk"],
    "optional_permissions": ["tabs", 3],
  })");
  Value m = read();
  EXPECT_EQ(m["name"], Value("Tidy"));
  EXPECT_EQ(m["manifestVersion"], Value(3));
  EXPECT_EQ(m["permissions"], velto::parseJSON(R"(["storage"])").value());
  EXPECT_EQ(m["hostPermissions"],
            velto::parseJSON(R"(["<all_urls>","https://*.a.com/*","https://b.com/*","https://c.com/*"])").value());
  EXPECT_EQ(m["optionalPermissions"], velto::parseJSON(R"(["tabs"])").value());
  // Absent text members come back as empty strings rather than being left out.
  EXPECT_EQ(m["version"], Value(""));
  EXPECT_EQ(m["description"], Value(""));
  EXPECT_EQ(m["hasAction"], Value(false));

  // Empty text, a non-object top level, a truncated object, trailing text and an unclosed comment
  // each give the same error record with no other members.
  for (const char* broken : {"", "[1]", "{\"a\":", "{\"a\":1} trailing", "{/* never closed"}) {
    write("manifest.json", broken);
    EXPECT_EQ(read(), velto::parseJSON(R"({"error":"Manifest file is missing or unreadable"})").value()) << broken;
  }
  fs::remove(folder_ + "/manifest.json");
  EXPECT_EQ(read()["error"], Value("Manifest file is missing or unreadable"));
}


TEST_F(ManifestTest, NumbersThatCantReachTheUIAndTextThatIsntUTF8) {
  // Infinity and NaN are accepted by the tolerant reader but are not finite numbers.
  write("manifest.json", "{name: 'N', manifest_version: Infinity, extra: NaN}");
  Value m = read();
  EXPECT_EQ(m["name"], Value("N"));
  // A non-finite version falls back to 2.
  EXPECT_EQ(m["manifestVersion"], Value(2));
  // Serializing the record must not collapse to "null", so no non-finite number is left in it.
  EXPECT_NE(velto::JSONText(m), "null");

  // Byte 0xFF can't occur in UTF-8; one such byte makes the whole manifest unreadable.
  write("manifest.json", "{\"name\": \"bad \xFF byte\"}");
  EXPECT_EQ(read(), velto::parseJSON(R"({"error":"Manifest file is missing or unreadable"})").value());
}

TEST_F(ManifestTest, DefaultLocalesThatCouldLeaveTheLocalesFolderAreIgnored) {
  struct Case {
    const char* locale;
    const char* messagesAt;  // where that locale's messages would be read from
  };
  // Each locale contains ".." or "/"; the messages are written where a plain join of "_locales/"
  // and the locale would land, so a lookup that followed it would succeed.
  const Case cases[] = {
      {"en..x", "_locales/en..x/messages.json"},
      {"..", "messages.json"},
      {"x/y", "_locales/x/y/messages.json"},
      {"x/../../out", "out/messages.json"},
  };
  for (const auto& c : cases) {
    write("manifest.json", std::string(R"({"name":"__MSG_secret__","default_locale":")") + c.locale + "\"}");
    write(c.messagesAt, R"({"secret":{"message":"read"}})");
    EXPECT_EQ(read()["name"], Value("__MSG_secret__")) << c.locale;
    // Removing the file keeps one case's messages from answering the next.
    fs::remove(fs::path(folder_) / c.messagesAt);
  }
  // A plain locale name is still read.
  write("manifest.json", R"({"name":"__MSG_secret__","default_locale":"en.GB"})");
  write("_locales/en.GB/messages.json", R"({"secret":{"message":"read"}})");
  EXPECT_EQ(read()["name"], Value("read"));
}

TEST_F(ManifestTest, IconSizesAreTheKeysLeadingDigits) {
  write("a.png", "a");
  write("b.png", "b");
  write("c.png", "c");
  auto png = [](const std::string& bytes) {
    return Value("data:image/png;base64," +
                 velto::encoding::base64Encode(
                     std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
  };
  struct Case {
    const char* icons;
    const char* icon;        // chosen for 128
    const char* actionIcon;  // chosen for 32
  };
  // "0000000000048" reads as 48 and wins both picks. The 20-digit key, too long for any 64-bit
  // integer, still ranks above 48 for the 128 pick, while the 32 pick takes 48. Trailing text
  // after the digits is ignored. Neither "0" nor "x16" outranks "16".
  const Case cases[] = {
      {R"({"16":"a.png","0000000000048":"b.png"})", "b", "b"},
      {R"({"16":"a.png","99999999999999999999":"c.png","48":"b.png"})", "c", "b"},
      {R"({"16px":"a.png","48 big":"b.png"})", "b", "b"},
      {R"({"0":"c.png","x16":"c.png","16":"a.png"})", "a", "a"},
  };
  for (const auto& c : cases) {
    write("manifest.json", std::string(R"({"icons":)") + c.icons + "}");
    Value m = read();
    EXPECT_EQ(m["icon"], png(c.icon)) << c.icons;
    EXPECT_EQ(m["actionIcon"], png(c.actionIcon)) << c.icons;
  }
}

TEST_F(ManifestTest, MessagesFromLocales) {
  write("manifest.json", R"({"name":"__MSG_AppName__","description":"__MSG_nothing__","short_name":"__MSG_short__",
                             "default_locale":"fr","action":{"default_title":"__MSG_title__"}})");
  // Each locale holds a different message, so every member below shows which locale supplied it.
  write("_locales/en_US/messages.json", R"({"appname":{"message":"From en_US"}})");
  write("_locales/fr/messages.json", R"({"appName":{"message":"From fr"},"title":{"message":"Titre"}})");
  write("_locales/en/messages.json", R"({"short":{"message":"Short en"}})");
  Value m = read();
  EXPECT_EQ(m["name"], Value("From en_US"));          // letter case differs; en_US wins over fr
  EXPECT_EQ(m["description"], Value("__MSG_nothing__"));  // names no message: unchanged
  EXPECT_EQ(m["shortName"], Value("Short en"));
  EXPECT_EQ(m["actionTitle"], Value("Titre"));

  // One malformed entry fails the whole record, even one the manifest doesn't use.
  write("_locales/fr/messages.json", R"({"appName":{"message":"From fr"},"unused":{"description":"x"}})");
  EXPECT_EQ(read(), velto::parseJSON(R"({"error":"The localization file _locales/fr/messages.json is invalid"})").value());
  // A default locale can't name a folder outside "_locales".
  write("manifest.json", R"({"name":"__MSG_secret__","default_locale":"../../outside"})");
  // Written beside the extension folder: "_locales/../../outside" from the folder lands exactly
  // here.
  write("outside/messages.json", R"({"secret":{"message":"leaked"}})", root_);
  EXPECT_EQ(read()["name"], Value("__MSG_secret__"));
}

TEST_F(ManifestTest, IconsActionsAndPrivateWindows) {
  write("icons/16.png", "sixteen");
  write("icons/48.PNG", "forty-eight");
  write("icons/256.png", "big");
  write("small/24.gif", "gif");
  // The 48 icon is named with a leading "/" and an upper-case extension, and "browser_action"
  // stands in for "action". options_ui's page is given alongside an older options_page.
  write("manifest.json", R"({"icons":{"16":"icons/16.png","48":"/icons/48.PNG","256":"icons/256.png"},
                             "browser_action":{"default_popup":"popup.html"},"incognito":"split",
                             "options_ui":{"page":"options.html"},"options_page":"old.html",
                             "side_panel":{"default_path":"panel.html"},"homepage_url":"https://x.example"})");
  auto url = [](const std::string& type, const std::string& bytes) {
    return "data:" + type + ";base64," +
           velto::encoding::base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  };
  Value m = read();
  EXPECT_EQ(m["icon"], Value(url("image/png", "big")));
  EXPECT_EQ(m["actionIcon"], Value(url("image/png", "forty-eight")));  // leading "/" and upper case
  EXPECT_EQ(m["hasAction"], Value(true));
  EXPECT_EQ(m["popup"], Value("popup.html"));
  // options_ui's page wins over options_page.
  EXPECT_EQ(m["optionsPage"], Value("options.html"));
  EXPECT_EQ(m["sidePanel"], Value("panel.html"));
  EXPECT_EQ(m["homepageUrl"], Value("https://x.example"));
  EXPECT_EQ(m["incognitoSplit"], Value(true));
  EXPECT_EQ(m["incognitoAllowed"], Value(true));

  // The gif is the largest icon here, so it is picked for both sizes, with its type taken from the
  // extension.
  write("manifest.json", R"({"icons":{"16":"icons/16.png","24":"small/24.gif"},"incognito":"not_allowed"})");
  m = read();
  EXPECT_EQ(m["icon"], Value(url("image/gif", "gif")));
  EXPECT_EQ(m["actionIcon"], Value(url("image/gif", "gif")));
  EXPECT_EQ(m["incognitoSplit"], Value(false));
  EXPECT_EQ(m["incognitoAllowed"], Value(false));
}

TEST_F(ManifestTest, DataURLsStayInsideTheFolder) {
  write("secret.png", "outside", root_);
  write("icon.txt", "text");
  write("empty.png", "");
  // A link inside the folder that points outside it.
  fs::create_symlink(root_ + "/secret.png", folder_ + "/link.png");
  EXPECT_EQ(DataURL(folder_, "../secret.png"), std::nullopt);
  EXPECT_EQ(DataURL(folder_, "a/../../secret.png"), std::nullopt);
  EXPECT_EQ(DataURL(folder_, "link.png"), std::nullopt);
  EXPECT_EQ(DataURL(folder_, "icon.txt"), std::nullopt);
  // An empty image file gives no URL, nor do an empty path and ".".
  EXPECT_EQ(DataURL(folder_, "empty.png"), std::nullopt);
  EXPECT_EQ(DataURL(folder_, ""), std::nullopt);
  EXPECT_EQ(DataURL(folder_, "."), std::nullopt);
  write("in/a.svg", "<svg/>");
  // "." and ".." that stay inside the folder are resolved, and ".svg" maps to image/svg+xml.
  EXPECT_EQ(DataURL(folder_, "in/./x/../a.svg"), std::optional<std::string>("data:image/svg+xml;base64,PHN2Zy8+"));
}

TEST(ExtensionIds, IdsAndKeys) {
  EXPECT_TRUE(IsExtensionId("abcdefghijklmnopabcdefghijklmnop"));
  // 31 letters; the next case has a "q", just past "p"; the one after starts with an upper-case
  // letter.
  EXPECT_FALSE(IsExtensionId("abcdefghijklmnopabcdefghijklmno"));
  EXPECT_FALSE(IsExtensionId("abcdefghijklmnopabcdefghijklmnoq"));
  EXPECT_FALSE(IsExtensionId("Abcdefghijklmnopabcdefghijklmnop"));

  // The id is the first 16 bytes of the key's digest, a nibble per letter from "a".
  std::vector<uint8_t> key = {1, 2, 3, 4, 5};
  auto digest = velto::crypto::sha256(key);
  std::string expected;
  for (int i = 0; i < 16; ++i) {
    expected += static_cast<char>('a' + (digest[i] >> 4));
    expected += static_cast<char>('a' + (digest[i] & 15));
  }
  // Five bytes encode to eight characters ending in one "=", which the assertion below relies on.
  std::string text = velto::encoding::base64Encode(key);
  EXPECT_EQ(IdForKey(text), expected);
  EXPECT_EQ(IdForKey(text.substr(0, 3) + "\n -" + text.substr(3)), expected);  // stray characters are skipped
  ASSERT_EQ(text.back(), '=');
  EXPECT_EQ(IdForKey(text.substr(0, text.find('='))), expected);  // padding is optional
  EXPECT_TRUE(IsExtensionId(*IdForKey(text)));
  // Empty text and text with no base64 letters give no id.
  EXPECT_EQ(IdForKey(""), std::nullopt);
  EXPECT_EQ(IdForKey("!!"), std::nullopt);
}

}  // namespace
}  // namespace velto_extensions
