// The state machine of a safe channel switch: fed facts about the update framework's staging
// folder (what is staged for the other channel, whether the framework is busy), it answers with
// the effects the updater carries out: wait for the framework to be idle, have it present its
// staged update again so the channel user driver drops it, watch the folder until the dropped
// copy is gone, check the new channel and let held quits go on. It does no input or output.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace updater {

struct ChannelSwitch {
  struct Copy {
    std::string folder;
    uint64_t device = 0, inode = 0;
    std::string build;
    auto operator<=>(const Copy&) const = default;
  };
  struct Residue {
    std::string folder;
    uint64_t device = 0, inode = 0;
    auto operator<=>(const Residue&) const = default;
  };
  struct Round {
    std::set<Copy> cancelled;
    std::set<std::string> cancelledBuilds;
    bool switched = false;
    bool operator==(const Round&) const = default;
  };
  enum class PhaseKind { waitingForIdle, resuming, cancelling, idle, unconfirmed };
  struct Phase {
    PhaseKind kind = PhaseKind::idle;
    Round round;  // waitingForIdle, resuming and cancelling only
    bool operator==(const Phase&) const = default;
    bool hasRound() const { return kind != PhaseKind::idle && kind != PhaseKind::unconfirmed; }
  };
  struct Staged {
    enum class Kind { present, none, unreadable };
    Kind kind = Kind::none;
    std::set<Copy> copies;  // present only: not empty
    bool operator==(const Staged&) const = default;
  };
  struct Facts {
    bool busy = false;
    Staged staged;
    bool operator==(const Facts&) const = default;
  };
  struct Sighting {
    std::set<Copy> copies;
    std::set<Residue> residue;
    bool blind = false;
  };
  struct Effect {
    enum class Kind { release, log, resume, check, watch, unwatch };
    Kind kind;
    std::vector<int64_t> ids;  // release
    std::string text;          // log
    bool operator==(const Effect&) const = default;
  };
  using Effects = std::vector<Effect>;

  Phase phase;
  std::vector<int64_t> waiting;
  std::set<Copy> known;
  std::optional<Facts> last;
  bool roundWanted = false;
  bool operator==(const ChannelSwitch&) const = default;

  Effects switched();
  Facts observe(const Sighting& sighting, bool busy);
  Effects changed(const Facts& facts);
  Effects deadline(int64_t id);
  Effects installerCancelled(const std::string& build);
  bool rests() const { return phase.kind == PhaseKind::idle && waiting.empty() && !roundWanted; }

  static std::string textA();
  static std::string textB();
  static std::string textC();
  static std::string textD();

 private:
  Effects advance(const Facts& facts);
  Effects settle(bool reset);
};

}  // namespace updater
