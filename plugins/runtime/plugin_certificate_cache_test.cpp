/*
 * Tests the certificate cache with a builder that counts builds and can be held open, and with a
 * collector that records answers, both guarded by condition variables so the tests can wait across
 * queues. The cases check that no build happens without extra sources, that starts made while a
 * build runs share it, that later starts reuse the result until the extra file changes, that a
 * deadline answers once while the late build is still remembered, and that an incomplete build is
 * built again.
 */
#include "plugins/runtime/plugin_certificate_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <vector>

namespace plugins {
namespace {

using namespace std::chrono_literals;
using Kind = PluginSandbox::PreparedCertificates::Kind;

// A builder that counts its builds, can be held until released, and reads the extra file's text
// as the bundle with that file's identity.
class Builds {
 public:
  PluginSandbox::LoadedCertificates build(const PluginSandbox::Environment& key) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count goes up and waiters are notified before the build blocks, so waitForCount can see
    // that a held build has begun.
    ++count_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    PluginSandbox::LoadedCertificates loaded;
    loaded.complete = complete_;
    // Every environment in these tests sets NODE_EXTRA_CA_CERTS, so at does not throw.
    const std::string& path = key.at("NODE_EXTRA_CA_CERTS");
    // The file's identity is recorded as well, so a later rewrite makes the cache rebuild.
    if (auto source = PluginSandbox::readIdentifiedSource(path, PluginSandbox::kSourceLimit)) {
      loaded.certificates.extra = source->first;
      loaded.identities[path] = source->second;
    }
    return loaded;
  }
  void hold(bool held) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }
  void complete(bool complete) {
    std::lock_guard<std::mutex> lock(mutex_);
    complete_ = complete;
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  bool waitForCount(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  bool held_ = false;
  bool complete_ = true;
};

class Answers {
 public:
  std::function<void(PluginSandbox::PreparedCertificates)> collect() {
    return [this](PluginSandbox::PreparedCertificates prepared) {
      std::lock_guard<std::mutex> lock(mutex_);
      got_.push_back(prepared);
      changed_.notify_all();
    };
  }
  std::vector<PluginSandbox::PreparedCertificates> waitFor(size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Whatever has arrived when the limit passes is returned, so a size check can also show that
    // no further answer came.
    changed_.wait_for(lock, limit, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PluginSandbox::PreparedCertificates> got_;
};

class PluginCertificateCacheTest : public ::testing::Test {
 protected:
  PluginCertificateCacheTest()
      : cache("/nonexistent/system.pem",
              [this](const PluginSandbox::Environment& key, const std::string&) { return builds.build(key); }) {
    char tmpl[] = "/tmp/velto-cert-cache-XXXXXX";
    dir = ::mkdtemp(tmpl);
    extra = dir + "/extra.pem";
    std::ofstream(extra) << "one";
  }
  ~PluginCertificateCacheTest() override {
    ::unlink(extra.c_str());
    ::rmdir(dir.c_str());
  }
  // Environments differ only in PATH, which is not a certificate variable.
  PluginSandbox::Environment env(const std::string& path) { return {{"NODE_EXTRA_CA_CERTS", extra}, {"PATH", path}}; }

  Builds builds;
  PluginCertificateCache cache;
  dispatch::Queue queue = dispatch::Queue::serial("velto.tests.certificates");
  std::string dir, extra;
};

TEST_F(PluginCertificateCacheTest, WithoutExtraSourcesNothingIsBuilt) {
  Answers answers;
  // With SSL_CERT_FILE set to the cache's own system path, there is no extra source here, so the
  // answer is notConfigured without any build.
  cache.prepare({{"PATH", "/bin"}, {"SSL_CERT_FILE", "/nonexistent/system.pem"}}, 5s, queue, answers.collect());
  auto got = answers.waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, Kind::notConfigured);
  EXPECT_EQ(builds.count(), 0);
}

TEST_F(PluginCertificateCacheTest, StartsAtOnceShareOneBuildAndLaterOnesReuseItUntilAFileChanges) {
  builds.hold(true);
  Answers answers;
  cache.prepare(env("/bin"), 5s, queue, answers.collect());
  // Waiting until the build has started makes sure the in-flight entry exists before the second
  // start arrives.
  ASSERT_TRUE(builds.waitForCount(1));
  // Another start whose environment differs only outside the certificate variables joins it.
  cache.prepare(env("/usr/bin"), 5s, queue, answers.collect());
  builds.hold(false);
  auto got = answers.waitFor(2);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& prepared : got) {
    EXPECT_EQ(prepared.kind, Kind::ready);
    EXPECT_EQ(prepared.certificates.extra, "one");
  }
  // Two answers came from a single build.
  EXPECT_EQ(builds.count(), 1);

  cache.prepare(env("/bin"), 5s, queue, answers.collect());
  EXPECT_EQ(answers.waitFor(3).back().certificates.extra, "one");
  EXPECT_EQ(builds.count(), 1);

  // Rewriting the file changes its recorded identity, so the next start builds again.
  std::ofstream(extra) << "two!";
  cache.prepare(env("/bin"), 5s, queue, answers.collect());
  EXPECT_EQ(answers.waitFor(4).back().certificates.extra, "two!");
  EXPECT_EQ(builds.count(), 2);
}

TEST_F(PluginCertificateCacheTest, ADeadlineAnswersOnceAndTheSlowBuildIsStillRemembered) {
  builds.hold(true);
  Answers answers;
  // The 50 ms deadline passes while the build is held, so it answers first.
  cache.prepare(env("/bin"), 50ms, queue, answers.collect());
  auto got = answers.waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, Kind::timedOut);
  builds.hold(false);
  // The deadline removed the waiter, so the build finishing adds no second answer within 300 ms.
  EXPECT_EQ(answers.waitFor(2, 300ms).size(), 1u);

  cache.prepare(env("/bin"), 5s, queue, answers.collect());
  EXPECT_EQ(answers.waitFor(2).back().kind, Kind::ready);
  // The late build still completed and was remembered, so this start reuses it without another
  // build.
  EXPECT_EQ(builds.count(), 1);
}

TEST_F(PluginCertificateCacheTest, AnIncompleteBuildIsNotRemembered) {
  // Incomplete builds are answered but not kept, so each start builds again.
  builds.complete(false);
  Answers answers;
  cache.prepare(env("/bin"), 5s, queue, answers.collect());
  EXPECT_EQ(answers.waitFor(1).back().kind, Kind::ready);
  cache.prepare(env("/bin"), 5s, queue, answers.collect());
  EXPECT_EQ(answers.waitFor(2).size(), 2u);
  EXPECT_EQ(builds.count(), 2);
}

}  // namespace
}  // namespace plugins
