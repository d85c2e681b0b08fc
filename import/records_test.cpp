#include "import/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"
#include "import/import_result.h"

namespace velto_import {
namespace {

ImportedAddress named(const char* name) {
  ImportedAddress a;
  a.name = name;
  return a;
}

Value parse(const std::string& text) { return velto::parseJSON(text).value(); }
std::string write(const Value& v) { return jsonText(v).value_or("<unwritable>"); }

TEST(ImportRecords, BookmarkNodesWriteOnlyWhatIsPresentAndCountLinks) {
  BookmarkNode empty = BookmarkNode::folder("F", {});
  EXPECT_EQ(write(toJSON(empty)), R"({"type":"folder","title":"F","children":[]})");
  BookmarkNode link = BookmarkNode::link("L", "https://l/", 1.5);
  EXPECT_EQ(write(toJSON(link)), R"({"type":"url","title":"L","url":"https://l/","dateAdded":1.5})");

  BookmarkNode linkWithChildren = link;
  linkWithChildren.children = std::vector<BookmarkNode>{link, link};
  BookmarkNode absent;
  absent.title = "no children";
  BookmarkNode tree = BookmarkNode::folder("root", {link, BookmarkNode::folder("sub", {link, linkWithChildren}), absent});
  EXPECT_EQ(tree.linkCount(), 3);
  EXPECT_EQ(absent.linkCount(), 0);
  EXPECT_EQ(fromJSON<BookmarkNode>(toJSON(tree)), tree);
}

TEST(ImportRecords, ReadingFailsAsAWholeOnBadRequiredFields) {
  const char* bad[] = {
      R"({"title":"x"})",                          // no type
      R"({"type":"folder"})",                      // no title
      R"({"type":"link","title":"x"})",            // type outside the table
      R"({"type":"folder","title":"x","children":[{"type":"url"}]})",  // a bad child fails the tree
      R"({"type":"url","title":3})",
  };
  for (const char* text : bad) EXPECT_THROW(fromJSON<BookmarkNode>(parse(text)), JSONReadError) << text;
  BookmarkNode n = fromJSON<BookmarkNode>(parse(R"({"type":"url","title":"x","url":null,"extra":1})"));
  EXPECT_FALSE(n.url.has_value());

  EXPECT_THROW(fromJSON<ImportedTab>(parse(R"({"url":"u","title":"t","pinned":false,"active":true})")), JSONReadError);
  EXPECT_THROW(fromJSON<ImportedTab>(parse(R"({"url":"u","title":"t","pinned":false,"windowIndex":0})")), JSONReadError);
  ImportedTab tab = fromJSON<ImportedTab>(parse(R"({"url":"u","title":"t","pinned":false,"windowIndex":2,"active":true})"));
  EXPECT_EQ(tab.windowIndex, 2);
  EXPECT_FALSE(tab.lastActive.has_value());
}

TEST(ImportRecords, AddressEmptinessHexColoursAndWebAddresses) {
  ImportedAddress none;
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(write(toJSON(none)), "{}");
  ImportedAddress blanks{"", "", "", "", "", "", "", "", ""};
  EXPECT_FALSE(blanks.isEmpty());
  ImportedAddress phone;
  phone.phone = "1";
  EXPECT_FALSE(phone.isEmpty());

  EXPECT_EQ(Hex::color(-16776961), "#0000FF");
  EXPECT_EQ(Hex::color(0xFF0000FFLL), "#0000FF");
  EXPECT_EQ(Hex::color(0), "#000000");
  EXPECT_EQ(Hex::color(0x12ABCDEF), "#ABCDEF");

  struct Case {
    const char* text;
    bool web;
  } cases[] = {{"HTTPS://x", true}, {"http", true},        {"::http:x", true},   {"https", true},
               {"ftp://x", false},  {"javascript:x", false}, {" http://x", false}, {"", false}, {":::", false}};
  for (const Case& c : cases) EXPECT_EQ(isWebURL(c.text), c.web) << c.text;
}

TEST(ImportResultForm, AFreshResultWritesItsArraysAndZeroCounts) {
  ImportResult fresh("chrome", "Default");
  EXPECT_EQ(write(fresh.toJSON()),
            R"({"browserId":"chrome","profileId":"Default","history":[],"historyCount":0,"tabs":[],"tabGroups":[],)"
            R"("credentials":[],"spaces":[],"favorites":[],"favicons":[],"failed":[],"warnings":[],"importCore":[],)"
            R"("cookieCount":0,"addressCount":0,"cardCount":0})");
}

TEST(ImportResultForm, CountsFollowTheSecretListsAndNoSecretIsWritten) {
  ImportResult r("chrome", "Default");
  std::vector<Cookie> cookies(3);
  for (auto& c : cookies) c.value = shareSecret("s3cr3t-cookie-value");
  r.setCookies(cookies);
  r.appendCookie(cookies[0]);
  ImportedCard card;
  card.number = shareSecret("4111111111111111");
  r.setCards({card});
  r.setCards({});
  r.setAddresses({named("n")});
  r.warnings.emplace_back(std::nullopt, ImportWarning::Code::skipped, "m");
  r.vaultToken = "T";
  EXPECT_EQ(r.cookieCount(), 4);
  EXPECT_EQ(r.cardCount(), 0);
  std::string text = write(r.toJSON());
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(text.find("4111"), std::string::npos);
  EXPECT_NE(text.find(R"("warnings":[{"code":"skipped","message":"m"}])"), std::string::npos) << text;

  ImportResult back = ImportResult::fromJSON(r.toJSON());
  EXPECT_TRUE(back.cookies().empty());
  EXPECT_EQ(back.cookieCount(), 4);
  EXPECT_EQ(back.addressCount(), 1);
  EXPECT_EQ(back.vaultToken, "T");

  Value unknownCode = r.toJSON();
  unknownCode.asObject()["warnings"] = parse(R"([{"code":"bogus","message":"m"}])");
  EXPECT_THROW(ImportResult::fromJSON(unknownCode), JSONReadError);
}

TEST(ImportResultForm, TextThatIsntUTF8IsWrittenRepaired) {
  Credential c;
  c.url = "https://a/";
  c.username = "caf\xE9";
  c.password = "pw";
  EXPECT_EQ(jsonText(toJSON(c)).value(), "{\"url\":\"https://a/\",\"username\":\"caf\xEF\xBF\xBD\",\"password\":\"pw\"}");
}

TEST(ImportResultForm, ANonFiniteInstantCannotBeWritten) {
  ImportResult r("chrome", "Default");
  r.history.push_back({"https://a/", "", 1, std::numeric_limits<double>::infinity(), std::nullopt});
  EXPECT_FALSE(jsonText(r.toJSON()).has_value());
}

TEST(ImportErrors, CodesDescriptionsAndCancellation) {
  ImportError cancelled = ImportError::cancelled();
  EXPECT_EQ(cancelled.code(), "cancelled");
  EXPECT_EQ(cancelled.description(), "Import cancelled");
  EXPECT_EQ(cancelled.warningCode(), ImportWarning::Code::unreadable);
  EXPECT_EQ(ImportError::notFound("x").warningCode(), ImportWarning::Code::empty);
  EXPECT_EQ(ImportError::locked("x").code(), "locked");

  Cancellation flag;
  EXPECT_NO_THROW(flag.check());
  flag.cancel();
  flag.cancel();
  EXPECT_TRUE(flag.isCancelled());
  EXPECT_THROW(flag.check(), ImportError);
  EXPECT_THROW(flag.check(), ImportError);

  for (auto [given, stored] : {std::pair{0, 1}, {-5, 1}, {1, 1}, {500, 500}}) {
    EXPECT_EQ(ImportObserver(given, nullptr).chunkSize, stored);
  }
  EXPECT_EQ(ImportObserver::silent().chunkSize, 1000);
}

}  // namespace
}  // namespace velto_import
