/*
 * Feeds ReadPageMessage rows of kind, JSON text and sending frame, and compares the fields it
 * keeps, written back as JSON text, with what each row expects; a row with no expected fields must
 * be dropped. Further tests check that the rule table lists each kind once and finds each by its
 * name, that text is cut at a character boundary counted in UTF-16 units, and how origins, whole
 * bodies and the size limit are handled.
 */
#include "host/page_view/page_message_reader.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "host/page_view/web_view_helpers.h"

namespace {

using velto::Value;

// One table row: the kind and JSON text as the engine hands them over, whether the main frame sent
// them, and the expected outcome.
struct Case {
  const char* kind;
  std::optional<std::string> json;
  bool main;
  // The fields read, as JSON text; none when the message is dropped.
  std::optional<std::string> fields;
};

// Builds n copies of unit, so the limit cases can state their lengths as numbers rather than
// literals.
std::string repeat(const std::string& unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(PageMessageReader, EveryKindIsCheckedForItsFrameBodyAndFields) {
  // 8,200 units, 8 past the 8,192 the hello url is cut to in the row that uses it.
  const std::string over8k = repeat("a", 8200);
  const Case cases[] = {
      // Valid, from a frame that may send the kind.
      {"hello", R"({"url":"https://a.test/"})", false, R"({"url":"https://a.test/"})"},
      {"hello", std::nullopt, true, "{}"},
      {"displayMediaHello", "[1]", false, "{}"},
      {"firstPaint", R"({"url":"https://a.test/","loaded":1})", true, R"({"url":"https://a.test/","loaded":true})"},
      {"peek", R"({"url":"x"})", false, "{}"},
      {"peekHello", "", false, "{}"},
      {"peekGone", "", false, "{}"},
      {"exclusive", R"({"held":true})", false, R"({"held":true})"},
      {"commandWheel", R"({"dy":1})", false, "{}"},
      {"peekTrace", R"({"a":1})", false, "{}"},
      {"selection", R"({"text":"hi","rect":{"x":1,"y":2,"width":3,"height":4}})", true,
       R"({"text":"hi","rect":{"x":1.0,"y":2.0,"width":3.0,"height":4.0}})"},
      {"newTabLink", R"({"url":"https://b.test/"})", false, R"({"url":"https://b.test/"})"},
      {"linkDrop", R"({"url":"https://b.test/"})", true, R"({"url":"https://b.test/"})"},
      {"perf", R"({"fcp":12.5,"shown":"no"})", true, R"({"fcp":12.5})"},
      {"pageMetrics", R"({"cls":0})", false, "{}"},
      {"scroll", R"({"state":"down"})", true, R"({"state":"down"})"},
      {"fieldFocus", R"({"generation":1,"seq":2,"field":"login","query":"q"})", true,
       R"({"generation":1.0,"seq":2.0,"field":"login","query":"q"})"},
      {"fieldProviderHint", R"({"state":"shown"})", false, R"({"state":"shown"})"},
      {"fieldProvider", R"({"field":"login","generation":3})", false, R"({"field":"login","generation":3.0})"},
      {"verificationCode", R"({"generation":1,"url":"otpauth://x"})", true, R"({"generation":1.0,"url":"otpauth://x"})"},
      {"drm", R"({"keySystem":"com.widevine.alpha","stage":"access"})", false,
       R"({"keySystem":"com.widevine.alpha","stage":"access"})"},
      {"nowPlaying", std::nullopt, false, "{}"},
      {"theme", R"({"color":"#fff","source":7})", true, R"({"color":"#fff"})"},
      {"appBadge", R"({"count":3.7})", true, R"({"count":3.7,"flag":false})"},
      {"pinch", R"({"scale":2})", true, R"({"scale":2.0})"},
      {"pipTrace", std::nullopt, false, "{}"},
      {"notification", R"({"id":"n1","title":"T","silent":1})", false,
       R"({"id":"n1","title":"T","silent":true,"requireInteraction":false})"},
      {"notificationClose", R"({"id":"n1"})", false, R"({"id":"n1"})"},
      {"displayMedia", R"({"id":7,"controller":1,"audio":true,"windowAudio":"window"})", false,
       R"({"id":7,"controller":false,"audio":true,"systemAudio":false,"windowAudio":"window"})"},

      // Main-frame kinds from a sub-frame are dropped.
      {"firstPaint", "{}", false, std::nullopt},
      {"selection", "{}", false, std::nullopt},
      {"linkDrop", "{}", false, std::nullopt},
      {"perf", "{}", false, std::nullopt},
      {"scroll", "{}", false, std::nullopt},
      {"fieldFocus", "{}", false, std::nullopt},
      {"verificationCode", "{}", false, std::nullopt},
      {"theme", "{}", false, std::nullopt},
      {"appBadge", "{}", false, std::nullopt},
      {"pinch", "{}", false, std::nullopt},

      // Kinds that need a body: none, not an object, or not JSON at all.
      {"peek", std::nullopt, true, std::nullopt},
      {"exclusive", "[]", true, std::nullopt},
      {"commandWheel", "\"text\"", true, std::nullopt},
      {"notification", "{\"id\":", true, std::nullopt},
      {"displayMedia", "", true, std::nullopt},
      {"theme", "null", true, std::nullopt},

      // Unknown kinds, and a kind's name in another case.
      {"Hello", "{}", true, std::nullopt},
      {"evil", "{}", true, std::nullopt},
      {"", "{}", true, std::nullopt},

      // Over each limit: cut; wrong types and non-finite numbers: absent.
      {"hello", R"({"url":")" + over8k + R"("})", true, R"({"url":")" + repeat("a", 8192) + R"("})"},
      {"scroll", R"({"state":"downwards!"})", true, R"({"state":"downward"})"},
      {"fieldFocus", R"({"generation":"1","seq":null,"field":"abcdefghijklmnopq"})", true,
       R"({"field":"abcdefghijklmnop"})"},
      {"notificationClose", R"({"id":")" + repeat("x", 129) + R"("})", false, R"({"id":")" + repeat("x", 128) + R"("})"},
      {"selection", R"({"text":"a","rect":{"x":1,"y":2,"width":"3","height":4}})", true, R"({"text":"a"})"},
      {"selection", R"({"rect":[1,2,3,4]})", true, "{}"},
      {"drm", R"({"keySystem":5,"stage":["access"]})", false, "{}"},
      {"pinch", R"({"scale":"2"})", true, "{}"},
      {"exclusive", R"({"held":"yes"})", false, R"({"held":false})"},
      // The request id: whole numbers from 1 to 2^31 - 1 only; "controller" only when exactly true.
      {"displayMedia", R"({"id":0})", false, R"({"controller":false,"audio":false,"systemAudio":false})"},
      {"displayMedia", R"({"id":2.5,"controller":true})", false, R"({"controller":true,"audio":false,"systemAudio":false})"},
      {"displayMedia", R"({"id":2147483648})", false, R"({"controller":false,"audio":false,"systemAudio":false})"},
      {"displayMedia", R"({"id":2147483647})", false,
       R"({"id":2147483647,"controller":false,"audio":false,"systemAudio":false})"},
  };
  // The label holds the kind, at most 80 characters of the body and the frame, so a failing row
  // can be told apart from the others.
  for (const auto& c : cases) {
    auto message = ReadPageMessage(c.kind, c.json, std::string("f1"), c.main, std::string("https://a.test"));
    std::string label = std::string(c.kind) + " " + c.json.value_or("<none>").substr(0, 80) + (c.main ? " main" : " sub");
    // A dropped row must give no message; a kept one is compared as text, so key order and number
    // formatting (2 written as 2.0) are checked as well.
    if (!c.fields) {
      EXPECT_FALSE(message) << label;
      continue;
    }
    ASSERT_TRUE(message) << label;
    EXPECT_EQ(velto::JSONText(message->fields), *c.fields) << label;
  }
}

// 28 rules, the same count as the kinds of the enum, with hello first and displayMedia last;
// looking each name up again must give that very entry, compared by address.
TEST(PageMessageReader, EveryKindOfTheProtocolHasOneRuleInTheOrderTheyAreTried) {
  auto rules = PageKindRules();
  EXPECT_EQ(rules.size(), 28u);
  EXPECT_EQ(rules.front().name, "hello");
  EXPECT_EQ(rules.back().name, "displayMedia");
  for (const auto& rule : rules) EXPECT_EQ(PageKindRuleOf(rule.name), &rule) << rule.name;
}

// A surrogate pair that straddles the limit is dropped whole, leaving 1,023 units; for scroll,
// whose state is cut at 8 units (as "downwards!" becoming "downward" shows), a base letter and its
// mark at units 8 and 9 are dropped together, leaving the 7 letters before them.
TEST(PageMessageReader, TextIsCutBeforeTheCharacterHoldingTheLimit) {
  // A title of 1,025 units reaches 1,024; an emoji across units 1,024 and 1,025 goes whole.
  std::string title = repeat("t", 1025);
  auto m = ReadPageMessage("notification", velto::JSONText(Value::object({{"id", "n"}, {"title", title}})), "f", true,
                           "https://a.test");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->fields["title"].asString().size(), 1024u);
  std::string emoji = repeat("t", 1023) + "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  m = ReadPageMessage("notification", velto::JSONText(Value::object({{"id", "n"}, {"title", emoji}})), "f", true,
                      "https://a.test");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->fields["title"].asString(), repeat("t", 1023));
  // A combining mark stays with its letter.
  std::string accented = repeat("a", 7) + "e\xCC\x81";  // "e" + U+0301 at units 8 and 9
  // An empty frame and an empty origin are both accepted by the reader.
  m = ReadPageMessage("scroll", velto::JSONText(Value::object({{"state", accented}})), "", true, "");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->fields["state"].asString(), repeat("a", 7));
}

TEST(PageMessageReader, OriginsBodiesAndSizes) {
  // With no frame the message's frame is ""; the origin "null" is kept as reported but gives no
  // origin.
  auto m = ReadPageMessage("hello", "{}", std::nullopt, false, std::string("null"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->frame, "");
  EXPECT_FALSE(m->origin) << "an opaque origin is no origin";
  EXPECT_EQ(m->reportedOrigin, "null");
  // A whole-body kind keeps the body as sent, arrays included; scroll below keeps only its field,
  // and its body stays null.
  m = ReadPageMessage("pageMetrics", R"({"a":[1,2]})", "f", true, std::nullopt);
  ASSERT_TRUE(m);
  EXPECT_EQ(velto::JSONText(m->body), R"({"a":[1,2]})") << "whole-body kinds hand the body on";
  m = ReadPageMessage("scroll", R"({"state":"up","extra":1})", "f", true, std::nullopt);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->body.isNull()) << "other kinds keep only their fields";

  // A message too large to read is dropped before it is parsed.
  std::string huge = R"({"id":"n","title":")" + repeat("a", kPageMessageByteLimit) + R"("})";
  EXPECT_FALSE(ReadPageMessage("notification", huge, "f", true, "https://a.test"));
  // The largest real one, a notification with its whole icon escaped, is read.
  std::string icon = R"({"id":"n","title":"t","icon":")" + repeat("\\u00e9", 1048576) + R"("})";
  m = ReadPageMessage("notification", icon, "f", true, "https://a.test");
  ASSERT_TRUE(m);
  EXPECT_EQ(velto_web_view::Utf16Length(m->fields["icon"].asString()), 1048576u);
}

}  // namespace
