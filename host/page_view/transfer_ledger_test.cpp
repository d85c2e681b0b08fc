/*
 * Drives the ledger through its generation rules. The tests cover one counter for every key, a
 * parked page following a new preparation, `drop` paired with `retireParked`, reload holds
 * expiring only at their own generation, `unpark`, and distinct generations under concurrent
 * `prepare` calls.
 */
#include "host/page_view/transfer_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

TEST(TransferLedgerTest, GenerationsComeFromOneCounterAndAParkedPageFollowsItsPreparation) {
  VeltoTransferLedger ledger;
  EXPECT_EQ(ledger.prepare("k"), 1);
  EXPECT_EQ(ledger.prepare("other"), 2) << "one counter for every key";
  EXPECT_EQ(ledger.park("never"), 0) << "an unprepared key parks nothing";
  EXPECT_EQ(ledger.parkedGeneration("never"), 0);

  EXPECT_EQ(ledger.park("k"), 1);
  // The answer is 3 and not 2 because "other" already took 2 from the shared counter.
  EXPECT_EQ(ledger.prepare("k"), 3);
  EXPECT_EQ(ledger.parkedGeneration("k"), 3) << "the parked page follows the new preparation";
  EXPECT_FALSE(ledger.retireParked("k", 1)) << "a clean-up of the older state does nothing";
  EXPECT_EQ(ledger.parkedGeneration("k"), 3);
}

TEST(TransferLedgerTest, AReleaseRetiresOnlyThePageParkedAtItsGeneration) {
  VeltoTransferLedger ledger;
  ledger.prepare("k");
  ledger.park("k");
  // This `drop` answers 1, and the parked entry stays at 1.
  int64_t released = ledger.drop("k");
  EXPECT_FALSE(ledger.isPrepared("k"));
  EXPECT_EQ(ledger.parkedGeneration("k"), released) << "dropping keeps the parked page";
  EXPECT_TRUE(ledger.retireParked("k", released));
  EXPECT_FALSE(ledger.retireParked("k", released)) << "only once";
  // The first drop already removed the preparation, so a second drop answers 0.
  EXPECT_EQ(ledger.drop("k"), 0);

  // Prepared again before the delayed retire runs: the page stays parked for the new transfer.
  ledger.prepare("j");
  ledger.park("j");
  int64_t first = ledger.drop("j");
  // The key has no prepared entry at this point, so `replacePrepared` has nothing to match and the
  // parked page keeps the dropped generation.
  ledger.prepare("j");
  EXPECT_EQ(ledger.parkedGeneration("j"), first) << "parked at the dropped generation";
  // Parking again moves the parked entry to the new generation, so a retire carrying the dropped
  // generation no longer matches.
  ledger.park("j");
  EXPECT_FALSE(ledger.retireParked("j", first));
  EXPECT_FALSE(ledger.retireParked("j", 0)) << "generation 0 is none";

  // `claim` clears all three tables for the key at once.
  ledger.claim("j");
  EXPECT_FALSE(ledger.isPrepared("j"));
  EXPECT_EQ(ledger.parkedGeneration("j"), 0);
}

TEST(TransferLedgerTest, AReloadHoldExpiresOnlyIfTheKeyWasNotPreparedAgain) {
  VeltoTransferLedger ledger;
  int64_t hold = ledger.holdForReload("k");
  EXPECT_TRUE(ledger.isPrepared("k"));
  // The page is parked at the hold's generation, which is what the later `retireParked` checks.
  ledger.park("k");
  // Expiring removes the hold and the preparation but leaves the parked page, which is retired
  // separately below.
  EXPECT_TRUE(ledger.expireReloadHold("k", hold));
  EXPECT_FALSE(ledger.isPrepared("k"));
  EXPECT_TRUE(ledger.retireParked("k", hold));

  int64_t again = ledger.holdForReload("k");
  ledger.prepare("k");
  EXPECT_FALSE(ledger.expireReloadHold("k", again)) << "a new preparation ends the hold";
  EXPECT_TRUE(ledger.isPrepared("k"));

  // Each `holdForReload` renumbers both the preparation and the hold, so only the later generation
  // can expire.
  int64_t twice = ledger.holdForReload("j");
  int64_t later = ledger.holdForReload("j");
  EXPECT_FALSE(ledger.expireReloadHold("j", twice));
  EXPECT_TRUE(ledger.expireReloadHold("j", later));

  ledger.prepare("u");
  ledger.park("u");
  // Unparking touches only the parked table, so the key stays prepared.
  ledger.unpark("u");
  EXPECT_EQ(ledger.parkedGeneration("u"), 0);
  EXPECT_TRUE(ledger.isPrepared("u"));
}

TEST(TransferLedgerTest, CallsFromManyThreadsGetDistinctGenerations) {
  VeltoTransferLedger ledger;
  std::vector<std::thread> threads;
  std::vector<std::vector<int64_t>> seen(4);
  // Four threads each call `prepare` 500 times over 7 shared keys, so they contend on the counter
  // and on the same map entries.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) seen[t].push_back(ledger.prepare("k" + std::to_string(i % 7)));
    });
  for (auto& thread : threads) thread.join();
  std::vector<int64_t> all;
  for (const auto& list : seen) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  // 2000 sorted values with no duplicate, the largest being 2000 and the counter starting at 1,
  // can only be exactly 1 to 2000: no generation was lost or handed out twice.
  EXPECT_EQ(all.back(), 2000);
}

}  // namespace
