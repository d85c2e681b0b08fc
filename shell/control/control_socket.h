// The server of the control socket "VeltoControl.sock" in the data folder, through which programs
// of the same user send newline-delimited JSON request lines that the UI answers. It holds the
// listening socket and its lock file, accepts, identifies each program (off its queue, at most 8 at
// once, for at most 10 s), lets it in directly, through a remembered approval or after asking the
// user (ControlDoorbell), keeps the end of time-limited approvals, and relays request lines,
// replies, broadcasts and connection events between the open connections (at most 16) and the one
// attached UI module. It neither parses nor checks request lines. All state lives on the serial
// queue "velto.control".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "shell/control/control_peer.h"

namespace control {

class ControlApprovals;
class ControlConnection;
class ControlDoorbell;

class ControlSocket : public std::enable_shared_from_this<ControlSocket> {
 public:
  static constexpr const char* kSocketName = "VeltoControl.sock";
  static constexpr const char* kLockName = "VeltoControl.sock.lock";
  static constexpr size_t kMaxConnections = 16;
  static constexpr int kMaxResolving = 8;
  static constexpr int kAcceptsPerWake = 8;
  static constexpr int kBacklog = 16;
  static constexpr double kIdentifyLimit = 10;
  static constexpr size_t kMaxSocketPath = 103;

  using Send = std::function<void(const std::string& event, velto::Value::Object payload)>;
  using Completion = std::function<void(velto::Value::Object)>;

  static ControlSocket& shared();

  void start(Completion completion);
  void stop(std::function<void()> completion);
  void reply(int64_t connection, const std::string& line, int64_t ticket);
  bool cutOff();
  void broadcast(const std::vector<int64_t>& connections, const std::string& line);
  void devtoolsEndpoint(int64_t connection, Completion completion);
  void answerPeer(int64_t ask, const std::string& answer, std::function<void(bool)> completion);
  void approvals(Completion completion);
  void revokeApproval(const std::string& key, std::function<void(bool)> completion);
  void attach(const void* owner, Send send);
  void detach(const void* owner);

  const dispatch::Queue& queue() const { return queue_; }

  // A server of its own, for tests and benchmarks; the program uses shared().
  static std::shared_ptr<ControlSocket> make();
  ~ControlSocket();

 private:
  ControlSocket();
  struct Sink {
    const void* owner;
    Send send;
  };
  struct Bound {
    std::string path;
    dev_t dev;
    ino_t ino;
  };

  velto::Value::Object startOnQueue();
  void stopOnQueue();
  void acceptAll();
  void resolved(int64_t id, const ControlPeer& peer, const PeerToken& token, int64_t generation);
  bool open(int64_t id, int fd, const std::optional<std::string>& key, const std::optional<double>& until);
  bool stillApproved(ControlConnection& connection);
  bool admits(int64_t id);
  void expire(const std::string& key, double until);
  void expired(const std::string& key);
  velto::Value::Object status(const char* state, const std::optional<std::string>& reason,
                              const std::string& path) const;
  std::unique_ptr<ControlApprovals> approvalStore() const;
  ControlDoorbell& doorbell();
  const ControlPeerPolicy& policy();
  bool cutOffSet() const;
  void emit(const std::string& event, velto::Value::Object payload);
  void closeDescriptors();

  dispatch::Queue queue_;
  std::optional<Sink> sink_;
  int listenFd_ = -1;
  int lockFd_ = -1;
  int folderFd_ = -1;
  dispatch::Source acceptSource_;
  std::optional<Bound> bound_;
  std::map<int64_t, std::shared_ptr<ControlConnection>> connections_;
  std::set<int64_t> peerFinished_;
  int64_t nextConnection_ = 0;
  int64_t generation_ = 0;
  std::optional<foundation::NotificationCenter::ObserverToken> quitObserver_;
  std::map<int64_t, int> resolving_;
  std::map<int64_t, std::string> approvalKeys_;
  int resolverJobs_ = 0;
  std::map<std::string, std::shared_ptr<bool>> expiries_;
  std::map<int64_t, double> approvedUntil_;
  mutable std::mutex cutOffLock_;
  bool cutOffFlag_ = false;
  std::shared_ptr<ControlDoorbell> doorbell_;
  std::optional<ControlPeerPolicy> policy_;
};

}  // namespace control
