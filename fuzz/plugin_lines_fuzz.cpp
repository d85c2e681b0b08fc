// The plug-in host's line reader over a real socket pair: the first byte sets the size of the
// pieces the peer writes, the rest is what it writes before it hangs up. Whatever the pieces, the
// plug-in gets exactly the non-empty lines that end in a line feed, byte for byte (decoding is the
// receiver's), in order, and the channel closes once when the peer is gone. A line it refuses to send leaves
// nothing queued.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "plugin-host/host_channel.h"

using velto::pluginhost::HostChannel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool adopted = (dispatch::adoptMainThread(), true);
  (void)adopted;
  const size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string> expected;
  for (size_t start = 0;;) {
    size_t feed = bytes.find('\n', start);
    if (feed == std::string_view::npos) break;
    if (feed > start) expected.emplace_back(bytes.substr(start, feed - start));
    start = feed + 1;
  }

  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
  std::vector<std::string> lines;
  int closes = 0;
  auto channel = HostChannel::make(
      fds[0], dispatch::Queue::main(), [&](std::string_view line) { lines.emplace_back(line); },
      [&] { ++closes; });
  channel->open();

  if (size_t feed = bytes.find('\n'); feed != std::string_view::npos && feed < HostChannel::maxOutgoingLine) {
    FUZZ_CHECK(channel->send(bytes.substr(0, feed + 1)) == HostChannel::SendRefusal::hasNewline);
    FUZZ_CHECK(channel->pendingOutput() == 0);
  }

  std::thread peer([&] {
    for (size_t at = 0; at < bytes.size(); at += piece) {
      std::string_view part = bytes.substr(at, piece);
      for (size_t done = 0; done < part.size();) {
        ssize_t n = ::send(fds[1], part.data() + done, part.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    }
    ::shutdown(fds[1], SHUT_WR);
  });
  const bool closed = foundation::RunLoop::main().runUntil([&] { return closes > 0; }, std::chrono::seconds(20));
  peer.join();
  FUZZ_CHECK(closed);
  FUZZ_CHECK(channel->isClosed());
  FUZZ_CHECK(channel->send("late") == HostChannel::SendRefusal::closed);
  FUZZ_CHECK(lines == expected);
  channel.reset();
  foundation::RunLoop::main().runUntilIdle();  // the sources' cancel tasks
  FUZZ_CHECK(closes == 1);
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
