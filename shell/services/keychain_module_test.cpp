// The connected-account secrets in both stores: the isolated file here, and the keychain (a
// private Secret Service) in the suite below, which runs only where VELTO_TEST_KEYCHAIN is set
// (the keychain test program under scripts/with-secret-service).
#include "shell/services/keychain_module.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <deque>

#include "base/json.h"
#include "platform/keychain/keychain.h"
#include "platform/modules/ui_runtime.h"
#include "shell/services/module_test_support.h"
#include "shell/services/services_test_support.h"

namespace {

using services::testing::Outcome;
using velto::Value;
namespace accounts = services::ConnectedAccounts;

// Builds an object with string members, to compare with a read's record.
Value record(std::initializer_list<std::pair<const char*, const char*>> members) {
  Value::Object out;
  for (const auto& [k, v] : members) out.set(k, Value(v));
  return Value(out);
}

// Both stores answer alike; each fixture below runs these against its own.
void expectTheCommonAnswers() {
  // Covers a never-set account (get gives nullopt, read gives missing, remove succeeds), an
  // overwrite, an empty value kept distinct from absent, and removal.
  EXPECT_EQ(accounts::get("never"), std::nullopt);
  EXPECT_EQ(Value(accounts::read("never")), record({{"status", "missing"}}));
  EXPECT_TRUE(accounts::remove("never"));
  EXPECT_TRUE(accounts::set("mail", "first"));
  EXPECT_TRUE(accounts::set("mail", "second"));
  EXPECT_EQ(accounts::get("mail"), "second");
  EXPECT_EQ(Value(accounts::read("mail")), record({{"status", "ok"}, {"value", "second"}}));
  EXPECT_TRUE(accounts::set("empty", ""));
  EXPECT_EQ(accounts::get("empty"), "");
  EXPECT_TRUE(accounts::remove("mail"));
  EXPECT_EQ(accounts::get("mail"), std::nullopt);
  EXPECT_TRUE(accounts::remove("empty"));
}

class IsolatedSecretsTest : public services::testing::ServicesTest {
 protected:
  // The file name the store joins onto the fixture's data folder.
  std::string file() { return data + "/Connected Accounts.json"; }
};

TEST_F(IsolatedSecretsTest, AnswersLikeTheKeychainAndKeepsAPrivateFile) {
  expectTheCommonAnswers();
  // The common answers ended with removals, so the file remains as an empty object rather than
  // being deleted.
  EXPECT_EQ(contents(file()), "{}");
  EXPECT_TRUE(accounts::set("a", "1"));
  EXPECT_TRUE(accounts::set("b", "2"));
  auto parsed = velto::parseJSON(contents(file()));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->asObject().size(), 2u);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Only the permission bits are compared: owner read and write, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IsolatedSecretsTest, ABrokenFileIsReportedAndNeverOverwritten) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"{\"a\":", "Connected Accounts file isn't valid JSON"},
      {"{\"a\":1}", "Connected Accounts file isn't valid JSON"},
      {"[\"a\"]", "Connected Accounts file isn't valid JSON"},
  };
  // Truncated JSON, a non-string member and a top-level array all read as invalid. Set and remove
  // fail, and the file's bytes must stay unchanged.
  for (const auto& c : cases) {
    put(file(), c.text);
    EXPECT_EQ(Value(accounts::read("a")), record({{"status", "error"}, {"reason", c.reason}})) << c.text;
    EXPECT_FALSE(accounts::set("a", "x"));
    EXPECT_FALSE(accounts::remove("a"));
    EXPECT_EQ(accounts::get("a"), std::nullopt);
    EXPECT_EQ(contents(file()), c.text);
  }
  std::filesystem::remove(file());
  // A folder at the file's path fails to read as a file, giving the unreadable error.
  std::filesystem::create_directories(file());
  EXPECT_EQ(Value(accounts::read("a")),
            record({{"status", "error"}, {"reason", "Connected Accounts file is unreadable"}}));
}

TEST_F(IsolatedSecretsTest, TheModuleAnswersThroughPromises) {
  // Promise-based calls through the runtime reach the same file store.
  modules::UIRuntime runtime{{modules::ModuleClass::of<KeychainModule>("KeychainModule")}};
  runtime.start();
  std::deque<Outcome> outcomes;
  auto call = [&](const char* function, Value::Array args) {
    Outcome& o = outcomes.emplace_back();
    runtime.callAsync("VeltoKeychain", function, args, o.promise());
    EXPECT_TRUE(loop().runUntil([&] { return o.settled(); }, std::chrono::seconds(10)));
    return o.settlement->value;
  };
  EXPECT_EQ(call("set", {Value("acct"), Value("secret")}), Value(true));
  EXPECT_EQ(call("get", {Value("acct")}), Value("secret"));
  EXPECT_EQ(call("delete", {Value("acct")}), Value(true));
  // A deleted account's get resolves to null, not to an empty string.
  EXPECT_TRUE(call("get", {Value("acct")}).isNull());
  runtime.stop();
}

class KeychainSecretsTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    // Skipped unless the environment provides the private Secret Service.
    if (!std::getenv("VELTO_TEST_KEYCHAIN")) GTEST_SKIP() << "needs the private Secret Service";
    // An empty host has no data folder, so every call goes to the keychain.
    services::ServicesHost::install({});  // no data folder: a normal instance
  }
};

TEST_F(KeychainSecretsTest, AnswersThroughTheSecretService) {
  expectTheCommonAnswers();
  // An item first added keeps the label an update never changes.
  ASSERT_TRUE(accounts::set("labelled", "v1"));
  // The second set updates the item in place.
  ASSERT_TRUE(accounts::set("labelled", "v2"));
  auto found = keychain::find({"Velto Connected Accounts", "labelled", false});
  ASSERT_TRUE(found);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found->data()), found->size()), "v2");
  EXPECT_TRUE(accounts::remove("labelled"));
}

TEST_F(KeychainSecretsTest, AnItemThatIsNotTextReadsAsAnError) {
  // Bytes that aren't valid UTF-8, added straight to the keychain.
  const uint8_t bad[] = {0xFF, 0xFE};
  ASSERT_EQ(keychain::add({"Velto Connected Accounts", "binary", false}, "x", bad), keychain::Status::ok);
  EXPECT_EQ(Value(accounts::read("binary")),
            record({{"status", "error"}, {"reason", "Keychain item isn't valid UTF-8"}}));
  // get hides the bad item as absent, and remove still deletes it.
  EXPECT_EQ(accounts::get("binary"), std::nullopt);
  EXPECT_TRUE(accounts::remove("binary"));
}

}  // namespace
