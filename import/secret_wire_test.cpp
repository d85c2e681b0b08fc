/*
 * Checks the exact bytes the secret writers produce: buffer growth and reset, string escaping and
 * number forms, the member order and batching of cookies, and which addresses and cards reach the
 * autofill text. Each expected text is compared in full, including the trailing zero byte.
 */
#include "import/secret_wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velto_import {
namespace {

std::string text(const velto::SecretBytes& b) { return std::string(b.view()); }

TEST(SecretWriter, GrowsByDoublingAndFinishLeavesItEmpty) {
  SecretWriter w(1024);
  std::string big(3000, 'x');
  w.append(big);
  // 3000 bytes put into 1024 double it twice, to 4096.
  EXPECT_EQ(w.capacity(), 4096u);
  velto::SecretBytes out = w.finish();
  EXPECT_EQ(out.size(), 3000u);
  EXPECT_EQ(w.count(), 0u);
  w.append("abc");
  EXPECT_EQ(text(w.finish()), "abc");
}

TEST(SecretWire, StringsAndNumbers) {
  SecretWriter w(8);
  wire::string(std::string_view("\x22\x5C\x0A\x7F\xC3\xA9", 6), w);
  // The quote, the backslash and the newline are escaped, while 0x7F and the two UTF-8 bytes pass
  // unchanged.
  EXPECT_EQ(text(w.finish()), "\"\\\"\\\\\\u000a\x7F\xC3\xA9\"");
  struct Case {
    double x;
    const char* written;
  } cases[] = {{1.7e12, ",\"created\":1700000000000"},
               {1.5, ",\"created\":1.5"},
               {-3, ",\"created\":-3"},
               {std::numeric_limits<double>::infinity(), ""},
               {std::nan(""), ""}};
  for (const Case& c : cases) {
    wire::number("created", c.x, w);
    // Each finish empties the writer, so every case is compared on its own; the non-finite values
    // leave nothing behind.
    EXPECT_EQ(text(w.finish()), c.written) << c.x;
  }
}

Cookie cookie(std::string value) {
  Cookie c;
  c.domain = ".a.example";
  c.name = "n";
  c.value = shareSecret(value);
  c.path = "/";
  return c;
}

TEST(CookieWire, MembersInOrderAndBatches) {
  SecretWriter w(16);
  CookieWire::write(cookie("v"), w);
  EXPECT_EQ(text(w.finish()),
            R"({"name":"n","value":"v","domain":".a.example","path":"/","secure":false,"httpOnly":false,)"
            R"("sameSite":"unspecified","priority":"medium","sourceScheme":"unset","sourcePort":-1})");
  Cookie full = cookie("v");
  full.created = 1;
  full.partition = CookiePartition{"https://top", true};
  CookieWire::write(full, w);
  EXPECT_NE(text(w.finish()).find(R"("path":"/","created":1,"secure")"), std::string::npos);

  std::vector<Cookie> many(1001, cookie("ok"));
  many.insert(many.begin() + 3, cookie("\xFF"));
  many.push_back(cookie(std::string("\xED\xA0\x80", 3)));  // a surrogate
  // 1003 cookies with two invalid values leave 1001, which at 500 per batch make batches of 500,
  // 500 and 1.
  auto b = CookieWire::batches(many, 500);
  ASSERT_EQ(b.batches.size(), 3u);
  EXPECT_EQ(b.dropped, 2);
  for (const auto& batch : b.batches) {
    std::string t = text(batch);
    EXPECT_EQ(t.substr(t.size() - 3), std::string("]}\0", 3));
    EXPECT_TRUE(t.starts_with(R"({"cookies":[{"name")"));
  }
  // A size of 0 is treated as 1 and empty values are kept, so three cookies make three batches.
  EXPECT_EQ(CookieWire::batches(std::vector<Cookie>(3, cookie("")), 0).batches.size(), 3u);
  EXPECT_TRUE(CookieWire::batches({}, 500).batches.empty());
}

TEST(AutofillWire, AddressesAndUsableCards) {
  EXPECT_EQ(text(AutofillWire::batch({}, {})), std::string(R"({"addresses":[],"cards":[]})") + '\0');
  ImportedAddress a;
  a.name = "Ann";
  a.city = "";
  ImportedCard good, letter, short11;
  good.number = shareSecret("4111 1111-1111 1111");
  good.expMonth = 4;
  good.name = "A \"B\"";
  letter.number = shareSecret("4111 1111 1111 111a");
  short11.number = shareSecret("41111111111");
  std::string t = text(AutofillWire::batch({ImportedAddress{}, a}, {good, letter, short11}));
  // The empty address and the lettered and 11-digit cards are dropped, while the empty city is
  // kept.
  EXPECT_EQ(t, std::string(R"({"addresses":[{"name":"Ann","city":""}],"cards":[{"name":"A \"B\"","number":"4111111111111111","expMonth":4}]})") + '\0');
}

}  // namespace
}  // namespace velto_import
