/*
 * Tests for peer identification and judgement that use the test process itself as the peer: both
 * ends of a socket pair belong to it, so its token, executable path and file hash can be checked
 * against /proc/self/exe. A forked child shows that a killed process stops being alive and
 * resolves to no program. The remaining tests check display names, developer names and the order
 * in which a verdict is chosen.
 */
#include "shell/control/control_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/crypto.h"
#include "base/encoding.h"
#include "shell/control/control_approvals.h"
#include "shell/control/control_text.h"

namespace control {
namespace {

// Reads the whole file and hashes it with the library's SHA-256, to compare with the hash identify
// takes from the opened executable.
std::string fileSHA256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  auto digest = velto::crypto::sha256(velto::crypto::view(bytes));
  return velto::encoding::hexEncode(digest);
}

// The path the kernel reports for this process's executable, the same link identify reads.
std::string ownExecutable() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  return std::string(path, static_cast<size_t>(n));
}

TEST(ControlPeer, TheOtherEndIsItsExecutableWithTheFilesHashAsItsIdentity) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // Both ends belong to this process, so the peer credentials name it.
  PeerToken token = ControlPeer::tokenOf(fds[0]);
  ASSERT_TRUE(token.valid());
  EXPECT_EQ(token.pid, ::getpid());
  EXPECT_TRUE(ControlPeer::alive(token));
  ControlPeer peer = ControlPeer::resolve(token);
  EXPECT_EQ(peer.pid, ::getpid());
  EXPECT_EQ(peer.path, ownExecutable());
  EXPECT_EQ(peer.cdhash, fileSHA256(ownExecutable()));
  EXPECT_EQ(peer.signer, ControlPeer::Signer::other);
  EXPECT_EQ(peer.signedBy(), "Not signed by an identified developer");
  EXPECT_EQ(peer.approvalKey(), "code:" + *peer.cdhash + ":" + ownExecutable());
  // The name is the last part of the test binary's path.
  EXPECT_EQ(peer.name(), "velto_control_tests");
  EXPECT_EQ(ControlPeer::process(token), std::to_string(::getpid()) + ":" + std::to_string(token.startTime));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(ControlPeer, AProcessThatEndedIsNoLongerAliveAndNothingIsJudgedOfIt) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // The child blocks in pause until it is killed, so it is still running when it is pinned.
  pid_t child = ::fork();
  if (child == 0) {
    // The child takes the other end, so it is the peer, then ends.
    ::close(fds[0]);
    int other[2];
    ::pause();
    (void)other;
    _exit(0);
  }
  // Pinned by pid directly, with the start time read before and after pidfd_open.
  PeerToken token = ControlPeer::tokenOfProcess(child, ::geteuid());
  ASSERT_TRUE(token.valid());
  EXPECT_TRUE(ControlPeer::alive(token));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // After the kill and waitpid, the pidfd turns readable, so alive() answers false.
  EXPECT_FALSE(ControlPeer::alive(token));
  // A dead token resolves to the pid alone: no path, so the approval key is empty.
  ControlPeer peer = ControlPeer::resolve(token);
  EXPECT_EQ(peer.pid, child);
  EXPECT_FALSE(peer.path);
  EXPECT_EQ(peer.approvalKey(), "");
  // The reaped child's /proc entry is gone, so a new token for its pid is expected to be invalid.
  EXPECT_FALSE(ControlPeer::tokenOfProcess(child, ::geteuid()).valid());
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(ControlPeer, NamesAreShownPlainAndCut) {
  ControlPeer peer;
  EXPECT_EQ(peer.name(), "An unknown program");
  peer.identifier = "org.example.tool";
  EXPECT_EQ(peer.name(), "org.example.tool");
  // The leading control character is removed and the 70 B's cut to 63 plus an ellipsis, within the
  // limit of 64.
  peer.bundleName = "\u202e" + std::string(70, 'B');
  EXPECT_EQ(peer.name(), std::string(63, 'B') + "\u2026");
  EXPECT_EQ(plain("a\u200db\tc\u0007", 10), "abc");
  EXPECT_EQ(ControlPeer::developerName("Developer ID Application: Jo Doe (AB12CD34)"), "Jo Doe");
  EXPECT_EQ(ControlPeer::developerName("Jo Doe"), "Jo Doe");
  // Only the last " (" is cut, so the inner parentheses stay.
  EXPECT_EQ(ControlPeer::developerName("Jo (Doe) (X)"), "Jo (Doe)");
}

TEST(ControlPeer, TheVerdictComesFromThePolicyThenALiveApproval) {
  ControlPeer peer;
  peer.path = "/usr/bin/tool";
  peer.cdhash = "ab";
  const std::string key = "code:ab:/usr/bin/tool";
  // Its last value, 200, acts as the end: the case at now 200 is no longer approved.
  ControlApproval live{key, "tool", "s", std::nullopt, 1, 200};
  struct Case {
    ControlPeerPolicy policy;
    std::vector<ControlApproval> approvals;
    double now;
    ControlPeerVerdict::Kind kind;
  } cases[] = {
      {{std::nullopt, true}, {}, 100, ControlPeerVerdict::Kind::sameUser},
      {{std::nullopt, false}, {live}, 100, ControlPeerVerdict::Kind::approved},
      {{std::nullopt, false}, {live}, 200, ControlPeerVerdict::Kind::ask},  // an end equal to now is over
      {{std::string("TEAM"), false}, {}, 100, ControlPeerVerdict::Kind::ask},
  };
  for (const Case& c : cases) {
    auto verdict = c.policy.verdict(peer, c.approvals, c.now);
    EXPECT_EQ(verdict.kind, c.kind) << c.now;
    if (c.kind != ControlPeerVerdict::Kind::sameUser) {
      EXPECT_EQ(verdict.key, key);
    }
  }
  // A program without a proved hash can be let in once but never remembered.
  peer.cdhash.reset();
  // Without a hash the key is empty, so even a live approval for the old key can't apply.
  EXPECT_EQ(ControlPeerPolicy{}.verdict(peer, {live}, 100).key, "");
  EXPECT_FALSE(approvalFor(ControlPeerDecision::once, peer, key, 5));
  // 5 + kHalfHourSeconds gives an end of 1805.
  EXPECT_EQ(approvalFor(ControlPeerDecision::halfHour, peer, key, 5)->until, 1805.0);
  EXPECT_FALSE(approvalFor(ControlPeerDecision::always, peer, key, 5)->until);
}

}  // namespace
}  // namespace control
