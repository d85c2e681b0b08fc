// Asks the user whether a program that connected to the control socket may control the app. The
// connection waits while the UI shows the question ("onPeerAsk"); further connections of the same
// program instance join it; a tick checks once a second that the program still runs and is still
// connected; the answer admits the waiting connections through the server's open hook (with the
// remembered approval's key and end) or refuses them with one refusal line. After a refusal or an
// unanswered question the same approval key is refused without asking for 30 s. Everything
// outside comes in through hooks, so it runs with plain descriptors and a fake clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/foundation/dispatch.h"
#include "shell/control/control_peer.h"

namespace control {

class ControlApprovals;

class ControlDoorbell : public std::enable_shared_from_this<ControlDoorbell> {
 public:
  static constexpr double kDefaultDeadline = 60;
  static constexpr size_t kMaxWaiting = 8;
  static constexpr double kQuietAfterRefusal = 30;

  enum class Outcome { once, halfHour, always, deny, unshown, timeout, left, stopped, full, quiet, unsaved };
  static std::optional<Outcome> outcomeNamed(const std::string& text);
  static const char* outcomeName(Outcome outcome);

  struct Ask {
    int64_t id = 0;
    std::optional<std::string> key;
    std::string process;
    ControlPeer peer;
    double deadline = 0;
    std::set<int64_t> connections;
  };

  struct Hooks {
    dispatch::Queue queue = dispatch::Queue::main();
    double deadline = kDefaultDeadline;
    double tick = 1;
    std::function<double()> now;  // seconds since 1970
    std::function<int()> capacity;
    std::function<bool(const PeerToken&)> alive;
    std::function<void(int64_t ask)> dismiss;
    std::function<bool(int64_t connection, int fd, std::optional<std::string> key, std::optional<double> until)> open;
    std::function<bool(const std::string& event, velto::Value::Object payload)> send;
  };

  static std::shared_ptr<ControlDoorbell> make(Hooks hooks);

  void ring(int64_t connection, int fd, const ControlPeer& peer, const std::optional<std::string>& key,
            const PeerToken& token);
  bool answer(int64_t ask, Outcome outcome, ControlApprovals* approvals);
  void stop();
  std::vector<Ask> openAsks() const;
  size_t waitingCount() const { return waiting_.size(); }

  static void refuse(int fd, Outcome outcome);
  static std::string refusal(Outcome outcome);
  // The refusal line, newline included.
  static std::string refusalLine(Outcome outcome);
  static bool peerLeft(int fd);

  // The timer's step, run by the timer (and by tests).
  void check();

 private:
  explicit ControlDoorbell(Hooks hooks) : hooks_(std::move(hooks)) {}
  void onQueue(const char* where) const;
  void arm();
  void disarm();
  void end(int64_t id, Outcome outcome, bool admit, std::optional<std::string> key = std::nullopt,
           std::optional<double> until = std::nullopt);
  void quietAll(const std::optional<std::string>& key, Outcome outcome, double t);
  const Ask* stillLive(int64_t id, double t);
  void dropLeft(int64_t id);
  bool liveProgram(const Ask& ask) const;
  std::vector<int64_t> orderedIds() const;

  struct Waiting {
    int fd;
    int64_t ask;
  };

  Hooks hooks_;
  std::map<int64_t, Waiting> waiting_;
  std::map<int64_t, Ask> asks_;
  std::map<int64_t, PeerToken> tokens_;
  std::map<std::string, double> quiet_;
  int64_t nextAsk_ = 0;
  std::shared_ptr<bool> timer_;
};

}  // namespace control
