/*
 * Tests SealedLogins and LegacyPasswords with a fake sealer that spells out the password, origin
 * and user name it was given, so each expected string shows what a password was sealed for. The
 * first test covers which realms become origins, duplicate and failing logins, replies that yield
 * nothing, and what reaches the log. The second round-trips plain passwords through hide and
 * rewrite with test keys. The third covers lone surrogate escapes.
 */
#include "sync/sealed_logins.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/log.h"
#include "sync/sync_test_support.h"

namespace sync_app {
namespace {

velto::Value json(const std::string& text) { return *velto::parseJSON(text); }

std::string sealFake(const std::string& p, const std::string& o, const std::string& u) {
  if (p == "unsealable") throw SyncKeysError(SyncKeysFailure::format);
  return "S(" + p + "|" + o + "|" + u + ")";
}

TEST(SealedLoginsTest, LoginsComeSealedAndOnlyForWebOrigins) {
  velto::log::Capture log;
  auto sealed = SealedLogins::from(json(R"({"logins":[
      {"realm":"https://a.com/","username":"ada","password":"pw1","created":5},
      {"realm":"https://a.com/","username":"ada","password":"second","created":6},
      {"realm":"http://b.com:8080","username":"bo","password":"pw2","created":7},
      {"realm":"https://c.com//","username":"c","password":"x","created":1},
      {"realm":"https://d.com/path","username":"d","password":"x","created":1},
      {"realm":"ftp://e.com","username":"e","password":"x","created":1},
      {"realm":"https://f.com","username":"f","password":"unsealable","created":2}]})"),
                                    sealFake);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(velto::JSONText(velto::Value(*sealed)),
            R"J([{"origin":"https://a.com","username":"ada","sealed":"S(pw1|https://a.com|ada)","created":5},)J"
            R"J({"origin":"http://b.com:8080","username":"bo","sealed":"S(pw2|http://b.com:8080|bo)","created":7},)J"
            R"J({"origin":"https://f.com","username":"f","passwordless":true,"created":2}])J");
  EXPECT_EQ(SealedLogins::from(json(R"({"logins":[]})"), sealFake)->size(), 0u);
  // A single login whose "created" isn't a number fails the whole reply, not just that login.
  EXPECT_FALSE(SealedLogins::from(
      json(R"({"logins":[{"realm":"https://a.com","username":"a","password":"p","created":"soon"}]})"), sealFake));
  EXPECT_FALSE(SealedLogins::from(json(R"({"error":"locked profile"})"), sealFake));
  EXPECT_FALSE(SealedLogins::from(std::nullopt, sealFake));
  std::string all;
  for (auto& l : log.lines()) all += l + "\n";
  EXPECT_NE(all.find("[sync] reading passwords: locked profile\n"), std::string::npos);
  EXPECT_NE(all.find("[sync] reading passwords: no reply\n"), std::string::npos);
  EXPECT_NE(all.find("[sync] reading passwords: a malformed login; not syncing passwords now"), std::string::npos);
  // No password or user name ever reaches the log.
  EXPECT_EQ(all.find("pw1"), std::string::npos);
  EXPECT_EQ(all.find("ada"), std::string::npos);
}

TEST(LegacyPasswordsTest, PlainPasswordsAreSealedForTheUIAndOpenedBeforeWriting) {
  auto keys = testing::keysOf(4);
  // A legacy password sits both in an item keyed "pw:..." and under a top-level "pw:" key;
  // "pw:bare" holds a string rather than an object and is left out of the UI text.
  std::string stored =
      R"({"items":[{"k":"pw:https://a.com","v":{"o":"https://a.com","u":"ada","p":"hunter2","n":1}}],)"
      R"("pw:https://b.com":{"v":{"o":"https://b.com","u":"bo","p":"b-pass"}},"pw:bare":"dropped","note":"a/b"})";
  auto hidden = LegacyPasswords::hide(stored, *keys);
  ASSERT_TRUE(hidden);
  velto::Value ui = json(*hidden);
  const velto::Value& first = ui["items"].asArray()[0]["v"];
  EXPECT_EQ(first.find("p"), nullptr);
  EXPECT_EQ(keys->openPassword(first["s"].asString(), "https://a.com", "ada"), "hunter2");
  EXPECT_EQ(first["n"], velto::Value(1));
  EXPECT_EQ(ui.find("pw:bare"), nullptr);
  EXPECT_EQ(ui["note"], velto::Value("a/b"));
  EXPECT_EQ(hidden->find("a\\/b"), std::string::npos);  // "/" isn't escaped

  // Rewriting with hiding false opens each "s" back into "p" for the same origin and user name.
  velto::Value back = json(LegacyPasswords::rewrite(*hidden, *keys, false));
  EXPECT_EQ(back["items"].asArray()[0]["v"]["p"], velto::Value("hunter2"));
  EXPECT_EQ(back["items"].asArray()[0]["v"].find("s"), nullptr);
  EXPECT_EQ(back["pw:https://b.com"]["v"]["p"], velto::Value("b-pass"));

  // A sealed password for another origin fails the write.
  std::string moved = *hidden;
  size_t at = moved.find("\"o\":\"https://a.com\"");
  moved.replace(at, 19, "\"o\":\"https://x.com\"");
  EXPECT_THROW(LegacyPasswords::rewrite(moved, *keys, false), SyncKeysError);

  // Without the marker the text passes untouched; with it, it is re-serialised.
  EXPECT_EQ(*LegacyPasswords::hide("{ \"a\" : 1 }", *keys), "{ \"a\" : 1 }");
  // The marker is looked for in the raw text, so only this second text is parsed, and it is
  // written back without its spaces.
  EXPECT_EQ(*LegacyPasswords::hide("{ \"pw:x\" : 1 }", *keys), "{\"pw:x\":1}");
  velto::log::Capture log;
  EXPECT_FALSE(LegacyPasswords::hide("{\"pw:x\": [", *keys));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("[sync] a sync document with legacy passwords couldn't be sealed (", 0), 0u);
}

TEST(LegacyPasswordsTest, LoneSurrogateEscapesAreReplaced) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"("\ud800")", R"("\ufffd")"},
      {R"("\udc00x")", R"("\ufffdx")"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {R"("\\ud800")", R"("\\ud800")"},  // an escaped backslash starts no escape
      {R"("\ud800\u0041")", R"("\ufffd\u0041")"},
      {R"("\u00e9\")", R"("\u00e9\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(LegacyPasswords::withoutLoneSurrogates(c.in), c.out) << c.in;
  auto keys = testing::keysOf(4);
  // A lone surrogate in a kept value becomes the UTF-8 bytes of U+FFFD, and the "pw:x" entry,
  // whose value is a string, is dropped.
  EXPECT_EQ(*LegacyPasswords::hide(R"({"pw:x":"\ud800","t":"\ud800"})", *keys), "{\"t\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace sync_app
