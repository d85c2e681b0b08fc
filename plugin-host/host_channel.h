// The host program's end of the line channel to the browser: splits the bytes it reads into
// lines, queues the lines the plug-in sends until the descriptor takes them, enforces the limits
// of both directions and closes once, telling its owner. A line is read and written with one
// system call each way when the peer keeps up: a short read means the descriptor is drained, so
// the next read waits for the run loop's poll.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/dispatch.h"

namespace velto::pluginhost {

class HostChannel : public std::enable_shared_from_this<HostChannel> {
 public:
  static constexpr size_t maxIncomingLine = 33'554'432;
  static constexpr size_t maxOutgoingLine = 1'048'575;
  static constexpr size_t maxPendingOutput = 16'777'215;

  enum class SendRefusal { tooLong, hasNewline, backedUp, closed };
  static const char* text(SendRefusal refusal);

  // A received line's bytes, without its line feed; they are valid during the call only.
  using LineHandler = std::function<void(std::string_view line)>;
  using CloseHandler = std::function<void()>;

  // Nothing is read or written until open().
  static std::shared_ptr<HostChannel> make(int fd, dispatch::Queue queue, LineHandler onLine, CloseHandler onClose);

  // Makes the descriptor non-blocking and close-on-exec and starts reading.
  void open();
  // Queues one line (UTF-8, without its line feed) for writing, or says why it can't be sent.
  std::optional<SendRefusal> send(std::string_view line);
  // Closes once and calls onClose; the descriptor itself stays open.
  void close();

  bool isClosed() const { return !readSource_; }
  size_t pendingOutput() const { return outgoing_.size() - written_; }

 private:
  HostChannel(int fd, dispatch::Queue queue, LineHandler onLine, CloseHandler onClose);
  void receive();
  // Hands every complete line in `bytes` to the handler and keeps the rest; false once closed.
  bool takeLines(std::string_view bytes);
  void flush();

  int fd_;
  dispatch::Queue queue_;
  dispatch::Source readSource_;
  dispatch::Source writeSource_;
  bool writeSuspended_ = true;
  bool opened_ = false;
  std::string incoming_;
  std::string outgoing_;
  size_t written_ = 0;  // bytes at the front of outgoing_ already written
  LineHandler onLine_;
  CloseHandler onClose_;
};

}  // namespace velto::pluginhost
