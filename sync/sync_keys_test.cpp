/*
 * Tests the core-call wrappers and the key object: how a fixed core answer becomes bytes, text or
 * a refusal, how sealing, scope tags and password sealing behave, how failed opens are counted
 * under the consent epoch, and which strings pass as tags. Keys come from keysOf with a seed, so
 * the same seed gives the same chain tag. The epoch test installs a process-wide epoch source and
 * sets it back to null at its end, so later tests see no epoch.
 */
#include "sync/sync_keys.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sync/core_call.h"
#include "sync/sync_test_support.h"

namespace sync_app {
namespace {

using testing::bytes;
using testing::keysOf;

// A body that answers a fixed status and output, as the core would.
CoreCall::Body answering(velto_status status, const std::string& output) {
  // The lambda captures status and output by value, so the body outlives the call to answering;
  // out is filled only for non-empty output and is left untouched otherwise.
  return [status, output](velto_buf* out) {
    if (!output.empty()) {
      out->ptr = static_cast<uint8_t*>(std::malloc(output.size()));
      std::memcpy(out->ptr, output.data(), output.size());
      out->len = output.size();
    }
    return status;
  };
}

TEST(CoreCallTest, ResultsAndRefusals) {
  // Status 0 with no output gives empty data and the empty string.
  EXPECT_TRUE(CoreCall::data(answering(0, "")).empty());
  EXPECT_EQ(CoreCall::string(answering(0, "")), "");
  EXPECT_EQ(CoreCall::string(answering(0, "tag")), "tag");
  // Output that isn't UTF-8 is a format failure, never text with replacement characters.
  try {
    // A 0xff byte can never appear in UTF-8, so the conversion must throw.
    CoreCall::string(answering(0, "ab\xff"));
    FAIL();
  } catch (const SyncKeysError& e) {
    EXPECT_EQ(e.failure(), SyncKeysFailure::format);
  }
  // Each case has a refusing status, the detail the core writes, how many members the parsed
  // detail should have, and the failure that mapped() raises.
  struct Case {
    velto_status status;
    std::string detail;
    size_t members;
    SyncKeysFailure mapped;
  } cases[] = {
      {VELTO_PHRASE_ERROR, R"({"code":"unknownWord","index":3})", 2, SyncKeysFailure::format},
      {VELTO_AUTHENTICATION, "[1,2]", 0, SyncKeysFailure::authentication},  // not an object: empty
      {VELTO_RANDOM_FAILURE, "not json", 0, SyncKeysFailure::random},
      {VELTO_TOO_LARGE, "", 0, SyncKeysFailure::format},
  };
  // The first detail is a JSON object with two members, so it parses to size 2; an array, non-JSON
  // or empty detail all parse to an empty detail. data() throws Refused with the raw status, and
  // mapped() turns the same status into a SyncKeysError.
  for (const Case& c : cases) {
    try {
      CoreCall::data(answering(c.status, c.detail));
      FAIL();
    } catch (const CoreCall::Refused& r) {
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.detail.size(), c.members) << c.detail;
    }
    try {
      CoreCall::mapped(answering(c.status, c.detail));
      FAIL();
    } catch (const SyncKeysError& e) {
      EXPECT_EQ(e.failure(), c.mapped);
    }
  }
}

TEST(SyncKeysTest, SealOpenTagsAndPasswordsGoThroughTheCore) {
  auto keys = keysOf(7);
  EXPECT_TRUE(isTag(keys->chainTag()));
  // Equal seeds give equal chain tags, and different seeds give different ones.
  EXPECT_EQ(keys->chainTag(), keysOf(7)->chainTag());
  EXPECT_NE(keys->chainTag(), keysOf(8)->chainTag());
  std::string scope = keys->scopeTag("bookmarks");
  std::string id = SyncKeys::newFileId();
  ASSERT_TRUE(isTag(scope) && isTag(id));
  // The record is bound to both scope and file id, so opening it below with another id fails as
  // authentication, not as format.
  CoreBytes sealed = keys->seal(bytes("hello"), scope, id);
  EXPECT_EQ(keys->open(sealed.span(), scope, id).view(), "hello");
  // Sealing empty input still gives a record that opens back to empty.
  EXPECT_TRUE(keys->open(keys->seal({}, scope, id).span(), scope, id).empty());
  std::string other = SyncKeys::newFileId();
  try {
    keys->open(sealed.span(), scope, other);
    FAIL();
  } catch (const SyncKeysError& e) {
    EXPECT_EQ(e.failure(), SyncKeysFailure::authentication);
  }
  std::string pw = keys->sealPassword("secret", "https://a.com", "ada");
  EXPECT_EQ(pw, keys->sealPassword("secret", "https://a.com", "ada"));  // deterministic
  EXPECT_EQ(keys->openPassword(pw, "https://a.com", "ada"), "secret");
  // The origin is bound into the sealed password, so opening it with a different origin throws.
  EXPECT_THROW(keys->openPassword(pw, "https://b.com", "ada"), SyncKeysError);
}

TEST(SyncKeysTest, FailedOpensAreCountedPerConsentEpoch) {
  std::string epoch;
  // The source reads the local through a reference, so each later assignment to epoch changes what
  // the keys see.
  SyncKeys::setConsentEpoch([&] { return epoch; });
  auto keys = keysOf(9);
  std::string scope = keys->scopeTag("s"), id = SyncKeys::newFileId();
  auto failOpen = [&](const std::string& record) {
    try {
      keys->open(bytes(record), scope, id);
    } catch (const SyncKeysError&) {
    }
  };
  CoreBytes good = keys->seal(bytes("x"), scope, id);
  std::string tampered(good.view());
  // Flipping the last bit keeps the length, so the open fails at authentication rather than on the
  // record's shape.
  tampered[tampered.size() - 1] ^= 1;

  // Drains any counts left by earlier tests, so this test starts from zero.
  SyncKeys::takeOpenFailures();
  failOpen(tampered);  // no epoch: never counted
  EXPECT_TRUE(SyncKeys::takeOpenFailures().empty());

  epoch = "e1";
  failOpen(tampered);
  failOpen(tampered);
  // A five-byte record fails as format and is counted under its own name, so the map below has two
  // keys.
  failOpen("short");  // a format failure
  auto counts = SyncKeys::takeOpenFailures();
  EXPECT_EQ(counts["authentication"], 2);
  EXPECT_EQ(counts.size(), 2u);
  // Taking the counts empties them.
  EXPECT_TRUE(SyncKeys::takeOpenFailures().empty());

  failOpen(tampered);
  epoch = "e2";
  // Counts gathered under one epoch are not returned once the epoch has changed.
  EXPECT_TRUE(SyncKeys::takeOpenFailures().empty());  // counted under e1, read under e2
  failOpen(tampered);
  epoch = "e3";
  failOpen(tampered);  // the first failure under e3 drops the counts of e2
  // Only the single failure under e3 is left.
  EXPECT_EQ(SyncKeys::takeOpenFailures(), (std::map<std::string, int64_t>{{"authentication", 1}}));

  // An open that straddles a change of epoch isn't counted.
  SyncKeys::setConsentEpoch([&] {
    // Each read returns the current epoch and then moves it to e4, so two reads during one open
    // see different epochs.
    std::string now = epoch;
    epoch = "e4";
    return now;
  });
  epoch = "e3";
  failOpen(tampered);
  // A steady source is restored before the counts are read.
  SyncKeys::setConsentEpoch([&] { return epoch; });
  EXPECT_TRUE(SyncKeys::takeOpenFailures().empty());
  // Clears the process-wide source so no other test inherits it.
  SyncKeys::setConsentEpoch(nullptr);
}

TEST(SyncKeysTest, TagShape) {
  // A tag is exactly 26 characters drawn from lowercase a–z and the digits 2–7; the bad cases
  // cover empty, 25 and 27 characters, an uppercase letter, the digit 1 and a '='.
  EXPECT_TRUE(isTag("abcdefghijklmnopqrstuvwxyz"));
  EXPECT_TRUE(isTag("234567abcdefghijklmnopqrst"));
  for (const char* bad : {"", "abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwxyza", "Abcdefghijklmnopqrstuvwxyz",
                          "abcdefghijklmnopqrstuvwxy1", "abcdefghijklmnopqrstuvwxy="})
    EXPECT_FALSE(isTag(bad)) << bad;
}

}  // namespace
}  // namespace sync_app
