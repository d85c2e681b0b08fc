// Pasting into the plain-text field editor: what HTML yields, how text folds to one line, and
// what a paste inserts or refuses.
#include <gtest/gtest.h>

#include "platform/appkit/testing.h"
#include "platform/foundation/notification_center.h"
#include "uikit-adaptations/html_text.h"
#include "uikit-adaptations/one_line.h"
#include "uikit-adaptations/plain_paste_editor.h"

namespace uikit::paste {
namespace {

using velto::Value;

TEST(PasteFold, LineBreaksGoAndPlainGapsStay) {
  struct Case {
    const char* in;
    const char* out;
  };
  // "1234\n5678" has no plain gap, so its break simply vanishes; the "one  two" case keeps its
  // double space and turns each break run into one space.
  const Case cases[] = {
      {"", ""},
      {" \n\t \r\n", " "},
      {"  hello world \n", "hello world"},
      {"a\tb", "a\tb"},
      {"one two\nthree", "one two three"},
      {"1234\n5678", "12345678"},
      {"one  two\r\n\r\nthree\xE2\x80\xA8" "four", "one  two three four"},
      {"x\xC2\x85y", "xy"},
      {"caf\xC3\xA9\n au lait", "caf\xC3\xA9 au lait"},
  };
  // The input is printed on failure, so a failing case can be told apart from the others.
  for (const Case& c : cases) EXPECT_EQ(foldToOneLine(c.in), c.out) << c.in;
}

TEST(PasteHTML, BlocksEndInLineBreaksAndHiddenPartsGo) {
  struct Case {
    std::string html;
    std::optional<std::string> text;
  };
  // These expectations only check textOfHTML: blocks end in "\n", head, script, style, template
  // and noscript content leaves nothing, and empty input gives no value rather than "".
  const Case cases[] = {
      {"<p>one two</p><p>three</p>", "one two\nthree\n"},
      {"<p>a</p><p>b</p>", "a\nb\n"},
      {"<html><head><title>T</title></head><body><script>x=1</script><style>p{}</style>hi<br>there</body></html>",
       "hi\nthere"},
      {"<ul><li>x</li><li>y<template>z</template></li></ul><noscript>n</noscript>", "x\ny\n"},
      {"caf&eacute; &amp; &lt;tea&gt;", "caf\xC3\xA9 & <tea>\n"},  // loose text gets a paragraph
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(textOfHTML(c.html), c.text) << c.html;
}

TEST(PasteHTML, TheDeclaredCharsetElseUTF8ElseWindows1252) {
  struct Case {
    const char* name;
    std::string html;
    std::string text;
  };
  // The cases are in order of precedence: a declared charset, then UTF-8 when the bytes are valid,
  // then Windows-1252 as the last fallback.
  const Case cases[] = {
      {"a declared charset", "<meta charset=\"iso-8859-5\"><p>\xB4\xD0</p>", "\xD0\x94\xD0\xB0\n"},
      {"a content-type meta", "<META http-equiv=Content-Type content='text/html; Charset = utf-8'>\xC3\xA9",
       "\xC3\xA9\n"},
      {"an unknown charset, valid UTF-8", "<meta charset=x-no-such>\xC3\xA9", "\xC3\xA9\n"},
      {"an unknown charset, not UTF-8", "<meta charset=x-no-such>\xE9\x80", "\xC3\xA9\xE2\x82\xAC\n"},
      {"no charset, not UTF-8", "\x93quoted\x94", "\xE2\x80\x9Cquoted\xE2\x80\x9D\n"},
  };
  // value_or maps a missing result to "(none)", so a nullopt shows up as a readable mismatch.
  for (const Case& c : cases) EXPECT_EQ(textOfHTML(c.html).value_or("(none)"), c.text) << c.name;
  // The 70000 spaces push the second meta past 65536 bytes, and the first meta declares no
  // charset, so nothing must be found.
  EXPECT_EQ(sniffedCharset("<meta name=x>" + std::string(70000, ' ') + "<meta charset=utf-8>"), std::nullopt)
      << "only the first 64 KiB are looked at";
}

TEST(PasteHTML, HostileDocumentsGiveTextOrNothing) {
  // Deep nesting, entities of a document type, an external one and XInclude stay text.
  std::string deep;
  // 200000 unclosed divs must still produce some text and not a failure.
  for (int i = 0; i < 200000; ++i) deep += "<div>";
  deep += "x";
  EXPECT_TRUE(textOfHTML(deep).has_value());
  std::string entities =
      "<!DOCTYPE html [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY ext SYSTEM \"file:///etc/passwd\">]><p>&b;&ext;</p>"
      "<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"file:///etc/passwd\"/>";
  auto text = textOfHTML(entities);
  ASSERT_TRUE(text.has_value());
  // Neither the external entity nor the XInclude may pull in the referenced file; the check is
  // that "root:" never appears.
  EXPECT_EQ(text->find("root:"), std::string::npos);
  EXPECT_LT(text->size(), 200u);
  // Input one byte over kMaxHTMLBytes is refused outright with no value.
  EXPECT_EQ(textOfHTML(std::string(kMaxHTMLBytes + 1, '<')), std::nullopt);
}

class PasteEditorTest : public ::testing::Test {
 protected:
  // The shared test state is reset, and a named pasteboard is used so each test starts from empty
  // contents.
  void SetUp() override {
    appkit::testing::reset();
    board = appkit::NSPasteboard::withNameRef("paste-test");
    board->clearContents();
    // Each missing-text notification's user info is recorded, so tests can assert both its count
    // and its contents.
    token = foundation::NotificationCenter::defaultCenter().addObserver(
        kTextMissingNotification, nullptr, [this](const foundation::Notification& n) { missing.push_back(n.userInfo); });
  }
  // The observer captures this, so it is removed before the fixture is destroyed.
  void TearDown() override { foundation::NotificationCenter::defaultCenter().removeObserver(token); }
  std::shared_ptr<appkit::NSPasteboard> board;
  foundation::NotificationCenter::ObserverToken token = 0;
  std::vector<Value> missing;
};

TEST_F(PasteEditorTest, APasteInsertsOneLineOverTheSelection) {
  struct Case {
    const char* name;
    std::vector<std::string> allowed;
    std::vector<std::pair<std::string, std::string>> contents;  // type, value
    std::string result;
  };
  const char* kString = appkit::NSPasteboardTypeString;
  const char* kHTML = appkit::NSPasteboardTypeHTML;
  // Each case starts from "[old]" with "old" selected, so the result shows exactly what was
  // inserted between the brackets.
  const Case cases[] = {
      {"plain text", {kString}, {{kString, "  new\ntext here  "}}, "[new text here]"},
      {"a number broken over two lines", {kString}, {{kString, "1234\n5678\n"}}, "[12345678]"},
      {"an empty string replaces the selection", {kString}, {{kString, ""}}, "[]"},
      {"only HTML", {kString}, {{kHTML, "<p>one two</p><p>three</p>"}}, "[one two three]"},
      {"HTML of two letters", {kString}, {{kHTML, "<p>a</p><p>b</p>"}}, "[ab]"},
      {"a URL after the string type", {kString}, {{appkit::NSPasteboardTypeURL, "https://a.example/"}},
       "[https://a.example/]"},
      {"a file URL", {kString}, {{appkit::NSPasteboardTypeFileURL, "file:///tmp/a%20b"}}, "[file:///tmp/a%20b]"},
  };
  for (const Case& c : cases) {
    board->clearContents();
    for (const auto& [type, value] : c.contents) {
      // HTML goes in as data because pastedText reads it with dataForType; every other type goes
      // in as a string.
      if (type == kHTML) board->setData(value, type);
      else board->setString(value, type);
    }
    // A fresh editor is made for each case, so no undo history or text carries over from the
    // previous case.
    auto editor = PlainPasteFieldEditor::make(c.allowed);
    editor->setString("[old]");
    editor->setSelectedRange({1, 3});
    editor->pasteFrom(*board);
    EXPECT_EQ(editor->string(), c.result) << c.name;
    // A successful paste, even of "", posts no missing-text notification.
    EXPECT_TRUE(missing.empty()) << c.name;
  }
  // All three paste commands insert the same plain text.
  auto& general = appkit::NSPasteboard::generalPasteboard();
  // The general pasteboard is used here because the three command methods always paste from it,
  // never from a pasteboard the caller passes in.
  general.clearContents();
  general.setString("x\ny", kString);
  for (const auto& command : {sel::paste, sel::pasteAsPlainText, sel::pasteAsRichText}) {
    auto editor = PlainPasteFieldEditor::make({kString});
    // An empty Id stands for the sender argument that the commands ignore.
    editor->send(command, runtime::Id());
    EXPECT_EQ(editor->string(), "xy") << command.name;
  }
}

TEST_F(PasteEditorTest, NothingUsableBeepsAndNamesWhatThePasteboardOffers) {
  struct Case {
    const char* name;
    std::vector<std::string> allowed;
    std::string type, value;
  };
  // The first case allows only file URLs, so plain text is never considered. The second case's
  // HTML gives no usable text. In the third, the file slot holds a URL whose scheme is not "file".
  const Case cases[] = {
      {"text when only files are allowed", {appkit::NSPasteboardTypeFileURL}, appkit::NSPasteboardTypeString, "hi"},
      {"HTML of a script only", {appkit::NSPasteboardTypeString}, appkit::NSPasteboardTypeHTML,
       "<script>alert(1)</script><style>p{}</style>"},
      {"a URL of another scheme in the file slot", {appkit::NSPasteboardTypeString}, appkit::NSPasteboardTypeFileURL,
       "https://a.example/"},
  };
  for (const Case& c : cases) {
    board->clearContents();
    if (c.type == appkit::NSPasteboardTypeHTML) board->setData(c.value, c.type);
    else board->setString(c.value, c.type);
    // Cleared for each case, so the count below counts only this paste.
    missing.clear();
    // The beep counter is read first, so the check is relative to it and does not depend on the
    // earlier cases.
    int beeps = appkit::testing::beeps();
    auto editor = PlainPasteFieldEditor::make(c.allowed);
    editor->setString("kept");
    editor->pasteFrom(*board);
    EXPECT_EQ(editor->string(), "kept") << c.name;
    EXPECT_EQ(appkit::testing::beeps(), beeps + 1) << c.name;
    ASSERT_EQ(missing.size(), 1u) << c.name;
    // The user info names every type the pasteboard offers, here just the one that was set.
    EXPECT_EQ(missing[0], Value::object({{"types", Value::array({c.type})}})) << c.name;
  }
}

TEST_F(PasteEditorTest, ARefusedChangeDropsThePaste) {
  board->setString("new", appkit::NSPasteboardTypeString);
  auto editor = PlainPasteFieldEditor::make({appkit::NSPasteboardTypeString});
  editor->setString("old");
  // With isEditable false, shouldChangeText answers false; the text was found, so no notification
  // is posted either.
  editor->isEditable = false;
  editor->pasteFrom(*board);
  EXPECT_EQ(editor->string(), "old");
  EXPECT_TRUE(missing.empty());
}

}  // namespace
}  // namespace uikit::paste
