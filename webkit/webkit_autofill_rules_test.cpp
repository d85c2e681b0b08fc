// The fixed rules of address and card autofill: networks, the Luhn check, phones, which
// submitted addresses and cards are worth saving, when two addresses are one place, and the rows
// a saved entry gives a field; and the saved logins' rows and frame origins.
#include <gtest/gtest.h>

#include <ctime>

#include "base/json.h"
#include "webkit/webkit_autofill.h"
#include "webkit/webkit_logins.h"

namespace {

using velto::Value;
using A = WebKitAutofill;

// A parse failure yields a string Value rather than an object, so the functions under test see a
// non-object input.
Value json(const std::string& text) { return velto::parseJSON(text).valueOr(Value("unparsed")); }

TEST(WebKitAutofillRules, CardNumbersGetTheirNetworkAtTheEdgesOfEachRange) {
  // Each pair sits on or just past an edge of a network's range; "4" is Visa because only its
  // first digit is read, and "" falls back to "card".
  const std::pair<const char*, const char*> cases[] = {
      {"4111111111111111", "visa"},   {"5100000000000000", "mastercard"}, {"5600000000000000", "card"},
      {"2221000000000000", "mastercard"}, {"2720990000000000", "mastercard"}, {"2721000000000000", "card"},
      {"340000000000000", "amex"},    {"370000000000000", "amex"},       {"6011000000000000", "discover"},
      {"6500000000000000", "discover"}, {"6440000000000000", "discover"}, {"6430000000000000", "card"},
      {"30500000000000", "diners"},   {"30600000000000", "card"},        {"36000000000000", "diners"},
      {"3528000000000000", "jcb"},    {"3589000000000000", "jcb"},        {"3590000000000000", "card"},
      {"6220000000000000", "unionpay"}, {"", "card"},                     {"4", "visa"}};
  for (const auto& [number, network] : cases) EXPECT_EQ(A::network(number), network) << number;
  EXPECT_EQ(A::networkName("amex"), "American Express");
  // Network keys are matched exactly, so upper case gets the generic name.
  EXPECT_EQ(A::networkName("VISA"), "Card");
}

TEST(WebKitAutofillRules, TheLuhnCheckWantsTwelveToNineteenDigitsThatSumRight) {
  EXPECT_TRUE(A::luhn("4111111111111111"));
  EXPECT_TRUE(A::luhn("378282246310005"));
  EXPECT_FALSE(A::luhn("4111111111111112"));
  // Spaced numbers fail because the check accepts digits only.
  EXPECT_FALSE(A::luhn("4111 1111 1111 1111"));
  EXPECT_FALSE(A::luhn("00000000000"));              // eleven digits
  // Twelve zeros sum to 0, which is divisible by 10, so the shortest accepted length passes.
  EXPECT_TRUE(A::luhn("000000000000"));              // twelve
  EXPECT_FALSE(A::luhn(std::string(20, '0')));       // twenty
}

TEST(WebKitAutofillRules, PhonesAreShownInTheNorthAmericanFormOnlyForTenDigits) {
  // The leading 1 of an eleven-digit number is dropped before formatting.
  EXPECT_EQ(A::displayPhone("1 (212) 555-0100"), "+1 212-555-0100");
  EXPECT_EQ(A::displayPhone("2125550100"), "+1 212-555-0100");
  EXPECT_EQ(A::displayPhone("212555010"), "212555010");
  // Twelve digits fall outside the North American form, so the text comes back unchanged.
  EXPECT_EQ(A::displayPhone("+44 20 7946 0958"), "+44 20 7946 0958");
  EXPECT_EQ(A::compactPhone(" +1 (212) 555-0100"), "+12125550100");
  EXPECT_EQ(A::compactPhone("٠١٢"), "٠١٢");  // numbers of any script are kept
}

TEST(WebKitAutofillRules, AnAddressIsWorthSavingOnlyWhenItsPartsCheckOut) {
  struct Case {
    const char* address;
    bool importable;
  };
  // Each case turns one rule: US postal code forms and state, presence of street and city, the
  // email domain's dot, the phone's digit count, a country known only by its shown text, and a
  // non-string street.
  const Case cases[] = {
      {R"({"street":"1 Main St","city":"Springfield","state":"IL","postalCode":"62701","country":"us"})", true},
      {R"({"street":"1 Main St","city":"Springfield","state":"IL","postalCode":"62701-1234","country":"US"})", true},
      {R"({"street":"1 Main St","city":"Springfield","state":"IL","postalCode":"627011234","country":"US"})", true},
      {R"({"street":"1 Main St","city":"Springfield","state":"IL","postalCode":"62701-123","country":"US"})", false},
      {R"({"street":"1 Main St","city":"Springfield","postalCode":"62701","country":"US"})", false},
      {R"({"street":"1 Main St","country":"GB","city":"London"})", true},
      {R"({"city":"London","country":"GB"})", false},
      {R"({"street":"1 Main St","country":"GB"})", false},
      {R"({"street":"1 Main St","city":"London","country":"GB","email":"ada@example"})", false},
      {R"({"street":"1 Main St","city":"London","country":"GB","email":"ada@example.org"})", true},
      {R"({"street":"1 Main St","city":"London","country":"GB","email":"ada@.org"})", false},
      {R"({"street":"1 Main St","city":"London","country":"GB","phone":"123-456"})", false},
      {R"({"street":"1 Main St","city":"London","country":"GB","phone":"123-4567"})", true},
      {R"({"street":"1 Main St","city":"London","country":"1","countryText":"United Kingdom"})", true},
      {R"({"street":7,"city":"London","country":"GB"})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(A::importableAddress(json(c.address)).has_value(), c.importable) << c.address;
  // A numeric country value falls back to the shown name, resolved in US English.
  auto shown = A::importableAddress(json(R"({"street":"1 Main St","city":"X","state":"TX","postalCode":"75001",
                                              "country":"840","countryText":"United States"})"));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->at("country"), "US");
  // A 301-character street is kept but cut to 300.
  auto cut = A::importableAddress(json(R"({"street":")" + std::string(301, 'a') + R"(","city":"X","country":"GB"})"));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->at("street").size(), 300u);
}

TEST(WebKitAutofillRules, ACardIsWorthSavingUntilItExpiresAndNotWhenAutofillTypedIt) {
  // Reads the local clock as importableCard does, so the boundary cases follow the current month.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int year = local.tm_year + 1900, month = local.tm_mon + 1;
  auto card = [](int m, int y, bool filled = false) {
    return Value::object({{"number", "4111111111111111"}, {"expMonth", int64_t(m)}, {"expYear", int64_t(y)},
                          {"filled", filled}, {"name", "Ada"}});
  };
  EXPECT_TRUE(A::importableCard(card(month, year)));
  // The month just before now, stepping back a year in January.
  EXPECT_FALSE(A::importableCard(card(month == 1 ? 12 : month - 1, month == 1 ? year - 1 : year)));
  // 25 years ahead is one past the accepted window, and 24 is the last year accepted.
  EXPECT_FALSE(A::importableCard(card(month, year + 25)));
  EXPECT_TRUE(A::importableCard(card(month, year + 24)));
  EXPECT_FALSE(A::importableCard(card(13, year + 1)));
  EXPECT_FALSE(A::importableCard(card(month, year, true)));
  // No month reads as 0 and fails the month check even with a far expiry year.
  EXPECT_FALSE(A::importableCard(json(R"({"number":"4111111111111111","expYear":2099})")));
}

TEST(WebKitAutofillRules, TwoAddressesAreOnePlaceWhenWhatBothSayAgrees) {
  using Address = WebKitAutofill::Address;
  // The saved side has a two-line street, a UK postal code, a phone with country code and a
  // two-letter state, so each case exercises one comparison rule.
  const Address saved{{"street", "12 Baker Street\nFlat 3"}, {"city", "London"}, {"postalCode", "NW1 6XE"},
                      {"phone", "+44 20 7946 0958"}, {"state", "NY"}};
  struct Case {
    Address fresh;
    bool same;
  };
  const Case cases[] = {
      {{{"street", "12 baker street."}, {"city", "LONDON"}}, true},
      {{{"street", "12 Baker Street\nFlat 4"}, {"city", "London"}}, false},
      {{{"street", "12 Baker Street"}}, false},                                   // city on one side only
      {{{"street", "12 Baker Street"}, {"city", "London"}, {"postalCode", "nw16x"}}, true},
      {{{"street", "12 Baker Street"}, {"city", "London"}, {"phone", "020 7946 0958"}}, true},
      {{{"street", "12 Baker Street"}, {"city", "London"}, {"state", "New York"}}, true},
      {{{"street", "12 Baker Street"}, {"city", "London"}, {"state", "Nevada"}}, false},
      {{{"street", "12 Baker Street"}, {"city", "London"}, {"name", "Someone"}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(A::sameAddress(saved, c.fresh), c.same) << c.fresh.at("street");
  // Streets made only of blank lines have nothing to compare and never match.
  EXPECT_FALSE(A::sameStreet("\n", "\n"));
  EXPECT_TRUE(A::sameState("CA", "California"));
  EXPECT_TRUE(A::sameState("NC", "North Carolina"));
  EXPECT_FALSE(A::sameState("CL", "California"));
  EXPECT_EQ(A::folded("  Ça, va—BIEN! "), "ça va bien");
}

TEST(WebKitAutofillRules, ASavedAddressGivesEachFieldTypeItsRowOrNone) {
  // The three-word name and three-line street give every name part and street line a value; the
  // entry has no organization.
  const WebKitAutofill::Entry entry = json(R"({"id":"a1","name":"Ada King Lovelace","street":"12 Baker Street\nFlat 3\nBack",
      "city":"London","phone":"+44 20 7946 0958","email":"ada@example.org"})").asObject();
  struct Case {
    const char* type;
    const char* title;  // null: no row
    const char* detail;
  };
  // Detail is the first candidate that differs from the title: name fields show the first street
  // line, the first line shows the second, email shows the phone and tel shows the email.
  const Case cases[] = {
      {"given-name", "Ada", "12 Baker Street"},
      {"family-name", "Lovelace", "12 Baker Street"},
      {"additional-name", "King", "12 Baker Street"},
      {"address-line1", "12 Baker Street", "Flat 3"},
      {"address-line3", "Back", "12 Baker Street"},
      {"email", "ada@example.org", "+44 20 7946 0958"},
      {"tel", "+442079460958", "ada@example.org"},
      {"organization", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto row = A::addressRow("a1", entry, c.type);
    if (!c.title) {
      EXPECT_FALSE(row) << c.type;
      continue;
    }
    ASSERT_TRUE(row) << c.type;
    EXPECT_EQ(row->title, c.title) << c.type;
    EXPECT_EQ(row->detail, c.detail) << c.type;
  }
  const WebKitAutofill::Entry oneWord = json(R"({"id":"b","name":"Ada"})").asObject();
  // A one-word name has no family name, so the field gets no row.
  EXPECT_FALSE(A::addressRow("b", oneWord, "family-name"));
}

TEST(WebKitAutofillRules, ACardGivesItsLabelExpiryOrNameAndNeverItsSecurityCode) {
  const WebKitAutofill::Entry card =
      json(R"({"id":"c","name":"Ada Lovelace","network":"visa","last4":"1111","expMonth":7,"expYear":2027})").asObject();
  // The label joins the network name, the fixed formatting around the last four digits, and the
  // two-digit month and year.
  const std::string label = "Visa  \u202A\u2022\u2060\u2006\u2060\u2022\u2060\u2006\u20601111\u202C \u2022 07/27";
  EXPECT_EQ(A::cardRow("c", card, "cc-number")->title, label);
  EXPECT_EQ(A::cardRow("c", card, "cc-exp-month")->title, "07/27");
  EXPECT_EQ(A::cardRow("c", card, "cc-family-name")->title, "Lovelace");
  EXPECT_FALSE(A::cardRow("c", card, "cc-csc"));
  const WebKitAutofill::Entry noExpiry = json(R"({"id":"d","network":"amex","last4":"0005"})").asObject();
  // Without expiry, cc-exp falls back to the label as title and leaves detail empty.
  EXPECT_EQ(A::cardRow("d", noExpiry, "cc-exp")->detail, "");
  // A card with no name gives no row for a name field.
  EXPECT_FALSE(A::cardRow("d", noExpiry, "cc-name"));
}

TEST(WebKitAutofillRules, RowsMatchTheTypedStartOfTheTitleOrOfAWordAndEndWithTheManageRow) {
  std::vector<WebKitAutofill::Entry> entries;
  // Two entries share a title, one has the id "manage", one has no id, and the last repeats "9 Elm
  // Road" under its own id.
  for (const char* text : {R"({"id":"1","street":"12 Baker Street","city":"London"})",
                           R"({"id":"2","street":"12 Baker Street","city":"London"})",
                           R"({"id":"manage","street":"9 Elm Road"})", R"({"street":"no id"})",
                           R"({"id":"3","street":"9 Elm Road"})"})
    entries.push_back(json(text).asObject());
  WebKitAutofill::Target target;
  target.kind = WebKitAutofill::Kind::address;
  target.type = "address-line1";
  auto titles = [&](const std::string& typed) {
    target.typed = typed;
    std::vector<std::string> out;
    for (const auto& row : A::rows(entries, target)) out.push_back(row.title);
    return out;
  };
  // Each title is expected once, in entry order, with the manage row closing the list.
  EXPECT_EQ(titles(""), (std::vector<std::string>{"12 Baker Street", "9 Elm Road", "Manage Addresses\u2026"}));
  // Typed text matches case-insensitively at the start of the word "Baker".
  EXPECT_EQ(titles("BAK"), (std::vector<std::string>{"12 Baker Street", "Manage Addresses\u2026"}));
  // A match inside a word counts for nothing, and with no row matching even the manage row is left
  // out.
  EXPECT_TRUE(titles("aker").empty());
}

}  // namespace

namespace {

using velto::Value;

TEST(WebKitLoginsRows, ALoginOfThisSiteShowsBulletsAndOneOfAnotherSiteItsHost) {
  // The third field is "exact" here and "affiliated" in the rows below.
  const WebKitLogins::Login exact{"ada", "https://login.test/", "exact"};
  auto row = WebKitLogins::row(exact);
  // The row id joins realm and username with a newline.
  EXPECT_EQ(row.id, "https://login.test/\nada");
  // An exact login hides the password behind eight bullets and is spoken by its username.
  EXPECT_EQ(row.detail, "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
  EXPECT_EQ(row.spokenLabel, std::optional<std::string>("ada"));
  EXPECT_FALSE(row.muted);
  // An affiliated login with no username is muted, titled "No username", and shows its realm's
  // host instead.
  auto other = WebKitLogins::row({"", "https://accounts.other.test/", "affiliated"});
  EXPECT_EQ(other.title, "No username");
  EXPECT_TRUE(other.muted);
  EXPECT_EQ(other.detail, "accounts.other.test");
  EXPECT_FALSE(other.spokenLabel);
  // A non-web realm shows what follows "://", and text that is not a realm is shown whole.
  EXPECT_EQ(WebKitLogins::row({"bo", "android://x", "affiliated"}).detail, "x");
  EXPECT_EQ(WebKitLogins::row({"bo", "not a realm", "affiliated"}).detail, "not a realm");
}

TEST(WebKitLoginsRows, AFrameIsServedOnlyWhenItsOwnOriginIsTheOneItClaims) {
  // The page's host is capitalized differently from the origin the frame claims.
  const webkit::WKSecurityOrigin page{"https", "Login.Test", 0};
  // Host comparison ignores case, and the trailing slash is dropped from the returned origin.
  EXPECT_EQ(WebKitLogins::frameOrigin(page, Value("https://login.test/")), std::optional<std::string>("https://login.test"));
  // A different host gives no origin.
  EXPECT_FALSE(WebKitLogins::frameOrigin(page, Value("https://evil.test")));
  EXPECT_FALSE(WebKitLogins::frameOrigin(page, Value()));
  // A file origin with an empty host gives no origin.
  EXPECT_FALSE(WebKitLogins::frameOrigin({"file", "", 0}, Value("file://")));
  // A non-default port is kept in the origin.
  EXPECT_EQ(WebKitLogins::frameOrigin({"http", "127.0.0.1", 8080}, Value("http://127.0.0.1:8080")),
            std::optional<std::string>("http://127.0.0.1:8080"));
  const Value lacking("the engine has no vc_passwords_page_fill"), other("profile not loaded");
  // Only the message naming the engine's missing call counts; any other message, or no value, does
  // not.
  EXPECT_TRUE(WebKitLogins::lacksCall(&lacking));
  EXPECT_FALSE(WebKitLogins::lacksCall(&other));
  EXPECT_FALSE(WebKitLogins::lacksCall(nullptr));
}

}  // namespace
