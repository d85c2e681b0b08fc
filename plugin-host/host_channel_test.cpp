/*
 * Tests the channel over a Unix socket pair, with the test writing and reading the browser's end
 * while it runs the main run loop so the channel's sources fire. The fixture records each
 * delivered line and counts close calls. Then each test checks one behaviour: line splitting,
 * bytes waiting before open, send refusals and their texts, backpressure, and closing at end of
 * file or on a failed write.
 */
#include "plugin-host/host_channel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "platform/foundation/run_loop.h"

namespace velto::pluginhost {
namespace {

using namespace std::chrono_literals;

// The host end of a socket pair on the main queue; the test plays the browser on the other end.
class HostChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::adoptMainThread();
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    browser_ = fds[0];
    host_ = fds[1];
    channel_ = HostChannel::make(
        host_, dispatch::Queue::main(), [this](std::string_view line) { lines_.emplace_back(line); },
        [this] { ++closes_; });
  }
  void TearDown() override {
    // Closing before reset cancels the sources. The short loop run lets any work they already
    // queued run before the descriptors are closed.
    channel_->close();
    channel_.reset();
    foundation::RunLoop::main().runUntil([] { return false; }, 10ms);
    if (browser_ >= 0) ::close(browser_);
    ::close(host_);
  }
  // Loops because a stream send may take only part of the bytes.
  void writeBrowser(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(browser_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }
  bool runUntil(const std::function<bool()>& done) { return foundation::RunLoop::main().runUntil(done, 20s); }
  // Reads from the browser's end until `size` bytes arrived, letting the host's loop write
  // meanwhile (with a generous time limit).
  std::string collect(size_t size) {
    // Each turn runs the loop once so the channel can flush, then polls 10 ms for what arrived.
    std::string out;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (out.size() < size && std::chrono::steady_clock::now() < deadline) {
      foundation::RunLoop::main().runOnce();
      pollfd p{browser_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      // The receive is capped at what is still wanted, so bytes past `size` stay in the socket.
      const ssize_t n = ::recv(browser_, buffer, std::min(sizeof buffer, size - out.size()), 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }

  int browser_ = -1, host_ = -1;
  std::shared_ptr<HostChannel> channel_;
  std::vector<std::string> lines_;
  int closes_ = 0;
};

TEST_F(HostChannelTest, SplitsLinesAcrossReadsAndSkipsEmptyOnes) {
  channel_->open();
  writeBrowser("fir");
  // A line without its feed must not be delivered, even after 50 ms of running.
  foundation::RunLoop::main().runUntil([&] { return !lines_.empty(); }, 50ms);
  EXPECT_TRUE(lines_.empty());
  // This covers two empty lines to skip, a kept carriage return, invalid UTF-8, and a two-byte
  // UTF-8 character.
  writeBrowser("st\n\n\nsecond\r\nbad \xff\xc3 end\ncaf\xc3\xa9\n");
  ASSERT_TRUE(runUntil([&] { return lines_.size() >= 4; }));
  // The bytes as they came; decoding is the receiver's.
  EXPECT_EQ(lines_, (std::vector<std::string>{"first", "second\r", "bad \xff\xc3 end", "caf\xc3\xa9"}));
  EXPECT_EQ(closes_, 0);
}

TEST_F(HostChannelTest, BytesWrittenBeforeOpenWaitInTheSocket) {
  // Before open there is no read source, so the bytes stay in the socket buffer.
  writeBrowser("early\n");
  foundation::RunLoop::main().runUntil([] { return false; }, 20ms);
  EXPECT_TRUE(lines_.empty());
  channel_->open();
  ASSERT_TRUE(runUntil([&] { return lines_.size() == 1; }));
  EXPECT_EQ(lines_[0], "early");
}

TEST_F(HostChannelTest, SendRefusesWhatTheBrowserWouldNotTake) {
  channel_->open();
  const std::string longest(HostChannel::maxOutgoingLine, 'x');
  // maxOutgoingLine is 1,048,575 bytes, so one byte more is refused, while the exact length passes
  // below.
  EXPECT_EQ(channel_->send(longest + "x"), HostChannel::SendRefusal::tooLong);
  EXPECT_EQ(channel_->send("a\rb"), HostChannel::SendRefusal::hasNewline);
  EXPECT_EQ(channel_->send("a\nb"), HostChannel::SendRefusal::hasNewline);
  EXPECT_EQ(HostChannel::text(HostChannel::SendRefusal::tooLong), std::string("a line to Velto is at most 1 MB"));
  EXPECT_EQ(HostChannel::text(HostChannel::SendRefusal::hasNewline),
            std::string("a line to Velto can't contain a newline"));
  EXPECT_EQ(channel_->send(longest), std::nullopt);
  EXPECT_EQ(channel_->send("caf\xc3\xa9"), std::nullopt);
  // The long line doesn't fit the socket at once; the write source finishes it.
  const std::string received = collect(longest.size() + 1 + 6);
  EXPECT_EQ(received, longest + "\ncaf\xc3\xa9\n");
  EXPECT_EQ(channel_->pendingOutput(), 0u);
}

TEST_F(HostChannelTest, RefusesLinesOnceSixteenMiBWaitAndStaysOpen) {
  channel_->open();
  const std::string line(1'000'000, 'y');
  size_t sent = 0;
  std::optional<HostChannel::SendRefusal> refusal;
  while (!(refusal = channel_->send(line))) ++sent;
  EXPECT_EQ(refusal, HostChannel::SendRefusal::backedUp);
  EXPECT_EQ(HostChannel::text(*refusal), std::string("Velto isn't reading, so the line was dropped"));
  EXPECT_LE(channel_->pendingOutput(), HostChannel::maxPendingOutput);
  EXPECT_GT(channel_->pendingOutput() + line.size(), HostChannel::maxPendingOutput);
  EXPECT_FALSE(channel_->isClosed());
  EXPECT_EQ(closes_, 0);
  // Once the browser reads, everything queued arrives in order and sending works again.
  const size_t total = sent * (line.size() + 1);
  EXPECT_EQ(collect(total).size(), total);
  EXPECT_EQ(channel_->send("again"), std::nullopt);
}

TEST_F(HostChannelTest, ClosesOnceAtEndOfFile) {
  channel_->open();
  writeBrowser("last\n");
  ::close(browser_);
  browser_ = -1;
  // The line written before the peer closed still arrives before end of file closes the channel.
  ASSERT_TRUE(runUntil([&] { return closes_ > 0; }));
  EXPECT_EQ(lines_, std::vector<std::string>{"last"});
  EXPECT_TRUE(channel_->isClosed());
  EXPECT_EQ(channel_->send("late"), HostChannel::SendRefusal::closed);
  EXPECT_EQ(HostChannel::text(HostChannel::SendRefusal::closed), std::string("the channel to Velto is closed"));
  // A second close must not call onClose again.
  channel_->close();
  EXPECT_EQ(closes_, 1);
}

TEST_F(HostChannelTest, AWriteToAGonePeerClosesWithoutASignal) {
  channel_->open();
  ::close(browser_);
  browser_ = -1;
  // Its return value isn't checked: the close may already have happened inside send, or come later
  // from the write source.
  channel_->send("into the void");
  ASSERT_TRUE(runUntil([&] { return closes_ > 0; }));
  EXPECT_EQ(closes_, 1);
}

}  // namespace
}  // namespace velto::pluginhost
