/*
 * Exercises the three import handlers through the fixture's call(), which takes a function name
 * and JSON argument text and returns the reply. The cookie test reads engine-cookies.json itself
 * after restart() to see what reached disk. The autofill and login tests read their data back
 * through other vc_* calls, so they also rely on how the service handlers store cards and logins.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "platform/engine/engine_call_test.h"

namespace engine {
namespace {

using velto::Value;

// Runs every call against the profile folder path_ of the "engine-imports" fixture.
class EngineImportsTest : public test::VcCallTest {
 protected:
  EngineImportsTest() : VcCallTest("engine-imports") {}
  // Parses the saved jar straight from the profile folder and returns its "cookies" member, or a
  // null Value when the file is missing or isn't JSON, so the ASSERT_TRUE on isArray catches both
  // cases.
  Value jarFile() {
    std::ifstream in(std::filesystem::path(path_) / "engine-cookies.json");
    std::string contents((std::istreambuf_iterator<char>(in)), {});
    auto parsed = velto::parseJSON(contents);
    return parsed.ok() ? (*parsed)["cookies"] : Value();
  }
};

// The import writer's batches land in the profile's cookie jar, where a restart finds them; a
// cookie that is there already stays unless the caller asks for replacement.
TEST_F(EngineImportsTest, CookiesJoinTheJar) {
  // Of the four cookies, the empty name and the ".." domain (nothing left after the dots are
  // stripped) are rejected. "plain" is kept with its empty path turned into "/". The unknown
  // priority and source fields are dropped.
  const std::string batch = R"({"cookies":[
      {"name":"session","value":"v11-sealed","domain":"Example.COM","path":"/","expires":1893456000000,
       "secure":true,"httpOnly":true,"sameSite":"lax","priority":"medium","sourceScheme":"secure","sourcePort":-1},
      {"name":"","value":"x","domain":"example.com","path":"/"},
      {"name":"nodomain","value":"x","domain":"..","path":"/"},
      {"name":"plain","value":"","domain":".example.com","path":""}]})";
  // The second identical batch finds both kept cookies by name, domain and path, so they count as
  // existing. The third call matches "plain" under the same ".example.com" domain and replaces it.
  EXPECT_EQ(call("vc_cookies_import", batch), json(R"({"imported":2,"rejected":2,"existing":0,"replaced":0})"));
  EXPECT_EQ(call("vc_cookies_import", batch), json(R"({"imported":0,"rejected":2,"existing":2,"replaced":0})"));
  EXPECT_EQ(call("vc_cookies_import", R"({"cookies":[{"name":"plain","value":"new","domain":".example.com","path":"/"}],
                                         "replaceOlder":true})"),
            json(R"({"imported":0,"rejected":0,"existing":0,"replaced":1})"));
  restart();
  Value jar = jarFile();
  ASSERT_TRUE(jar.isArray());
  ASSERT_EQ(jar.asArray().size(), 2u);
  const Value& session = jar.asArray()[0];
  EXPECT_EQ(session["domain"], Value("example.com"));
  EXPECT_EQ(session["value"], Value("v11-sealed"));
  // 1893456000000 ms becomes 1893456000 s, because the jar keeps seconds.
  EXPECT_EQ(session["expires"], Value(1893456000.0));
  EXPECT_EQ(session["sameSite"], Value("Lax"));
  EXPECT_EQ(session["httpOnly"], Value(true));
  EXPECT_EQ(jar.asArray()[1]["value"], Value("new"));
  // The replacement had no expires, so it is stored with -1 and marked as a session cookie.
  EXPECT_EQ(jar.asArray()[1]["session"], Value(true));
  EXPECT_EQ(call("vc_cookies_import", R"({"cookies":7})"), json(R"({"error":"bad arguments"})"));
}

TEST_F(EngineImportsTest, AddressesAndCardsReadBack) {
  // The empty address object and the card without a number are skipped, which leaves one of each.
  EXPECT_EQ(call("vc_autofill_import", R"({"addresses":[{"name":"Ada","city":"London"},{}],
                                         "cards":[{"name":"Ada","number":"4111111111111111","expMonth":4,"expYear":2031},
                                                  {"name":"no number"}]})"),
            json(R"({"addresses":1,"cards":1})"));
  Value addresses = call("vc_autofill_addresses", "{}")["addresses"];
  ASSERT_EQ(addresses.asArray().size(), 1u);
  EXPECT_EQ(addresses.asArray()[0]["city"], Value("London"));
  EXPECT_TRUE(addresses.asArray()[0]["id"].isString());
  Value cards = call("vc_autofill_cards", "{}")["cards"];
  ASSERT_EQ(cards.asArray().size(), 1u);
  EXPECT_EQ(cards.asArray()[0]["lastFour"], Value("1111"));
  // The card's number is stored only as hex, yet vc_autofill_card_number is expected to give it
  // back whole.
  EXPECT_FALSE(cards.asArray()[0].find("number"));
  std::string id = cards.asArray()[0]["id"].asString();
  EXPECT_EQ(call("vc_autofill_card_number", velto::JSONText(Value::object({{"id", id}})))["number"],
            Value("4111111111111111"));
  EXPECT_EQ(call("vc_autofill_import", R"({"cards":{}})"), json(R"({"error":"bad arguments"})"));
}

TEST_F(EngineImportsTest, SavedLoginsComeBackWithTheirPasswords) {
  // With no logins saved yet, listIn creates the empty list and the reply is an empty array.
  EXPECT_EQ(call("vc_passwords_logins", "{}"), json(R"({"logins":[]})"));
  call("vc_passwords_add", R"({"origin":"https://login.example","username":"ada","passwordHex":"7077"})");
  // The password comes back decoded from the hex that was stored. created is 0, the value
  // passwordsLogins gives a login without a numeric time.
  EXPECT_EQ(call("vc_passwords_logins", "{}"),
            json(R"({"logins":[{"realm":"https://login.example","username":"ada","password":"pw","created":0}]})"));
}

}  // namespace
}  // namespace engine
