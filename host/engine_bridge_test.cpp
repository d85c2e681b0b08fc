/*
 * Tests drive VeltoEngineBridge through the BridgeTest fixture's test engine, which records each
 * engine call (function, profile path, argument text, withheld keys) and can replace or delay the
 * next reply. `idle()` runs the pending main-queue work, and `foundation::RunLoop::main().advance`
 * moves the main loop's clock to fire time-outs. EngineBridgeTest wraps a call so its one reply
 * can be read back, and checks that no completion runs twice. SecretReplyTest first saves a card
 * whose number the engine returns only through `callForSecretReply`, then checks how the reply and
 * the time-out race. The cases cover missing functions, private-profile arguments, refused or
 * unloaded profiles, bad replies and secret-buffer wiping.
 */
#include "host/engine_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "host/bridge_test_support.h"

namespace velto_host {
namespace {

using testing::BridgeTest;

// Shared helpers for calling the bridge and inspecting what the test engine recorded.
class EngineBridgeTest : public BridgeTest {
 protected:
  // Runs the call to its reply; none when no reply came.
  template <typename Start>
  std::optional<std::string> reply(Start start) {
    // `text` stays none both when no reply came and when the reply itself was none (non-UTF-8), so
    // callers that need to tell these apart count runs themselves.
    std::optional<std::string> text;
    int replies = 0;
    start([&](std::optional<std::string> t) {
      text = std::move(t);
      ++replies;
    });
    idle();
    // Catches a completion that is run twice for one call.
    EXPECT_LE(replies, 1);
    return text;
  }

  std::optional<std::string> call(const std::string& fn, const std::string& profile,
                                  std::optional<std::string> args = std::nullopt) {
    return reply([&](auto done) { VeltoEngineBridge::call(fn, profile, args, done); });
  }

  // Picks the recorded engine calls of one function, in call order, so `.back()` is the latest
  // call.
  static std::vector<engine::testing::Call> callsOf(const std::string& fn) {
    std::vector<engine::testing::Call> found;
    for (const auto& c : engine::testing::calls()) {
      if (c.function == fn) found.push_back(c);
    }
    return found;
  }

  static bool allZero(const velto::SecretBytes& bytes) {
    return std::all_of(bytes.data(), bytes.data() + bytes.size(), [](uint8_t b) { return b == 0; });
  }

  // Appends the terminating NUL that `callWithSecret` requires; `nul = false` builds the malformed
  // buffer.
  static std::shared_ptr<velto::SecretBytes> secretArgs(std::string_view text, bool nul = true) {
    auto bytes = std::make_shared<velto::SecretBytes>(velto::SecretBytes::fromString(text));
    if (nul) {
      uint8_t zero = 0;
      bytes->append(&zero, 1);
    }
    return bytes;
  }
};

TEST_F(EngineBridgeTest, MissingFunctionAnswersAtOnceWithoutTouchingProfiles) {
  std::optional<std::string> text;
  VeltoEngineBridge::call("vc_no_such_function", "Work", std::nullopt, [&](auto t) { text = t; });
  // Lookup precedes any profile work, so the answer comes synchronously and neither a profile nor
  // a waiter for one is created.
  ASSERT_TRUE(text);  // before the method returned
  EXPECT_EQ(*text, R"({"error":"the engine has no vc_no_such_function"})");
  EXPECT_TRUE(Profiles().empty());
  EXPECT_TRUE(ProfileWaiters().empty());

  text.reset();
  // An empty profile name doesn't matter here, since the missing function is answered before the
  // profile is looked at.
  VeltoEngineBridge::callLoaded("vc_no_such_function", "", std::nullopt, [&](auto t) { text = t; });
  EXPECT_EQ(*text, R"({"error":"the engine has no vc_no_such_function"})");
}

// No text and empty text both become the marker alone, an existing false marker is overwritten,
// and anything that isn't a JSON object gives none.
TEST_F(EngineBridgeTest, PrivateArguments) {
  struct Case {
    std::optional<std::string> args;
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, R"({"offTheRecord":true})"},
      {"", R"({"offTheRecord":true})"},
      {R"({"host":"a.com","offTheRecord":false})", R"({"host":"a.com","offTheRecord":true})"},
      {"[]", std::nullopt},
      {"3", std::nullopt},
      {"{oops", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(VeltoEngineBridge::privateArgs(c.args), c.expected) << c.args.value_or("<none>");
}

// "incognito@Work" is sent to Work's folder, with the marker as its whole argument text.
TEST_F(EngineBridgeTest, PrivateProfileCallsTheRegularProfileWithTheMarker) {
  auto text = call("vc_zoom_list", "incognito@Work");
  ASSERT_TRUE(text);
  EXPECT_EQ(json(*text), json(R"({"levels":{}})"));
  auto work = LoadedProfile("Work");
  ASSERT_TRUE(work);
  auto calls = callsOf("vc_zoom_list");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].profilePath, work->path());
  EXPECT_EQ(calls[0].argsJSON, R"({"offTheRecord":true})");

  // Bad private arguments are answered without reaching the engine, so the count stays at one.
  EXPECT_EQ(call("vc_zoom_list", "incognito@Work", "[]"), R"({"error":"bad arguments"})");
  EXPECT_EQ(callsOf("vc_zoom_list").size(), 1u);
  // A regular profile's arguments go through unchanged, even when they aren't an object.
  call("vc_zoom_list", "Work", "[]");
  EXPECT_EQ(callsOf("vc_zoom_list").back().argsJSON, "[]");
  call("vc_zoom_list", "Work");
  // A call without arguments passes a null argument pointer to the engine.
  EXPECT_FALSE(callsOf("vc_zoom_list").back().hadArgs);
}

// The test engine keys its zoom state on the marker, so a private set doesn't show in the regular
// list.
TEST_F(EngineBridgeTest, PrivateSessionStateStaysApartFromTheRegularProfile) {
  call("vc_zoom_set", "incognito@Work", R"({"host":"a.com","level":2})");
  EXPECT_EQ(json(*call("vc_zoom_list", "incognito@Work")), json(R"({"levels":{"a.com":2}})"));
  EXPECT_EQ(json(*call("vc_zoom_list", "Work")), json(R"({"levels":{}})"));
}

// `callLoaded` fails and starts no load until `call` has loaded the profile.
TEST_F(EngineBridgeTest, CallLoadedNeverLoads) {
  auto loaded = reply([&](auto done) { VeltoEngineBridge::callLoaded("vc_zoom_list", "Work", std::nullopt, done); });
  EXPECT_EQ(loaded, R"({"error":"profile not loaded"})");
  EXPECT_EQ(LoadedProfile("Work"), nullptr);
  EXPECT_TRUE(callsOf("vc_zoom_list").empty());

  EXPECT_EQ(json(*call("vc_zoom_list", "Work")), json(R"({"levels":{}})"));
  EXPECT_NE(LoadedProfile("Work"), nullptr);
  loaded = reply([&](auto done) { VeltoEngineBridge::callLoaded("vc_zoom_list", "Work", std::nullopt, done); });
  EXPECT_EQ(json(*loaded), json(R"({"levels":{}})"));

  // A private profile's session is never called directly.
  load("incognito@Work");
  // Registers the private session under a regular-looking name, so only the off-the-record check
  // in `UsableForCall` refuses it.
  Profiles()["Holiday"] = LoadedProfile("incognito@Work");
  loaded = reply([&](auto done) { VeltoEngineBridge::callLoaded("vc_zoom_list", "Holiday", std::nullopt, done); });
  EXPECT_EQ(loaded, R"({"error":"profile not loaded"})");
}

TEST_F(EngineBridgeTest, RefusedProfilesAndAStoppedEngineAnswerProfileNotLoaded) {
  // Each of these names is refused: the engine is never called, and no folder is created for any
  // of them.
  for (const char* name : {"Default", "Profile Work", "../../escape", "a/b"}) {
    EXPECT_EQ(call("vc_zoom_set", name, R"({"host":"a.com","level":1})"), R"({"error":"profile not loaded"})") << name;
  }
  EXPECT_TRUE(engine::testing::calls().empty());
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/escape"));
  EXPECT_FALSE(std::filesystem::exists(dataDirectory_ + "/Profile a"));

  // With the engine stopped, even a known profile answers "profile not loaded".
  VeltoLaunchSequence::shared().setEngineRunning(false);
  EXPECT_EQ(call("vc_zoom_list", "Work"), R"({"error":"profile not loaded"})");
}

TEST_F(EngineBridgeTest, RepliesWithoutTextOrNotUTF8) {
  engine::testing::replaceNextReply("vc_zoom_list", std::nullopt);
  EXPECT_EQ(call("vc_zoom_list", "Work"), R"({"error":"bad reply from the engine"})");
  engine::testing::replaceNextReply("vc_zoom_list", std::string("{\"x\":\"\xff\"}"));
  int runs = 0;
  // Starts as "unset" so a completion run with none is distinguishable from no run at all.
  std::optional<std::string> text = "unset";
  VeltoEngineBridge::call("vc_zoom_list", "Work", std::nullopt, [&](auto t) { text = t, ++runs; });
  idle();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(text);
}

TEST_F(EngineBridgeTest, SecretBufferIsWipedOnEveryPath) {
  // Loading the private session makes the "private profile" case fail because it is private, not
  // because it isn't loaded.
  load("incognito@Work");
  struct Case {
    const char* label;
    std::string function;
    std::string profile;
    bool nul;
    // Every case must end with the buffer the same size and all zero; an empty `expected` means
    // the engine's own reply.
    std::string expected;  // empty: a reply from the engine
  } cases[] = {
      {"missing function", "vc_no_such_function", "Work", true, R"({"error":"the engine has no vc_no_such_function"})"},
      {"private profile", "vc_passwords_add", "incognito@Work", true, R"({"error":"private profile"})"},
      {"no final NUL", "vc_passwords_add", "Work", false, R"({"error":"bad arguments"})"},
      {"refused profile", "vc_passwords_add", "Default", true, R"({"error":"profile not loaded"})"},
      {"engine called", "vc_passwords_add", "Work", true, ""},
  };
  for (const auto& c : cases) {
    auto buffer = secretArgs(R"({"origin":"https://a.com","username":"u","passwordHex":"736563726574"})", c.nul);
    size_t size = buffer->size();
    std::optional<std::string> text;
    VeltoEngineBridge::callWithSecret(c.function, c.profile, buffer, [&](auto t) { text = t; });
    idle();
    EXPECT_EQ(buffer->size(), size) << c.label;
    EXPECT_TRUE(allZero(*buffer)) << c.label;
    ASSERT_TRUE(text) << c.label;
    if (c.expected.empty()) {
      EXPECT_EQ(json(*text), json(R"({"ok":true})")) << c.label;
    } else {
      EXPECT_EQ(*text, c.expected) << c.label;
    }
  }
  // An empty buffer is refused too.
  std::optional<std::string> text;
  // A buffer without even a NUL byte is refused as badly formed.
  VeltoEngineBridge::callWithSecret("vc_passwords_add", "Work", std::make_shared<velto::SecretBytes>(),
                                    [&](auto t) { text = t; });
  EXPECT_EQ(text, R"({"error":"bad arguments"})");
  // Only the successful call reached the engine, and its record holds none of the secret.
  auto calls = callsOf("vc_passwords_add");
  ASSERT_EQ(calls.size(), 1u);
  // The test engine records the arguments with the withheld key removed; the loop below checks
  // that no recorded call carries the secret value.
  EXPECT_EQ(json(calls[0].argsJSON), json(R"({"origin":"https://a.com","username":"u"})"));
  EXPECT_EQ(calls[0].withheld, std::vector<std::string>{"passwordHex"});
  for (const auto& call : engine::testing::calls()) {
    EXPECT_EQ(call.argsJSON.find("736563726574"), std::string::npos) << call.function;
  }
}

// The test engine answers this function during the call, so a completion may run before the bridge
// method returns; other functions answer only after `idle()`.
TEST_F(EngineBridgeTest, TheHistoryGenerationCompletesBeforeTheCallReturns) {
  ASSERT_TRUE(call("vc_zoom_list", "Work"));  // the profile is loaded
  std::optional<std::string> text;
  VeltoEngineBridge::call("vc_tab_history_generation", "Work", std::nullopt, [&](auto t) { text = t; });
  ASSERT_TRUE(text) << "answered before the call returned";
  EXPECT_EQ(json(*text), json(R"({"generation":"1"})"));
  text.reset();
  VeltoEngineBridge::call("vc_zoom_list", "Work", std::nullopt, [&](auto t) { text = t; });
  EXPECT_FALSE(text) << "other functions answer on a later turn";
  idle();
  EXPECT_TRUE(text);
}

TEST_F(EngineBridgeTest, SecretBufferIsWipedWhenTheProfileLoadsLater) {
  auto buffer = secretArgs(R"({"origin":"https://a.com","username":"u","passwordHex":"00"})");
  std::optional<std::string> text;
  VeltoEngineBridge::callWithSecret("vc_passwords_add", "Later", buffer, [&](auto t) { text = t; });
  // "Later" loads only on `idle()`, so the buffer must stay intact until the deferred engine call
  // has used it.
  EXPECT_FALSE(allZero(*buffer));  // still needed until the profile has loaded
  idle();
  EXPECT_TRUE(allZero(*buffer));
  EXPECT_EQ(json(*text), json(R"({"ok":true})"));
}

class SecretReplyTest : public EngineBridgeTest {
 protected:
  void SetUp() override {
    EngineBridgeTest::SetUp();
    // A card whose number comes back only in a secret reply.
    call("vc_autofill_save_card", "", R"({"card":{"id":"c1","name":"A"},"numberHex":"34313131"})");
  }
  struct Outcome {
    int runs = 0;
    std::optional<velto::Value::Object> reply;
  };
  // Counts runs so a second settle (reply after time-out, or time-out after reply) would show.
  VeltoEngineBridge::SecretCompletion record(Outcome& outcome) {
    return [&outcome](std::optional<velto::Value::Object> reply) {
      outcome.runs += 1;
      outcome.reply = std::move(reply);
    };
  }
};

TEST_F(SecretReplyTest, ReplyBeforeTheTimeOut) {
  Outcome outcome;
  VeltoEngineBridge::callForSecretReply("vc_autofill_cards", "", 5, record(outcome));
  idle();
  ASSERT_EQ(outcome.runs, 1);
  ASSERT_TRUE(outcome.reply);
  EXPECT_TRUE(velto::Value(*outcome.reply)["cards"].isArray());
  // The time-out finds the completion gone.
  foundation::RunLoop::main().advance(std::chrono::seconds(6));
  EXPECT_EQ(outcome.runs, 1);
}

TEST_F(SecretReplyTest, ReplyAfterTheTimeOutIsDropped) {
  Outcome outcome;
  // The reply is held back 3 s and the time-out is 1 s, so the time-out settles first and the
  // later reply must not run the completion.
  engine::testing::delayNextReply("vc_autofill_cards", std::chrono::seconds(3));
  VeltoEngineBridge::callForSecretReply("vc_autofill_cards", "", 1, record(outcome));
  idle();
  EXPECT_EQ(outcome.runs, 0);
  foundation::RunLoop::main().advance(std::chrono::seconds(1));
  EXPECT_EQ(outcome.runs, 1);
  EXPECT_FALSE(outcome.reply);
  foundation::RunLoop::main().advance(std::chrono::seconds(5));
  EXPECT_EQ(outcome.runs, 1);
  EXPECT_FALSE(outcome.reply);
}

// A missing function, a private profile and a refused profile each settle with none at once, and
// their timers add no second run.
TEST_F(SecretReplyTest, FailuresSettleWithNothing) {
  struct Case {
    const char* function;
    const char* profile;
  } cases[] = {
      {"vc_no_such_function", ""},
      {"vc_autofill_cards", "incognito"},
      {"vc_autofill_cards", "Default"},
  };
  for (const auto& c : cases) {
    Outcome outcome;
    VeltoEngineBridge::callForSecretReply(c.function, c.profile, 1, record(outcome));
    idle();
    EXPECT_EQ(outcome.runs, 1) << c.function << " " << c.profile;
    EXPECT_FALSE(outcome.reply);
    foundation::RunLoop::main().advance(std::chrono::seconds(2));
    EXPECT_EQ(outcome.runs, 1);
  }
  EXPECT_EQ(callsOf("vc_autofill_cards").size(), 0u);
}

TEST_F(SecretReplyTest, RepliesThatAreNotDictionariesSettleWithNothing) {
  // A JSON array, no reply text and broken JSON each settle with none.
  for (std::optional<std::string> text : {std::optional<std::string>("[1,2]"), std::optional<std::string>(),
                                          std::optional<std::string>("{broken")}) {
    Outcome outcome;
    engine::testing::replaceNextReply("vc_autofill_cards", text);
    VeltoEngineBridge::callForSecretReply("vc_autofill_cards", "", 5, record(outcome));
    idle();
    EXPECT_EQ(outcome.runs, 1) << text.value_or("<none>");
    EXPECT_FALSE(outcome.reply);
  }
}

TEST_F(SecretReplyTest, NoReplyAtAllSettlesAtTheTimeOut) {
  Outcome outcome;
  engine::testing::delayNextReply("vc_autofill_cards", std::chrono::hours(1));
  VeltoEngineBridge::callForSecretReply("vc_autofill_cards", "", 2, record(outcome));
  // The timer fires exactly at 2000 ms: no run at 1999 ms, one run after the next millisecond.
  foundation::RunLoop::main().advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(outcome.runs, 0);
  foundation::RunLoop::main().advance(std::chrono::milliseconds(1));
  EXPECT_EQ(outcome.runs, 1);
  EXPECT_FALSE(outcome.reply);
  foundation::RunLoop::main().advance(std::chrono::hours(1));
  EXPECT_EQ(outcome.runs, 1);
}

TEST_F(SecretReplyTest, TimeOutsLongerThanTheClockCanCountStillWaitForTheReply) {
  // Both are capped at the longest time-out, so the timer stays far in the future and the reply an
  // hour later still wins.
  for (double timeout : {1e12, std::numeric_limits<double>::infinity()}) {
    Outcome outcome;
    engine::testing::delayNextReply("vc_autofill_cards", std::chrono::hours(1));
    VeltoEngineBridge::callForSecretReply("vc_autofill_cards", "", timeout, record(outcome));
    idle();
    EXPECT_EQ(outcome.runs, 0) << timeout;
    foundation::RunLoop::main().advance(std::chrono::hours(1));
    EXPECT_EQ(outcome.runs, 1) << timeout;
    EXPECT_TRUE(outcome.reply) << timeout;
  }
}

}  // namespace
}  // namespace velto_host
