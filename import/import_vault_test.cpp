/*
 * Checks the vault's expiry, taking and discarding on virtual time. It also checks the writer's
 * batching, its summing of counts and its handling of errors against a scripted engine, whose
 * replies depend on the call number and the function name.
 */
#include "import/import_vault.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/foundation/foundation_test_support.h"

namespace velto_import {
namespace {

ImportedAddress named(const char* name) {
  ImportedAddress a;
  a.name = name;
  return a;
}

// Time is virtual: advance moves the clock and runs whatever falls due, and runUntil turns the
// loop until the condition holds or the timeout passes.
class ImportVaultTest : public foundation::testing::VirtualTimeTest {
 public:
  void advance(std::chrono::seconds by) { loop().advance(by); }
  void runUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
    loop().runUntil(done, std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
  }
};

// Makes n cookies that all carry the same short secret value.
std::vector<Cookie> cookies(int n) {
  std::vector<Cookie> out(static_cast<size_t>(n));
  for (auto& c : out) c.value = shareSecret("v");
  return out;
}

TEST_F(ImportVaultTest, KeepsEntriesForTenMinutes) {
  auto vault = std::make_shared<ImportVault>();
  // Three empty lists give no token and store nothing.
  EXPECT_FALSE(vault->keep({}, {}, {}).has_value());
  EXPECT_EQ(vault->size(), 0u);
  auto early = vault->keep(cookies(1), {}, {});
  ASSERT_TRUE(early.has_value());
  // The token is a UUID string of 36 characters.
  EXPECT_EQ(early->size(), 36u);
  advance(std::chrono::seconds(599));
  EXPECT_TRUE(vault->take(*early).has_value());
  EXPECT_FALSE(vault->take(*early).has_value());  // taking is final

  auto late = vault->keep(cookies(1), {}, {});
  // Exactly kLifetime later, the entry has reached the cut-off and take gives none.
  advance(std::chrono::seconds(600));
  EXPECT_FALSE(vault->take(*late).has_value());

  auto discarded = vault->keep(cookies(1), {}, {});
  vault->discard(*discarded);
  // An unknown token is ignored.
  vault->discard("not a token");
  EXPECT_FALSE(vault->take(*discarded).has_value());
  vault->keep(cookies(1), {}, {});
  vault->removeAll();
  EXPECT_EQ(vault->size(), 0u);
}

TEST_F(ImportVaultTest, TheScheduledPurgeEmptiesAnUntouchedVault) {
  auto vault = std::make_shared<ImportVault>();
  vault->keep(cookies(1), {}, {});
  advance(std::chrono::seconds(600));
  // Nothing has purged yet, and the scheduled purge is not due until 601 s.
  EXPECT_EQ(vault->size(), 1u);  // nothing has touched it yet
  advance(std::chrono::seconds(2));
  // The purge runs on a worker; wait for it in short steps of the main loop.
  for (int i = 0; i < 250 && vault->size() != 0; ++i)
    loop().runUntil([&] { return vault->size() == 0; }, std::chrono::milliseconds(20));
  EXPECT_EQ(vault->size(), 0u);
}

// Plays the engine: records each call and answers from a script (by call number).
struct Engine {
  std::vector<std::pair<std::string, std::string>> calls;
  std::vector<std::shared_ptr<velto::SecretBytes>> buffers;
  // answer receives the zero-based index of the call, counted across both function names.
  std::function<std::optional<std::string>(size_t index, const std::string& name)> answer;
  ImportWriter::EngineCall call() {
    return [this](const std::string& name, const std::string&, std::shared_ptr<velto::SecretBytes> args,
                  std::function<void(std::optional<std::string>)> done) {
      calls.emplace_back(name, std::string(args->view()));
      // Reads the argument text, then zeroes the buffer as the bridge does and keeps it for the
      // final check.
      velto::wipe(args->data(), args->size());
      buffers.push_back(args);
      // Answers at once on the calling thread; the writer still moves the reply onto the main
      // queue.
      done(answer(calls.size() - 1, name));
    };
  }
};

std::string write(ImportVaultTest& t, ImportVault::Entry entry, std::set<ImportKind> kinds, Engine& engine) {
  std::optional<std::string> counts;
  ImportWriter::write(std::move(entry), "Default", kinds, engine.call(), [&](std::string text) { counts = text; });
  t.runUntil([&] { return counts.has_value(); }, std::chrono::seconds(5));
  return counts.value_or("<none>");
}

TEST_F(ImportVaultTest, WritesAutofillInWindowsOf500) {
  Engine engine;
  // Every window reports 2 addresses and 1.9 cards, and the 1.9 adds 1 card after truncation.
  engine.answer = [](size_t, const std::string&) { return std::optional<std::string>(R"({"addresses":2,"cards":1.9})"); };
  ImportVault::Entry entry;
  entry.addresses.assign(1200, named("n"));
  ImportedCard card;
  card.number = shareSecret("4111111111111111");
  entry.cards.assign(300, card);
  std::string counts = write(*this, entry, {ImportKind::autofill}, engine);
  // 1200 addresses and 300 cards need windows starting at 0, 500 and 1000.
  ASSERT_EQ(engine.calls.size(), 3u);
  auto countOf = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(countOf(engine.calls[0].second, "{\"name\""), 500u);
  EXPECT_EQ(countOf(engine.calls[0].second, "\"number\""), 300u);
  EXPECT_EQ(countOf(engine.calls[1].second, "\"number\""), 0u);
  EXPECT_EQ(countOf(engine.calls[2].second, "{\"name\""), 200u);
  // Three windows give 3 × 2 = 6 addresses and 3 × 1 = 3 cards, while the cookie keys keep their
  // starting zeros.
  EXPECT_EQ(counts, R"({"cookies":0,"cookiesRejected":0,"cookiesExisting":0,"addresses":6,"cards":3})");

  Engine none;
  // Without the autofill kind, nothing from the entry is sent and every count stays at zero.
  EXPECT_EQ(write(*this, entry, {ImportKind::bookmarks}, none),
            R"({"cookies":0,"cookiesRejected":0,"cookiesExisting":0,"addresses":0,"cards":0})");
  EXPECT_TRUE(none.calls.empty());
}

TEST_F(ImportVaultTest, AFailedCookieBatchStopsCookiesButNotAutofill) {
  Engine engine;
  engine.answer = [](size_t i, const std::string& name) -> std::optional<std::string> {
    if (name == "vc_autofill_import") return std::string("not json");
    if (i == 1) return std::string(R"({"error":"disk full"})");
    // The first cookie reply has a string rejected, which is skipped, and an existing of 1e300,
    // too large to count, which adds 0. Its numeric error does not stop the writing.
    return std::string(R"({"imported":500,"rejected":"3","existing":1e300,"error":7})");
  };
  ImportVault::Entry entry;
  entry.cookies = cookies(1001);
  // The expected counts below show this cookie dropped before sending, which leaves 1000 cookies
  // in two batches and sets cookiesRejected to 1.
  entry.cookies[5].value = shareSecret("\xFF");
  entry.addresses.assign(1, named("n"));
  std::string counts = write(*this, entry, {ImportKind::cookies, ImportKind::autofill}, engine);
  ASSERT_EQ(engine.calls.size(), 3u);  // two cookie batches, then autofill
  EXPECT_EQ(engine.calls[2].first, "vc_autofill_import");
  // The second batch's error stops the cookies. The autofill reply is not JSON, so autofill fails
  // too, and error keeps the first text.
  EXPECT_EQ(counts, R"({"cookies":500,"cookiesRejected":1,"cookiesExisting":0,"addresses":0,"cards":0,)"
                    R"("cookiesFailed":1,"autofillFailed":1,"error":"disk full"})");
  // Every buffer that reached the engine must be all zeros afterwards.
  for (const auto& b : engine.buffers) {
    for (size_t i = 0; i < b->size(); ++i) ASSERT_EQ(b->data()[i], 0);
  }
}

}  // namespace
}  // namespace velto_import
