// The program on the other end of a control connection, and the judgement on it. On Linux the
// kernel names the peer's process (SO_PEERCRED), a pidfd pins that very process so a reused
// process id is never judged, and the program is its executable: the path for the texts shown to
// the user and the SHA-256 of the running file as the code identity that remembered approvals
// keep. Linux programs carry no signature, so every peer is an "other" signer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace control {

struct ControlApproval;

// One process instance, pinned: its id, its start time (which tells apart two processes that had
// the same id one after the other), its user and a pidfd that stays valid while it is held.
struct PeerToken {
  int32_t pid = 0;
  uint64_t startTime = 0;
  uid_t uid = static_cast<uid_t>(-1);
  std::shared_ptr<const int> pidfd;  // closed when the last copy goes
  bool valid() const { return pid > 0 && pidfd && *pidfd >= 0; }
};

struct ControlPeer {
  enum class Signer { team, apple, other };

  int32_t pid = 0;
  std::optional<std::string> path;
  std::optional<std::string> identifier;
  Signer signer = Signer::other;
  std::string teamID;  // only for a team signer
  std::optional<std::string> developer;
  std::optional<std::string> cdhash;  // lower-case hexadecimal
  bool hardened = false;
  std::optional<std::string> bundleName;

  bool operator==(const ControlPeer& other) const = default;

  static ControlPeer unknown() { return {}; }

  // The connected peer's process, pinned; invalid when the kernel can't name it or it went.
  static PeerToken tokenOf(int fd);
  // A token for a process id, pinned with pidfd_open and checked against its start time.
  static PeerToken tokenOfProcess(int32_t pid, uid_t uid);
  // "pid:start time".
  static std::string process(const PeerToken& token);
  // Whether that process instance still runs.
  static bool alive(const PeerToken& token);
  // Identifies the program of a live process instance.
  static ControlPeer resolve(const PeerToken& token);
  // The app's own identity.
  static ControlPeer resolveSelf();

  std::string name() const;
  std::string signedBy() const;
  // Empty when the program can't be remembered.
  std::string approvalKey() const;

  // Kind, colon, name, team in parentheses gives the name alone.
  static std::string developerName(const std::string& summary);
};

enum class ControlPeerDecision { once, halfHour, always, deny };
constexpr double kHalfHourSeconds = 1800;
std::optional<ControlPeerDecision> decisionNamed(const std::string& text);
const char* decisionName(ControlPeerDecision decision);
// The approval a decision makes for the peer at `now` (seconds since 1970), if any.
std::optional<ControlApproval> approvalFor(ControlPeerDecision decision, const ControlPeer& peer,
                                           const std::string& key, double now);

struct ControlPeerVerdict {
  enum class Kind { approved, ask, velto, sameUser };
  Kind kind = Kind::ask;
  std::string key;
};

struct ControlPeerPolicy {
  std::optional<std::string> ownTeam;
  bool sameUserIsEnough = false;

  ControlPeerVerdict verdict(const ControlPeer& peer, const std::vector<ControlApproval>& approvals,
                             double now) const;
  static std::optional<std::string> ownTeamOf(const ControlPeer& peer);
};

}  // namespace control
