// One newline-framed line connection over a stream descriptor, shared by the control socket and
// the plug-in runtime: it splits input into lines for its owner, queues and writes output lines
// (ControlOutput), enforces the input limits (1 MiB lines, 32 lines awaiting a reply, 30 s for an
// unfinished line), drains when the peer stops sending, and ends gracefully (retire: the partly
// written line still goes out, within 5 s) or at once (close). Every operation, handler and timer
// runs on the connection's one queue; callers dispatch there first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "shell/control/control_output.h"

namespace control {

class ControlConnection : public std::enable_shared_from_this<ControlConnection> {
 public:
  static constexpr size_t kReadChunk = 65536;
  static constexpr size_t kMaxLine = 1048576;
  static constexpr size_t kMaxUnfinished = 1048576;
  static constexpr int64_t kMaxAwaiting = 32;
  static constexpr std::chrono::seconds kUnfinishedTimeout{30};
  static constexpr std::chrono::seconds kGrace{5};
  static constexpr size_t kMaxRetiring = 16;

  struct Callbacks {
    std::function<void(ControlConnection&, std::string)> onLine;
    std::function<void(ControlConnection&)> onClose;
    std::function<void(const std::vector<int64_t>&)> onWritten;
    std::function<void(ControlConnection&)> onPeerFinished;
    std::function<bool(ControlConnection&)> mayWrite;
  };

  // The descriptor must already be non-blocking and close-on-exec; the connection owns it.
  static std::shared_ptr<ControlConnection> make(int64_t id, int fd, dispatch::Queue queue, Callbacks callbacks);
  ~ControlConnection();

  void open();
  // Queues one framed reply line; a positive ticket is reported through onWritten exactly once.
  void reply(std::string data, int64_t ticket);
  // Queues a line that is never dropped for room; false when it was not queued (over 1 MiB, or
  // the connection takes no more lines), so the caller knows it never went out.
  bool send(std::string data);
  // Queues a droppable line.
  void event(std::string data);
  void retire();
  void close();
  // Writes what may go out now (the owner calls it after queueing into output() directly).
  void flush();

  int64_t id() const { return id_; }
  int fd() const { return fd_; }
  const dispatch::Queue& queue() const { return queue_; }
  ControlOutput& output() { return output_; }
  bool closed() const { return closed_; }
  bool finishingLine() const { return finishingLine_; }
  bool draining() const { return draining_; }
  bool writeArmed() const { return writeArmed_; }
  int64_t pendingRequests() const { return pendingRequests_; }
  size_t unfinishedBytes() const { return input_.size(); }

 private:
  ControlConnection(int64_t id, int fd, dispatch::Queue queue, Callbacks callbacks);
  void readAvailable();
  void take(const char* bytes, size_t size);
  void drainAfterPeerClosed();
  void armWrite();
  void adopt(dispatch::Source& source);
  void stopReading();
  void setDeadline(std::chrono::nanoseconds delay, bool retireWhenUnfinished);
  void cancelDeadline();
  void reportWritten(std::vector<int64_t> tickets);

  int64_t id_;
  int fd_;
  dispatch::Queue queue_;
  Callbacks callbacks_;
  dispatch::Source readSource_;
  dispatch::Source writeSource_;
  bool writeArmed_ = false;
  int openSources_ = 0;
  std::string input_;
  size_t scanned_ = 0;
  ControlOutput output_;
  int64_t pendingRequests_ = 0;
  std::shared_ptr<bool> deadline_;
  bool closed_ = false;
  bool finishingLine_ = false;
  bool draining_ = false;
  bool readSuspended_ = false;
  bool announced_ = false;
};

}  // namespace control
