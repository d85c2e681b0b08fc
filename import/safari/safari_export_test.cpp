/*
 * Exercises the Safari export reader through its public entry points: parse on in-memory files,
 * load on a zip archive or an unpacked folder, paymentCards on raw bytes, and the JSON round trip.
 * Each file is built as a name plus a reader closure, so a test controls exactly what is read and
 * when reading fails. The expectations pin down how files are recognised, which history rows
 * survive and how they are grouped into profiles. They also fix which failures become warnings and
 * which are thrown as errors.
 */
#include "import/safari/safari_export.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "import/test_support.h"
#include "import/zip_archive_testing.h"

namespace velto_import {
namespace {

// A minimal bookmarks page with two links, one of them inside a folder, so each copy adds two to a
// link count.
const char* kPage = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p><DT><A HREF=\"https://one.example/\">One</A>\n"
                    "<DT><H3>Folder</H3><DL><p><DT><A HREF=\"https://two.example/\">Two</A></DL><p></DL>";

// The contents are captured by value, so the reader can still be called after the caller's string
// is gone.
SafariExport::File file(std::string name, std::string contents) {
  return {std::move(name), [contents] { return std::vector<uint8_t>(contents.begin(), contents.end()); }};
}
// Turns a parse into one comparable string: "ok", or the error's code and description joined by a
// space.
std::string failure(std::vector<SafariExport::File> files) {
  Cancellation c;
  try {
    SafariExport::parse(std::move(files), c);
    return "ok";
  } catch (const ImportError& e) {
    return e.code() + " " + e.description();
  }
}

// notes.txt and other.json are not recognised and are skipped without a warning, which is why the
// warnings stay empty at the end.
TEST(SafariExportTest, ReadsEachKindOfFileByItsName) {
  Cancellation c;
  auto e = SafariExport::parse(
      {file("History - Work.json", R"J({"history":[{"url":"https://w.example/","time_usec":5000,"visit_count":0}]})J"),
       file("Extensions - Work.json", R"J({"metadata":{"data_type":"extensions"},"extensions":[{"display_name":"Ad"},{}]})J"),
       file("History.json", R"J({"metadata":{"data_type":"history"},"history":[
          {"url":"https://old.example/","time_usec":1000,"visits_count":3,"title":"Old"},
          {"url":"https://new.example/","time_usec":9000.7},
          {"url":"https://moved.example/","destination_url":"https://x.example/"},
          {"url":"javascript:alert(1)"},{"url":"file:///etc"},{"url":"https://zero.example/","time_usec":0}]})J"),
       file("History_Home.json", R"J({"history":[{"url":"HTTPS://home.example/"}]})J"),
       file("History - .json", R"J({"history":[]})J"),
       file("Bookmarks.html", kPage), file("More.htm", kPage),
       file("Passwords.csv", "url,username,password\nhttps://a.example,ann,pw\n"),
       file("notes.txt", "never read"), file("other.json", "[1]")},
      c);
  ASSERT_TRUE(e.bookmarks);
  EXPECT_EQ(e.bookmarks->linkCount(), 4);  // the second page's items appended to the first root
  ASSERT_EQ(e.credentials.size(), 1u);
  EXPECT_EQ(e.credentials[0].username, "ann");
  // "Work" gathers "History - Work.json" and "Extensions - Work.json"; the default profile gathers
  // "History.json" and "History - .json", whose name after the dash is empty; "Home" comes from
  // the underscore form.
  ASSERT_EQ(e.profiles.size(), 3u);
  // Sorted by name: "Extensions - Work" first, then "History - .json" (the default profile).
  EXPECT_EQ(e.profiles[0].name, "Work");
  EXPECT_EQ(e.profiles[0].extensions, std::vector<std::string>{"Ad"});
  ASSERT_EQ(e.profiles[0].history.size(), 1u);
  // A visit_count of 0 still counts as one visit, and time_usec 5000 becomes a lastVisit of 5,
  // divided by 1000.
  EXPECT_EQ(e.profiles[0].history[0].visits, 1);
  EXPECT_EQ(e.profiles[0].history[0].lastVisit, 5);
  EXPECT_FALSE(e.profiles[1].name);
  // Of the six rows three remain: the one with a destination_url and the javascript: and file:
  // URLs are dropped, while time_usec 0 is kept.
  ASSERT_EQ(e.profiles[1].history.size(), 3u);
  EXPECT_EQ(e.profiles[1].history[0].url, "https://new.example/");  // newest first
  // 9000.7 divided by 1000 and truncated gives 9.
  EXPECT_EQ(e.profiles[1].history[0].lastVisit, 9);
  EXPECT_EQ(e.profiles[1].history[1].title, "Old");
  EXPECT_EQ(e.profiles[1].history[1].visits, 3);
  EXPECT_EQ(e.profiles[1].history[2].lastVisit, 0);
  // The uppercase "HTTPS" scheme is still accepted.
  EXPECT_EQ(e.profiles[2].name, "Home");
  EXPECT_TRUE(e.warnings.empty());
}

TEST(SafariExportTest, CardNumbersStayOutOfTheJSONReader) {
  std::string text = R"J({"payment_cards":[
    {"card_number":"4111 1111 1111 1111","cardholder_name":" Ann ","card_name":"","card_expiration_month":"07","card_expiration_year":27},
    {"card_number":"5500-0000-0000-0004","card_expiration_month":13,"card_expiration_year":"2031"},
    {"card_number":"41111111111","card_expiration_year":"0"},
    {"card_number":"41111111111111111111"},
    {"card_number":"4111a11111111111"},
    {"card_number":"4111\u00201111 1111 1111"},
    {"no_number":true}]})J";
  std::vector<uint8_t> bytes(text.begin(), text.end());
  auto cards = SafariExport::paymentCards(bytes);
  // Only numbers made of digits, spaces and hyphens with 12 to 19 digits survive; the 11-digit,
  // 20-digit, lettered, backslash-escaped and missing numbers are dropped.
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].number->view(), "4111 1111 1111 1111");
  // The holder name is trimmed, and an empty card_name yields no nickname.
  EXPECT_EQ(cards[0].name, "Ann");
  EXPECT_FALSE(cards[0].nickname);
  EXPECT_EQ(cards[0].expMonth, 7);
  // The month "07" given as text parses to 7, and the two-digit year 27 becomes 2027.
  EXPECT_EQ(cards[0].expYear, 2027);
  EXPECT_EQ(cards[1].number->view(), "5500-0000-0000-0004");
  // Month 13 is out of range and is left unset, while the year is read from the string "2031".
  EXPECT_FALSE(cards[1].expMonth);
  EXPECT_EQ(cards[1].expYear, 2031);
  std::string masked(bytes.begin(), bytes.end());
  EXPECT_EQ(masked.find("4111"), std::string::npos);
  // The masked buffer holds one X for each byte of the first number: 19 of them for "4111 1111
  // 1111 1111".
  EXPECT_NE(masked.find("\"XXXXXXXXXXXXXXXXXXX\""), std::string::npos);

  // A number outside the list: more numbers than cards. The file still counts as the export's.
  Cancellation c;
  auto e = SafariExport::parse({file("PaymentCards.json", R"J({"payment_cards":[],"card_number":"4111111111111111"})J")}, c);
  ASSERT_EQ(e.warnings.size(), 1u);
  EXPECT_EQ(e.warnings[0].code, ImportWarning::Code::unreadableFile);
  // The file's name appears twice: once in the reader's prefix and once in the error it caught.
  EXPECT_EQ(e.warnings[0].message, "Couldn't read PaymentCards.json: PaymentCards.json is malformed");
  EXPECT_EQ(e.cardCount(), 0);
}

TEST(SafariExportTest, DamagedFilesAreWarningsAndNothingUsableFails) {
  Cancellation c;
  // A truncated history file only adds a warning, and the bookmarks page beside it still comes
  // over.
  auto e = SafariExport::parse({file("History.json", "{\"history\": ["), file("Bookmarks.html", kPage)}, c);
  ASSERT_EQ(e.warnings.size(), 1u);
  EXPECT_EQ(e.warnings[0].message.rfind("Couldn't read History.json: ", 0), 0u);
  EXPECT_TRUE(e.bookmarks);

  const std::string notExport = "unreadable This doesn't look like a Safari export. Choose the .zip file Safari saved.";
  EXPECT_EQ(failure({file("readme.txt", "hello")}), notExport);
  // Files with unrecognised names or contents add no warnings either, so when nothing usable is
  // found the whole parse fails.
  EXPECT_EQ(failure({file("a.html", "<html>not bookmarks</html>"), file("b.csv", ""), file("c.json", "{")}), notExport);
  // Ten thousand nested arrays end in the same not-an-export error and not in a different one.
  EXPECT_EQ(failure({file("deep.json", std::string(10000, '[') + std::string(10000, ']'))}), notExport);
  SafariExport::File throwing{"History.json", []() -> std::vector<uint8_t> { throw ImportError::unreadable("gone"); }};
  // A reader that throws is treated like a damaged file, and the bookmarks in b.html still let the
  // parse succeed.
  EXPECT_EQ(failure({throwing, file("b.html", kPage)}), "ok");

  Cancellation cancelled;
  cancelled.cancel();
  // The flag is already set, so parse throws before reading any file.
  EXPECT_THROW(SafariExport::parse({file("Bookmarks.html", kPage)}, cancelled), ImportError);
}

TEST(SafariExportTest, LoadsAnArchiveOrItsFolder) {
  testing::Scratch scratch;
  Cancellation c;
  testing::ZipBuilder zip;
  // Besides the real export, the archive holds a macOS resource-fork copy, a hidden file and an
  // entry whose path climbs out of the folder; none of them contributes data.
  zip.items = {{"Safari Export/Bookmarks.html", kPage, true},
               {"__MACOSX/Safari Export/._Bookmarks.html", "junk"},
               {"Safari Export/.hidden.csv", "url,username,password\nhttps://h.example,h,h\n"},
               {"../History.json", R"J({"history":[{"url":"https://escape.example/"}]})J"},
               {"Safari Export/History.json", R"J({"history":[{"url":"https://in.example/"}]})J"}};
  auto bytes = zip.build();
  std::string archive = scratch.write("export.zip", std::string(bytes->begin(), bytes->end()));
  auto e = SafariExport::load(archive, c);
  // Two links means only the real Bookmarks.html was read, not the __MACOSX copy.
  EXPECT_EQ(e.bookmarks->linkCount(), 2);
  EXPECT_TRUE(e.credentials.empty());
  ASSERT_EQ(e.profiles.size(), 1u);
  ASSERT_EQ(e.profiles[0].history.size(), 1u);
  EXPECT_EQ(e.profiles[0].history[0].url, "https://in.example/");
  // Loading leaves the archive's bytes on disk untouched.
  EXPECT_EQ(testing::readAll(archive), std::string(bytes->begin(), bytes->end()));

  scratch.write("unpacked/Sub/Bookmarks.html", kPage);
  scratch.write("unpacked/.DS_Store.html", kPage);
  // The folder is searched below its top level and the dot-file page is skipped, so the count is
  // 2, not 4.
  EXPECT_EQ(SafariExport::load(scratch.path("unpacked"), c).bookmarks->linkCount(), 2);

  try {
    SafariExport::load(scratch.path("nothing.zip"), c);
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.description(), "nothing.zip doesn't exist");
  }
  scratch.write("broken.zip", "PK not really");
  // A file that begins like a zip but isn't one still throws.
  EXPECT_THROW(SafariExport::load(scratch.path("broken.zip"), c), ImportError);
}

TEST(SafariExportTest, ItsJSONFormKeepsSecretsOut) {
  Cancellation c;
  std::string cards = R"J({"payment_cards":[{"card_number":"4111111111111111"}]})J";
  auto e = SafariExport::parse({file("PaymentCards.json", cards), file("Bookmarks.html", kPage)}, c);
  e.vaultToken = "token";
  // The count comes from the parsed card, before anything is serialised.
  ASSERT_EQ(e.cardCount(), 1);
  std::string text = velto::JSONText(e.toJSON());
  EXPECT_EQ(text.find("4111"), std::string::npos);
  EXPECT_EQ(text.find("\"cards\""), std::string::npos);
  SafariExport back = SafariExport::fromJSON(velto::parseJSON(text).value());
  EXPECT_EQ(back.cardCount(), 1);
  // Read back, the count survives but the card list is empty, and the bookmarks and vaultToken
  // come back unchanged.
  EXPECT_TRUE(back.cards().empty());
  EXPECT_EQ(back.bookmarks, e.bookmarks);
  EXPECT_EQ(back.vaultToken, "token");
}

}  // namespace
}  // namespace velto_import
