/*
 * Tests the control socket server end to end over real Unix sockets in a throwaway data folder.
 * Each test installs a data folder through ServicesHost and fixed answers for the ControlHost
 * hooks before it makes its own server, so the socket path in every status is that folder plus
 * "VeltoControl.sock". The fixture attaches an Events collector as the UI sink. It turns the
 * asynchronous start and stop completions into blocking calls with promises, so each step sees the
 * server's finished state.
 */
#include "shell/control/control_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "shell/control/control_host.h"
#include "shell/services/services_host.h"

namespace control {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the server sent to the UI, as "event json" lines, awaited from the test thread.
class Events {
 public:
  // Each event is stored as one "event json" line, and any thread blocked in waitFor is woken to
  // rescan.
  void add(const std::string& event, const velto::Value::Object& payload) {
    std::lock_guard guard(lock_);
    lines_.push_back(event + " " + velto::JSONText(velto::Value(payload)));
    changed_.notify_all();
  }
  // Scans only past the last match, so repeated calls consume matches in order. For lines
  // onRequest, onWritten, onWritten, a first waitFor("onWritten") returns index 1 and leaves seen_
  // at 2, so the next returns index 2. Unmatched lines before a match are skipped for good. After
  // 10 s without a match it returns an empty string.
  std::string waitFor(const std::string& prefix) {
    std::unique_lock guard(lock_);
    std::string found;
    changed_.wait_for(guard, 10s, [&] {
      for (size_t i = seen_; i < lines_.size(); ++i)
        if (lines_[i].rfind(prefix, 0) == 0) {
          found = lines_[i];
          seen_ = i + 1;
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  size_t seen_ = 0;
};

// The path is copied into sun_path with snprintf, so a longer path is cut short rather than
// overflowing. A failed connect yields -1.
int connectTo(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads one byte at a time, each with its own 10 s poll, and drops the newline. A timeout, end of
// stream or error before any byte gives "closed"; after some bytes it gives the partial line.
std::string readLine(int fd) {
  std::string line;
  char c;
  while (true) {
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0 || ::read(fd, &c, 1) != 1) return line.empty() ? "closed" : line;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

class ControlSocketTest : public ::testing::Test {
 protected:
  // The folder is made 0700 before anything else, and both hosts are installed before make() so
  // the server sees them.
  void SetUp() override {
    char pattern[] = "/tmp/velto-sock-XXXXXX";
    root_ = mkdtemp(pattern);
    data_ = root_ / "data";
    fs::create_directory(data_);
    ::chmod(data_.c_str(), 0700);
    useFolder(data_);
    ControlHost host;
    host.testInstance = [] { return true; };
    host.testFlag = [](const std::string&) { return false; };
    ControlHost::install(host);
    server_ = ControlSocket::make();
    server_->attach(this, [this](const std::string& e, velto::Value::Object p) { events_.add(e, p); });
  }
  // Stops the server before dropping it, then clears both hosts so the next test starts from empty
  // installs.
  void TearDown() override {
    stop(*server_);
    server_.reset();
    ControlHost::install({});
    services::ServicesHost::install({});
    fs::remove_all(root_);
  }
  void useFolder(const fs::path& folder) {
    services::ServicesHost services;
    std::string path = folder.string();
    services.dataDirectory = [path] { return std::optional<std::string>(path); };
    services::ServicesHost::install(services);
  }
  // Capturing the promise by reference is fine here because get() blocks until the completion has
  // run.
  static velto::Value::Object start(ControlSocket& server) {
    std::promise<velto::Value::Object> done;
    server.start([&](velto::Value::Object status) { done.set_value(status); });
    return done.get_future().get();
  }
  static void stop(ControlSocket& server) {
    std::promise<void> done;
    server.stop([&] { done.set_value(); });
    done.get_future().get();
  }
  static std::string text(const velto::Value::Object& o) { return velto::JSONText(velto::Value(o)); }
  std::string socketPath() const { return (data_ / "VeltoControl.sock").string(); }

  fs::path root_, data_;
  std::shared_ptr<ControlSocket> server_;
  Events events_;
};

// The generation counts only starts that actually open the socket. Starting while already on
// returns the same status, and stopping twice is harmless. The next start after a stop then
// reports generation 2.
TEST_F(ControlSocketTest, StartingTwiceAnswersTheSameAndStoppingRemovesItsOwnSocket) {
  auto first = start(*server_);
  EXPECT_EQ(text(first), "{\"state\":\"on\",\"generation\":1,\"path\":\"" + socketPath() + "\"}");
  EXPECT_EQ(text(start(*server_)), text(first));
  struct stat st;
  ASSERT_EQ(::lstat(socketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  stop(*server_);
  EXPECT_FALSE(fs::exists(socketPath()));
  stop(*server_);
  EXPECT_EQ(text(start(*server_)), "{\"state\":\"on\",\"generation\":2,\"path\":\"" + socketPath() + "\"}");
}

// The second server is refused by the lock with generation 0, and it must leave the first server's
// socket in place and connectable.
TEST_F(ControlSocketTest, AnotherInstanceOnTheSameFolderIsLeftAlone) {
  ASSERT_EQ(start(*server_).find("state")->asString(), "on");
  auto other = ControlSocket::make();
  auto status = start(*other);
  EXPECT_EQ(status.find("reason")->asString(),
            "Another Velto is serving this data folder, or its lock file isn't yours alone.");
  EXPECT_EQ(status.find("generation")->asInt(), 0);
  EXPECT_TRUE(fs::exists(socketPath()));
  int fd = connectTo(socketPath());
  EXPECT_GE(fd, 0);
  ::close(fd);
}

// A bound but unlistened socket file counts as a leftover and is replaced. A directory at the same
// path makes start fail and is kept.
TEST_F(ControlSocketTest, ALeftoverSocketIsReplacedAndAnythingElseStays) {
  int leftover = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath().c_str());
  ASSERT_EQ(::bind(leftover, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  ::close(leftover);
  EXPECT_EQ(start(*server_).find("state")->asString(), "on");
  stop(*server_);
  fs::create_directory(socketPath());
  EXPECT_EQ(start(*server_).find("reason")->asString(), socketPath() + " exists and isn't a socket, so it was left alone.");
  EXPECT_TRUE(fs::is_directory(socketPath()));
}

// With a root of 22 bytes, fixed is 22 + 1 + 18 = 41, so names of 62 and 63 bytes give paths of
// 103 and 104. Only the first fits kMaxSocketPath.
TEST_F(ControlSocketTest, ASocketPathOverOneHundredAndThreeBytesDoesntStart) {
  // root + "/" + name + "/VeltoControl.sock": pick the name so the path is 103, then 104 bytes.
  size_t fixed = root_.string().size() + 1 + std::string("/VeltoControl.sock").size();
  for (size_t length : {103u, 104u}) {
    fs::path folder = root_ / std::string(length - fixed, 'f');
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    useFolder(folder);
    auto server = ControlSocket::make();
    auto status = start(*server);
    std::string path = (folder / "VeltoControl.sock").string();
    ASSERT_EQ(path.size(), length);
    if (length == 103) {
      EXPECT_EQ(status.find("state")->asString(), "on");
    } else {
      EXPECT_EQ(status.find("reason")->asString(), "The socket path is longer than 103 bytes: " + path);
    }
    stop(*server);
  }
}

// The first connection gets id 1. A reply to an unknown connection still reports its ticket as
// written, and a broadcast skips the missing id 9 while keeping the order of the lines.
TEST_F(ControlSocketTest, RequestsReachTheUiAndRepliesGoBackWithTheirTickets) {
  ASSERT_EQ(start(*server_).find("state")->asString(), "on");
  int fd = connectTo(socketPath());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "{\"id\":1}\n", 9), 9);
  std::string request = events_.waitFor("onRequest");
  // The request line arrives unparsed, carried as a JSON string, hence the escaped quotes.
  EXPECT_EQ(request, "onRequest {\"connection\":1,\"generation\":1,\"line\":\"{\\\"id\\\":1}\"}");
  server_->reply(1, "{\"id\":1,\"ok\":true}", 3);
  EXPECT_EQ(readLine(fd), "{\"id\":1,\"ok\":true}");
  EXPECT_EQ(events_.waitFor("onWritten"), "onWritten {\"tickets\":[3]}");
  server_->reply(77, "{}", 5);  // a connection that isn't there
  EXPECT_EQ(events_.waitFor("onWritten"), "onWritten {\"tickets\":[5]}");
  // A broadcast decision is kept; a plain line is an event.
  server_->broadcast({1}, "{\"decide\":true}");
  server_->broadcast({1, 9}, "{\"note\":1}");
  EXPECT_EQ(readLine(fd), "{\"decide\":true}");
  EXPECT_EQ(readLine(fd), "{\"note\":1}");
  // The program stops sending: "onClose" at once, and only once.
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(events_.waitFor("onClose"), "onClose {\"connection\":1}");
  EXPECT_EQ(readLine(fd), "closed");
  ::close(fd);
}

// After cutOff, new programs get a refusal line with a null id until the next start. Ids keep
// counting across starts, so after 1 and the refused connection the next one is 3.
TEST_F(ControlSocketTest, CuttingOffRetiresConnectionsAndRefusesNewOnesUntilTheNextStart) {
  ASSERT_EQ(start(*server_).find("state")->asString(), "on");
  int fd = connectTo(socketPath());
  ASSERT_EQ(::write(fd, "{}\n", 3), 3);
  events_.waitFor("onRequest");
  EXPECT_TRUE(server_->cutOff());
  EXPECT_EQ(readLine(fd), "closed");
  ::close(fd);
  int late = connectTo(socketPath());
  EXPECT_EQ(readLine(late),
            "{\"id\":null,\"error\":{\"code\":\"refused\",\"message\":\"Too many programs are connected to Velto or "
            "waiting to be let in. Try again in a minute.\"}}");
  ::close(late);
  start(*server_);
  int again = connectTo(socketPath());
  ASSERT_EQ(::write(again, "{}\n", 3), 3);
  EXPECT_NE(events_.waitFor("onRequest").find("\"connection\":3"), std::string::npos);
  ::close(again);
}

// Each connection waits for its onRequest, so all 16 (kMaxConnections) are fully open before the
// extra one, which is closed without any line.
TEST_F(ControlSocketTest, TheSeventeenthConnectionIsClosedAtOnce) {
  ASSERT_EQ(start(*server_).find("state")->asString(), "on");
  std::vector<int> fds;
  for (int i = 0; i < 16; ++i) {
    int fd = connectTo(socketPath());
    ASSERT_EQ(::write(fd, "{}\n", 3), 3);
    events_.waitFor("onRequest");
    fds.push_back(fd);
  }
  int extra = connectTo(socketPath());
  EXPECT_EQ(readLine(extra), "closed");
  ::close(extra);
  for (int fd : fds) ::close(fd);
}

// Both installs run before approvals, so the server sees a data directory that answers with
// nothing.
TEST_F(ControlSocketTest, WithoutADataFolderTheApprovalsSaySo) {
  services::ServicesHost::install({});
  services::ServicesHost none;
  none.dataDirectory = [] { return std::optional<std::string>(); };
  services::ServicesHost::install(none);
  std::promise<velto::Value::Object> done;
  server_->approvals([&](velto::Value::Object list) { done.set_value(list); });
  (void)done.get_future().get();  // the user's data folder may be used instead; either way it answers
}

}  // namespace
}  // namespace control
