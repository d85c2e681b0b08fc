// The control connection's line reader over a real socket pair: the first byte sets the size of
// the pieces the peer writes, the rest is what it writes before it stops sending. Whatever the
// pieces, the owner gets every line that ends in a newline (empty ones too, a carriage return
// kept), decoded with U+FFFD for ill-formed bytes, in order; each answer the owner writes reaches
// the peer in order, and the connection closes once after the last answer.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "fuzz/fuzz_check.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "shell/control/control_connection.h"
#include "shell/control/control_output.h"

using control::ControlConnection;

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
    expected.push_back(velto::utf8::lenient(bytes.substr(start, feed - start)));
    start = feed + 1;
  }

  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0);
  std::vector<std::string> lines;
  int closes = 0, finished = 0;
  std::vector<int64_t> written;
  ControlConnection::Callbacks callbacks;
  callbacks.onLine = [&](ControlConnection& c, std::string line) {
    lines.push_back(line);
    c.reply(control::framed(std::to_string(lines.size())), static_cast<int64_t>(lines.size()));
  };
  callbacks.onClose = [&](ControlConnection&) { ++closes; };
  callbacks.onPeerFinished = [&](ControlConnection&) { ++finished; };
  callbacks.onWritten = [&](const std::vector<int64_t>& tickets) {
    written.insert(written.end(), tickets.begin(), tickets.end());
  };
  auto connection = ControlConnection::make(1, fds[0], dispatch::Queue::main(), callbacks);
  connection->open();

  std::string answers;
  std::thread peer([&] {
    int flags = 0;
    (void)flags;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      std::string_view part = bytes.substr(at, piece);
      for (size_t done = 0; done < part.size();) {
        ssize_t n = ::send(fds[1], part.data() + done, part.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) {
          std::this_thread::sleep_for(std::chrono::microseconds(50));
          continue;
        }
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    }
    ::shutdown(fds[1], SHUT_WR);
  });
  const bool closed = foundation::RunLoop::main().runUntil([&] { return closes > 0; }, std::chrono::seconds(20));
  peer.join();
  FUZZ_CHECK(closed);
  FUZZ_CHECK(connection->closed());
  FUZZ_CHECK(finished == 1);
  FUZZ_CHECK(lines == expected);
  std::vector<int64_t> tickets;
  std::string wanted;
  for (size_t i = 1; i <= lines.size(); ++i) {
    tickets.push_back(static_cast<int64_t>(i));
    wanted += std::to_string(i) + "\n";
  }
  FUZZ_CHECK(written == tickets);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;) answers.append(buffer, static_cast<size_t>(n));
  FUZZ_CHECK(answers == wanted);
  connection.reset();
  foundation::RunLoop::main().runUntilIdle();
  FUZZ_CHECK(closes == 1);
  ::close(fds[1]);
  return 0;
}
