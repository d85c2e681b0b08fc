/*
 * Tests the doorbell against real socket pairs and a hand-moved clock. Each Client's server end
 * goes to ring, and its peer end shows what the program would read. The fixture's hooks record
 * admitted connections and sent events, take time from now_ and capacity from capacity_, treat pid
 * gonePid_ as gone, and report a UI while ui_ is true. loop().advance drives the tick on the
 * virtual-time queue, independently of now_, so tests move both.
 */
#include "shell/control/control_doorbell.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/foundation/foundation_test_support.h"
#include "shell/control/control_approvals.h"

namespace control {
namespace {

using Outcome = ControlDoorbell::Outcome;
using namespace std::chrono_literals;

// Non-blocking, so received returns at once and the doorbell's refusal send cannot stall.
struct Client {
  int server = -1, peer = -1;
  Client() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds);
    server = fds[0];
    peer = fds[1];
  }
  // Reads until recv yields nothing more; an empty result means no refusal line has arrived.
  std::string received() const {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) out.append(buffer, static_cast<size_t>(n));
    return out;
  }
};

class ControlDoorbellTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    // mkdtemp rewrites the X's in place; the approvals store lives in this folder, which TearDown
    // removes.
    char pattern[] = "/tmp/velto-doorbell-XXXXXX";
    folder_ = mkdtemp(pattern);
    ControlDoorbell::Hooks hooks;
    hooks.queue = dispatch::Queue::main();
    hooks.now = [this] { return now_; };
    hooks.capacity = [this] { return capacity_; };
    hooks.alive = [this](const PeerToken& t) { return t.pid != gonePid_; };
    // open takes ownership of the descriptor, so the fake closes it after recording the admission.
    hooks.open = [this](int64_t id, int fd, std::optional<std::string> key, std::optional<double> until) {
      opened_.push_back({id, key, until});
      ::close(fd);
      return true;
    };
    hooks.send = [this](const std::string& event, velto::Value::Object payload) {
      // Logs, for example, onPeerAsk 1 or onPeerAskEnded "always", and returns ui_ so a test can
      // make the question unshowable.
      events_.push_back(event + " " + velto::JSONText(*payload.find(event == "onPeerAsk" ? "ask" : "outcome")));
      if (event == "onPeerAsk") lastAsk_ = payload;
      return ui_;
    };
    bell_ = ControlDoorbell::make(std::move(hooks));
    peer_.path = "/usr/bin/tool";
    peer_.cdhash = "ab";
    token_.pid = 100;
    // Tests vary startTime to stand for a restarted run of the same program.
    token_.startTime = 7;
    token_.pidfd = std::make_shared<const int>(-1);
  }
  void TearDown() override {
    // stop closes every descriptor still waiting before the doorbell and the folder go away.
    bell_->stop();
    bell_.reset();
    std::filesystem::remove_all(folder_);
    VirtualTimeTest::TearDown();
  }
  std::string refusal(Outcome o) { return ControlDoorbell::refusalLine(o); }

  struct Opened {
    int64_t id;
    std::optional<std::string> key;
    std::optional<double> until;
  };
  std::filesystem::path folder_;
  std::shared_ptr<ControlDoorbell> bell_;
  ControlPeer peer_;
  PeerToken token_;
  std::string key_ = "code:ab:/usr/bin/tool";
  // With the default 60 s deadline, questions rung at this time expire at 1060.
  double now_ = 1000;
  int capacity_ = 16;
  int gonePid_ = -1;
  bool ui_ = true;
  std::vector<std::string> events_;
  velto::Value::Object lastAsk_;
  std::vector<Opened> opened_;
};

// Both rings land in question 1, so there is one onPeerAsk, and one always answer admits both
// connections with no end time.
TEST_F(ControlDoorbellTest, ASecondConnectionOfTheSameProcessJoinsTheQuestionAndAlwaysAdmitsBoth) {
  Client a, b;
  bell_->ring(1, a.server, peer_, key_, token_);
  bell_->ring(2, b.server, peer_, key_, token_);
  EXPECT_EQ(events_, std::vector<std::string>{"onPeerAsk 1"});
  EXPECT_EQ(bell_->waitingCount(), 2u);
  EXPECT_EQ(*lastAsk_.find("remember"), velto::Value(true));
  EXPECT_EQ(*lastAsk_.find("deadline"), velto::Value(1060000.0));
  ControlApprovals approvals(folder_.string());
  EXPECT_TRUE(bell_->answer(1, Outcome::always, &approvals));
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[0].key, key_);
  EXPECT_FALSE(opened_[0].until);
  EXPECT_EQ(events_.back(), "onPeerAskEnded \"always\"");
  EXPECT_EQ(approvals.load(now_).size(), 1u);
  EXPECT_TRUE(bell_->openAsks().empty());
}

// Start time 8 instead of 7 keeps the second connection from joining question 1.
TEST_F(ControlDoorbellTest, ARestartedProgramGetsAQuestionOfItsOwn) {
  Client a, b;
  bell_->ring(1, a.server, peer_, key_, token_);
  PeerToken later = token_;
  later.startTime = 8;
  bell_->ring(2, b.server, peer_, key_, later);
  EXPECT_EQ(bell_->openAsks().size(), 2u);
}

// Deny at 1000 quiets the key until 1030. A ring at 1029 is refused as quiet with no new event,
// and a ring at 1030 opens a question.
TEST_F(ControlDoorbellTest, ADenyQuietsTheKeyForThirtySeconds) {
  Client a, b, c;
  bell_->ring(1, a.server, peer_, key_, token_);
  EXPECT_TRUE(bell_->answer(1, Outcome::deny, nullptr));
  EXPECT_EQ(a.received(), refusal(Outcome::deny));
  now_ += 29;
  bell_->ring(2, b.server, peer_, key_, token_);
  EXPECT_EQ(b.received(), refusal(Outcome::quiet));
  EXPECT_EQ(events_.size(), 2u);  // no question was made
  now_ += 1;
  bell_->ring(3, c.server, peer_, key_, token_);
  EXPECT_EQ(bell_->openAsks().size(), 1u);
}

// timeout and left are not UI answers, so they leave the question open. At 1060 the deadline has
// passed, so once is refused as timeout and the key is quieted.
TEST_F(ControlDoorbellTest, AnswersThatArentAnswersChangeNothingAndALateOneTimesOut) {
  Client a, b;
  bell_->ring(1, a.server, peer_, key_, token_);
  EXPECT_FALSE(bell_->answer(1, Outcome::timeout, nullptr));
  EXPECT_FALSE(bell_->answer(1, Outcome::left, nullptr));
  EXPECT_EQ(bell_->openAsks().size(), 1u);
  now_ += 60;
  EXPECT_FALSE(bell_->answer(1, Outcome::once, nullptr));
  EXPECT_EQ(a.received(), refusal(Outcome::timeout));
  EXPECT_EQ(events_.back(), "onPeerAskEnded \"timeout\"");
  bell_->ring(2, b.server, peer_, key_, token_);
  EXPECT_EQ(b.received(), refusal(Outcome::quiet));
}

// Without a key nothing can be remembered, so always admits once and reports unsaved.
TEST_F(ControlDoorbellTest, AlwaysWithoutAKeyOrAStoreAdmitsOnceAsUnsaved) {
  Client a;
  bell_->ring(1, a.server, peer_, std::nullopt, token_);
  EXPECT_EQ(*lastAsk_.find("remember"), velto::Value(false));
  EXPECT_TRUE(bell_->answer(1, Outcome::always, nullptr));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_FALSE(opened_[0].key);
  EXPECT_EQ(events_.back(), "onPeerAskEnded \"unsaved\"");
}

TEST_F(ControlDoorbellTest, TheTickEndsQuestionsWhoseProgramLeftOrWhoseTimeRanOut) {
  Client a, b;
  bell_->ring(1, a.server, peer_, key_, token_);
  ::close(a.peer);  // the program hung up
  // The closed peer end is seen as a hangup on this tick, which ends the question as left.
  loop().advance(1s);
  EXPECT_EQ(events_.back(), "onPeerAskEnded \"left\"");
  bell_->ring(2, b.server, peer_, key_, token_);
  ASSERT_EQ(::send(b.peer, "{}\n", 3, 0), 3);  // a request already sent is no departure
  now_ += 30;
  // At 1030 question 2 is within its 1060 deadline; at 1060 the tick times it out.
  loop().advance(1s);
  EXPECT_EQ(bell_->openAsks().size(), 1u);
  now_ += 30;
  loop().advance(1s);
  EXPECT_EQ(events_.back(), "onPeerAskEnded \"timeout\"");
  EXPECT_EQ(b.received(), refusal(Outcome::timeout));
  ::close(b.peer);
}

// Nine questions with distinct start times: eight fill the waiting limit and the ninth is refused
// as full.
TEST_F(ControlDoorbellTest, NoUiMeansUnshownAndNineWaitingIsFull) {
  ui_ = false;
  Client a;
  bell_->ring(1, a.server, peer_, key_, token_);
  EXPECT_EQ(a.received(), refusal(Outcome::unshown));
  ui_ = true;
  std::vector<Client> clients(9);
  for (int i = 0; i < 9; ++i) {
    PeerToken t = token_;
    t.startTime = 100 + i;
    bell_->ring(10 + i, clients[i].server, peer_, key_, t);
  }
  EXPECT_EQ(bell_->waitingCount(), 8u);
  EXPECT_EQ(clients[8].received(), refusal(Outcome::full));
}

// Two start times give two questions; stop ends both in id order, and the stopped line's exact
// text is checked last.
TEST_F(ControlDoorbellTest, StoppingEndsEveryQuestionAsStopped) {
  Client a, b;
  bell_->ring(1, a.server, peer_, key_, token_);
  PeerToken other = token_;
  other.startTime = 99;
  bell_->ring(2, b.server, peer_, key_, other);
  bell_->stop();
  EXPECT_EQ(events_, (std::vector<std::string>{"onPeerAsk 1", "onPeerAsk 2", "onPeerAskEnded \"stopped\"",
                                               "onPeerAskEnded \"stopped\""}));
  EXPECT_EQ(a.received(), refusal(Outcome::stopped));
  EXPECT_EQ(b.received(), refusal(Outcome::stopped));
  EXPECT_EQ(refusal(Outcome::stopped),
            "{\"id\":null,\"error\":{\"code\":\"refused\",\"message\":\"Control was turned off before anyone answered.\"}}\n");
}

}  // namespace
}  // namespace control
