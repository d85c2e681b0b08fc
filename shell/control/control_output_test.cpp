/*
 * Tests for ControlOutput that write through a nonblocking Unix socket pair: write() sends lines
 * into one end and a helper drains the other, so the bytes a peer would read are compared exactly.
 * They cover dropping the oldest event past the waiting limit and announcing the count, which
 * events can carry that count, replacing an over-long reply with an error line that echoes only
 * some ids, refusing a kept line that doesn't fit the budget, and handing back a reply's ticket
 * only after its last byte has gone out.
 */
#include "shell/control/control_output.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace control {
namespace {

// Reads everything queued so far without blocking; the loop ends at the first recv that returns 0
// or fails, which is EAGAIN once the end is empty.
std::string drain(int fd) {
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

struct Pair {
  int fds[2];
  // Both ends are nonblocking, so a full send buffer makes write() answer wouldBlock instead of
  // stalling the test.
  Pair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds); }
  ~Pair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
};

TEST(ControlOutput, AThousandAndFirstEventDropsTheOldestAndTheNextHeadAnnouncesIt) {
  ControlOutput out;
  // Each event is framed as its own line; these 1000 exactly reach kMaxWaitingEvents.
  for (int i = 0; i < 1000; ++i) out.addEvent(framed("{\"n\":" + std::to_string(i) + "}"));
  EXPECT_EQ(out.waitingEvents(), 1000u);
  // The 1001st pushes out n:0, so the head becomes n:1, which is written with "dropped":1 in
  // front.
  out.addEvent(framed("{\"n\":1000}"));
  EXPECT_EQ(out.waitingEvents(), 1000u);
  EXPECT_EQ(out.dropped(), 1u);
  Pair pair;
  ASSERT_EQ(out.write(pair.fds[0], true), ControlOutput::WriteResult::wroteLine);
  EXPECT_EQ(drain(pair.fds[1]), "{\"dropped\":1,\"n\":1}\n");
  EXPECT_EQ(out.dropped(), 0u);
}

TEST(ControlOutput, OnlyANonEmptyObjectCarriesTheDroppedCount) {
  EXPECT_EQ(ControlOutput::marking("{}\n", 3), "{}\n");
  EXPECT_EQ(ControlOutput::marking("[1]\n", 3), "[1]\n");
  EXPECT_EQ(ControlOutput::marking("{\"a\":1}\n", 3), "{\"dropped\":3,\"a\":1}\n");
  // An empty object at the head keeps the count for the next event.
  ControlOutput out;
  // Event 1 is "{}"; the 1001st event drops n:0, so the head is the empty object, which can't
  // carry the count, and the count waits for n:2.
  for (int i = 0; i < 1001; ++i) out.addEvent(framed(i == 1 ? "{}" : "{\"n\":" + std::to_string(i) + "}"));
  Pair pair;
  out.write(pair.fds[0], true);
  EXPECT_EQ(drain(pair.fds[1]), "{}\n");
  out.write(pair.fds[0], true);
  EXPECT_EQ(drain(pair.fds[1]), "{\"dropped\":1,\"n\":2}\n");
}

TEST(ControlOutput, AReplyPastOneLineBecomesTheFailedLineWithItsEchoedId) {
  auto sized = [](const std::string& id, size_t total) {
    std::string head = "{\"id\":" + id + ",\"x\":\"";
    // The 3 bytes are the closing quote, the brace and the newline, so the framed line is exactly
    // `total` bytes long.
    return head + std::string(total - head.size() - 3, 'a') + "\"}\n";
  };
  std::string fits = sized("1", kMaxLineBytes);
  EXPECT_EQ(fits.size(), kMaxLineBytes);
  EXPECT_EQ(ControlOutput::fittedReply(fits), fits);
  const std::string message = "The reply would be over 1 MiB, the most a line can carry; ask for less.";
  // Each id and the id the error line is expected to echo: only the integer 1 and the short string
  // come back, and every other case becomes null.
  struct Case {
    std::string id;
    std::string echoed;
  } cases[] = {{"1", "1"},          {"1.5", "null"},  {"true", "null"}, {"9007199254740992", "null"},
               {"\"abc\"", "\"abc\""}, {"\"" + std::string(257, 'i') + "\"", "null"}, {"\"\\ud800\"", "null"},
               {"[1]", "null"}};
  for (const Case& c : cases) {
    // One byte over kMaxLineBytes is enough for the reply to be replaced.
    EXPECT_EQ(ControlOutput::fittedReply(sized(c.id, kMaxLineBytes + 1)),
              "{\"id\":" + c.echoed + ",\"error\":{\"code\":\"failed\",\"message\":\"" + message + "\"}}\n")
        << c.id;
  }
}

TEST(ControlOutput, AKeptLineWithoutRoomIsRefusedAndAStartedEventStays) {
  ControlOutput out;
  // Half the budget fits once; the second copy fails because budgetAllows also keeps 64 bytes in
  // reserve beyond the data.
  std::string big(ControlOutput::kBudget / 2, 'k');
  EXPECT_TRUE(out.addKept(big, ControlOutput::Kind::kept, 0));
  EXPECT_FALSE(out.addKept(big, ControlOutput::Kind::kept, 0));

  // An event whose first bytes went out is never dropped for a reply.
  ControlOutput partial;
  Pair pair;
  // A 4096-byte send buffer makes the 600000-byte event block partway, leaving a head with some
  // bytes written.
  int small = 4096;
  ::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  partial.addEvent(framed("{\"e\":\"" + std::string(600000, 'e') + "\"}"));
  EXPECT_EQ(partial.write(pair.fds[0], true), ControlOutput::WriteResult::wouldBlock);
  EXPECT_TRUE(partial.headPartlyWritten());
  // A reply of kBudget - 64 bytes fits only in an empty queue; the started event can't be dropped
  // to make room, so the reply is refused and the event stays alone.
  EXPECT_FALSE(partial.addKept(std::string(ControlOutput::kBudget - 64, 'r'), ControlOutput::Kind::reply, 3));
  EXPECT_EQ(partial.chunks().size(), 1u);
  EXPECT_EQ(partial.chunks().front().kind, ControlOutput::Kind::event);
}

TEST(ControlOutput, AReplyTicketIsFinishedOnlyOnceItsLastByteIsOut) {
  ControlOutput out;
  Pair pair;
  int small = 4096;
  ::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  // 300000 'r' plus 9 framing bytes ({"r":" is 6, "} is 2, the newline 1), queued as a reply with
  // ticket 7.
  out.addKept(framed("{\"r\":\"" + std::string(300000, 'r') + "\"}"), ControlOutput::Kind::reply, 7);
  EXPECT_EQ(out.write(pair.fds[0], true), ControlOutput::WriteResult::wouldBlock);
  EXPECT_TRUE(out.takeFinished().empty());
  std::string got;
  while (out.write(pair.fds[0], true) != ControlOutput::WriteResult::emptied) got += drain(pair.fds[1]);
  // The ticket shows up only once write reported emptied; the call after the first wouldBlock
  // returned nothing.
  EXPECT_EQ(out.takeFinished(), std::vector<int64_t>{7});
  // The last write's bytes may still be waiting at the receiving end.
  got += drain(pair.fds[1]);
  EXPECT_EQ(got.size(), 300000u + 9u);
}

}  // namespace
}  // namespace control
