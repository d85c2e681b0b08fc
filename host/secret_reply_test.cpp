/*
 * Checks that settle runs the completion exactly once when four threads, two passing a reply and
 * two passing none, settle the same VeltoSecretReply together, repeated over 200 rounds.
 */
#include "host/secret_reply.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(SecretReply, SettlesOnceWhenReplyAndTimeOutRace) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> runs{0};
    VeltoSecretReply reply([&](std::optional<velto::Value::Object>) { runs.fetch_add(1); });
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        // Spin so all four threads start settling at the same moment.
        while (!go.load()) {
        }
        reply.settle(t % 2 ? std::optional<velto::Value::Object>() : velto::Value::Object{{"n", t}});
      });
    }
    go.store(true);
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(runs.load(), 1) << "round " << round;
  }
}

}  // namespace
