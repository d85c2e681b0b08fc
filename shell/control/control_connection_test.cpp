/*
 * Drives a ControlConnection over a Unix socket pair on the main queue with virtual time. It
 * covers line splitting and replies, the 1 MiB line limit, the limit of 32 awaiting lines and the
 * unfinished-line timeout. It also covers draining after the peer shuts down writing, retiring
 * with a partly written line, and the 16-entry retiring list. peerSends runs the loop after each
 * send so the connection reads while the socket buffer fills.
 */
#include "shell/control/control_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/foundation/foundation_test_support.h"
#include "platform/foundation/run_loop.h"

namespace control {
namespace {

using namespace std::chrono_literals;

class ControlConnectionTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds_), 0);
    ControlConnection::Callbacks callbacks;
    // Replies with the running line count unless answer_ is false, which lets a test hold requests
    // unanswered.
    callbacks.onLine = [this](ControlConnection& c, std::string line) {
      lines_.push_back(line);
      if (answer_) c.reply(framed("{\"ok\":" + std::to_string(lines_.size()) + "}"), 0);
    };
    callbacks.onClose = [this](ControlConnection&) { ++closes_; };
    callbacks.onWritten = [this](const std::vector<int64_t>& t) { tickets_.insert(tickets_.end(), t.begin(), t.end()); };
    callbacks.onPeerFinished = [this](ControlConnection&) { ++finished_; };
    connection_ = ControlConnection::make(1, fds_[0], dispatch::Queue::main(), callbacks);
    connection_->open();
  }
  void TearDown() override {
    if (connection_) connection_->close();
    connection_.reset();
    loop().runUntilIdle();
    ::close(fds_[1]);
    VirtualTimeTest::TearDown();
  }
  // A non-blocking send may take only part of the bytes, so the loop runs the connection between
  // sends to empty the socket.
  void peerSends(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fds_[1], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      loop().runUntilIdle();
    }
    loop().runUntilIdle();
  }
  std::string peerReads() {
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fds_[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      out.append(buffer, static_cast<size_t>(n));
    return out;
  }
  // recv returning 0 means the connection's end of the socket has been closed.
  bool peerSeesEnd() {
    char byte;
    return ::recv(fds_[1], &byte, 1, MSG_DONTWAIT) == 0;
  }

  int fds_[2];
  std::shared_ptr<ControlConnection> connection_;
  std::vector<std::string> lines_;
  std::vector<int64_t> tickets_;
  int closes_ = 0, finished_ = 0;
  bool answer_ = true;
};

// The carriage return and the empty line are kept, 0xFF arrives as U+FFFD, and "spl" plus "it"
// join into one line.
TEST_F(ControlConnectionTest, LinesKeepCarriageReturnsEmptyLinesAndReplaceBadBytes) {
  peerSends("a\r\n\n" "x\xff" "y\n" "spl");
  peerSends("it\n");
  EXPECT_EQ(lines_, (std::vector<std::string>{"a\r", "", "x\xef\xbf\xbdy", "split"}));
  EXPECT_EQ(peerReads(), "{\"ok\":1}\n{\"ok\":2}\n{\"ok\":3}\n{\"ok\":4}\n");
}

// The 1048577-byte line retires the connection, and with nothing partly written retire closes at
// once.
TEST_F(ControlConnectionTest, ALineOfOneMebibyteIsTakenAndOneByteMoreRetires) {
  answer_ = false;
  peerSends(std::string(1048576, 'a') + "\n");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].size(), 1048576u);
  EXPECT_FALSE(connection_->closed());
  peerSends(std::string(1048577, 'b') + "\n");
  EXPECT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(connection_->closed());
  EXPECT_EQ(closes_, 1);
}

// 32 lines await; one reply brings the count to 31, so "m" passes, and "n" makes 33.
TEST_F(ControlConnectionTest, TheThirtyThirdUnansweredLineRetiresAndAReplyLetsOneMoreThrough) {
  answer_ = false;
  std::string lines;
  for (int i = 0; i < 32; ++i) lines += "l\n";
  peerSends(lines);
  EXPECT_EQ(lines_.size(), 32u);
  connection_->reply(framed("{}"), 0);
  peerSends("m\n");
  EXPECT_EQ(lines_.size(), 33u);
  EXPECT_FALSE(connection_->closed());
  peerSends("n\n");
  EXPECT_EQ(lines_.size(), 33u);
  EXPECT_TRUE(connection_->closed());
}

// After a finished line no timer runs even for an hour. "half" starts 30 s that " more" doesn't
// restart, so the connection closes 30 s after "half".
TEST_F(ControlConnectionTest, AnUnfinishedLineRetiresAfterThirtySecondsAndAnIdleOneNever) {
  peerSends("done\n");
  loop().advance(3600s);
  EXPECT_FALSE(connection_->closed());
  peerSends("half");
  loop().advance(20s);
  peerSends(" more");  // bytes that finish no line don't restart the time
  loop().advance(9s);
  EXPECT_FALSE(connection_->closed());
  loop().advance(1s);
  EXPECT_TRUE(connection_->closed());
  EXPECT_EQ(closes_, 1);
}

// Shutting down the peer's writing ends reading. Ticket 4's reply is written, and with nothing
// more awaited the connection closes.
TEST_F(ControlConnectionTest, APeerThatStopsSendingGetsItsReplyThenTheClose) {
  answer_ = false;
  peerSends("q\n");
  ::shutdown(fds_[1], SHUT_WR);
  loop().runUntilIdle();
  EXPECT_EQ(finished_, 1);
  EXPECT_FALSE(connection_->closed());
  connection_->reply(framed("{\"a\":1}"), 4);
  loop().runUntilIdle();
  EXPECT_TRUE(connection_->closed());
  EXPECT_EQ(peerReads(), "{\"a\":1}\n");
  EXPECT_EQ(tickets_, std::vector<int64_t>{4});
  EXPECT_EQ(closes_, 1);
}

TEST_F(ControlConnectionTest, WithoutAReplyADrainingConnectionClosesAfterFiveSeconds) {
  answer_ = false;
  peerSends("q\n");
  ::shutdown(fds_[1], SHUT_WR);
  loop().runUntilIdle();
  loop().advance(4900ms);
  EXPECT_FALSE(connection_->closed());
  loop().advance(200ms);
  EXPECT_TRUE(connection_->closed());
}

TEST_F(ControlConnectionTest, RetiringFinishesAPartlyWrittenLineAndReportsDroppedTickets) {
  answer_ = false;
  int small = 4096;
  ::setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  peerSends("a\nb\n");
  std::string big = "{\"r\":\"" + std::string(200000, 'r') + "\"}";
  connection_->reply(framed(big), 1);
  connection_->reply(framed("{}"), 2);
  EXPECT_TRUE(connection_->writeArmed());
  // Retiring drops the queued reply, reporting ticket 2 at once and ticket 1 only once the big
  // line has fully gone out.
  connection_->retire();
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(tickets_, std::vector<int64_t>{2});
  EXPECT_TRUE(connection_->finishingLine());
  std::string got;
  for (int i = 0; i < 200 && !connection_->closed(); ++i) {
    got += peerReads();
    loop().runUntilIdle();
  }
  got += peerReads();
  EXPECT_TRUE(connection_->closed());
  EXPECT_EQ(got, big + "\n");
  EXPECT_EQ(tickets_, (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(closes_, 1);
}

// Ticket 9 is reported at once and ticket 0 never. The second close calls onClose no second time,
// and once the loop runs the cancel handler the peer sees the end.
TEST_F(ControlConnectionTest, RepliesToAClosedConnectionReportTheirTicketAtOnce) {
  connection_->retire();  // nothing partly written: closes at once
  EXPECT_TRUE(connection_->closed());
  connection_->reply(framed("{}"), 9);
  connection_->reply(framed("{}"), 0);
  EXPECT_EQ(tickets_, std::vector<int64_t>{9});
  EXPECT_FALSE(connection_->send(framed("{}")));
  connection_->close();
  EXPECT_EQ(closes_, 1);
  loop().runUntilIdle();
  EXPECT_TRUE(peerSeesEnd());
}

// A line over 1 MiB is refused without retiring, so the next send still goes through.
TEST_F(ControlConnectionTest, AKeptLineOverOneLineIsNotQueuedAndTheCallerIsTold) {
  EXPECT_FALSE(connection_->send(std::string(1048577, 'k')));
  EXPECT_TRUE(connection_->send(framed("{\"call\":1}")));
  EXPECT_EQ(peerReads(), "{\"call\":1}\n");
}

using ControlConnectionRetiring = foundation::testing::VirtualTimeTest;

TEST_F(ControlConnectionRetiring, TheSeventeenthRetiringConnectionClosesTheOldest) {
  std::vector<std::shared_ptr<ControlConnection>> connections;
  std::vector<int> peers;
  std::vector<int> closes(17, 0);
  for (int i = 0; i < 17; ++i) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds);
    int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ControlConnection::Callbacks callbacks;
    callbacks.onClose = [&closes, i](ControlConnection&) { ++closes[i]; };
    auto c = ControlConnection::make(i, fds[0], dispatch::Queue::main(), callbacks);
    c->open();
    // A 100000-byte line against a 4096-byte send buffer leaves each head partly written, so every
    // retire joins the retiring list. The 17th pushes the first off and closes it directly on the
    // shared queue.
    c->send(framed("{\"x\":\"" + std::string(100000, 'x') + "\"}"));
    connections.push_back(c);
    peers.push_back(fds[1]);
  }
  for (auto& c : connections) c->retire();
  EXPECT_TRUE(connections[0]->closed());
  for (int i = 1; i < 17; ++i) EXPECT_FALSE(connections[i]->closed()) << i;
  for (auto& c : connections) c->close();
  foundation::RunLoop::main().runUntilIdle();
  for (int fd : peers) ::close(fd);
}

}  // namespace
}  // namespace control
