/*
 * Holds connections from programs not yet approved, one question per process, key and peer, until
 * the UI answers, the deadline passes or the program leaves. ring either refuses at once (quieted
 * key, eight already waiting, no UI to show the question), joins a matching open question, or
 * sends onPeerAsk and starts the tick. The tick and answer drop hung-up connections and end dead
 * or late questions. end clears the question from asks_, tokens_ and waiting_, hands each
 * descriptor to the open hook or refuses it, and sends onPeerAskEnded. Calls that change state
 * must run on the hooks' queue.
 */
#include "shell/control/control_doorbell.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/json.h"
#include "shell/control/control_approvals.h"
#include "shell/control/control_text.h"

namespace control {
namespace {

// Listed in Outcome's enumerator order, so an enumerator's value indexes its name here and
// outcomeNamed turns an index back into the enumerator.
constexpr const char* kOutcomeNames[] = {"once",    "halfHour", "always", "deny", "unshown", "timeout",
                                         "left",    "stopped",  "full",   "quiet", "unsaved"};

std::chrono::nanoseconds seconds(double s) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

}  // namespace

std::optional<ControlDoorbell::Outcome> ControlDoorbell::outcomeNamed(const std::string& text) {
  for (size_t i = 0; i < std::size(kOutcomeNames); ++i)
    if (text == kOutcomeNames[i]) return static_cast<Outcome>(i);
  return std::nullopt;
}

const char* ControlDoorbell::outcomeName(Outcome outcome) { return kOutcomeNames[static_cast<size_t>(outcome)]; }

// Fills unset hooks with defaults: wall-clock seconds, ControlPeer::alive, a dismiss that does
// nothing, and capacity 0, which ends every admitting answer as full. open and send are kept as
// given, and without send every new question is refused as unshown.
std::shared_ptr<ControlDoorbell> ControlDoorbell::make(Hooks hooks) {
  if (!hooks.now)
    hooks.now = [] {
      return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
  if (!hooks.alive) hooks.alive = [](const PeerToken& token) { return ControlPeer::alive(token); };
  if (!hooks.dismiss) hooks.dismiss = [](int64_t) {};
  if (!hooks.capacity) hooks.capacity = [] { return 0; };
  return std::shared_ptr<ControlDoorbell>(new ControlDoorbell(std::move(hooks)));
}

// The maps have no lock, so a call from any other queue prints the method name and aborts the
// process.
void ControlDoorbell::onQueue(const char* where) const {
  if (!hooks_.queue.isCurrent()) {
    std::fprintf(stderr, "ControlDoorbell::%s called off its queue\n", where);
    std::abort();
  }
}

// A quiet refusal shares deny's text; outcomes without a case get the generic one.
std::string ControlDoorbell::refusal(Outcome outcome) {
  switch (outcome) {
    case Outcome::deny:
    case Outcome::quiet:
      return "You chose Don't Allow when Velto asked whether this program may control it.";
    case Outcome::unshown:
      return "Velto has to ask before this program may control it, and nobody can see the question (no Velto "
             "window is on screen, or Velto runs in the background).";
    case Outcome::timeout:
      return "Velto asked whether this program may control it, and nobody answered in time.";
    case Outcome::stopped:
      return "Control was turned off before anyone answered.";
    case Outcome::full:
      return "Too many programs are connected to Velto or waiting to be let in. Try again in a minute.";
    default:
      return "Velto didn't let this program control it.";
  }
}

std::string ControlDoorbell::refusalLine(Outcome outcome) {
  velto::Value::Object error;
  error.set("code", "refused");
  error.set("message", refusal(outcome));
  velto::Value::Object line;
  line.set("id", nullptr);
  line.set("error", velto::Value(std::move(error)));
  std::string text = velto::JSONText(velto::Value(std::move(line)));
  if (text == "null") return "";
  text.push_back('\n');
  return text;
}

// Never blocks or raises SIGPIPE, ignores a failed or short send, and always closes fd, which the
// caller must not touch afterwards.
void ControlDoorbell::refuse(int fd, Outcome outcome) {
  std::string line = refusalLine(outcome);
  if (!line.empty()) (void)::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::close(fd);
}

// Counts the program as gone on a poll error or hangup, or on a one-byte peek that reads 0 or
// fails with anything but would-block or interrupt. The peek leaves data in the socket, so a
// request already sent is not taken for departure.
bool ControlDoorbell::peerLeft(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  int rc = ::poll(&p, 1, 0);
  if (rc > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return true;
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
  return false;
}

std::vector<int64_t> ControlDoorbell::orderedIds() const {
  std::vector<int64_t> ids;
  for (const auto& [id, ask] : asks_) ids.push_back(id);  // the map keeps ascending ids
  return ids;
}

std::vector<ControlDoorbell::Ask> ControlDoorbell::openAsks() const {
  std::vector<Ask> out;
  for (const auto& [id, ask] : asks_) out.push_back(ask);
  return out;
}

void ControlDoorbell::ring(int64_t connection, int fd, const ControlPeer& peer, const std::optional<std::string>& key,
                           const PeerToken& token) {
  onQueue("ring");
  double t = hooks_.now();
  // Expired quiet keys are pruned here: a key quieted until 1030 is refused through 1029.999 and
  // asked about again at 1030.
  std::erase_if(quiet_, [t](const auto& entry) { return entry.second <= t; });
  if (key && quiet_.count(*key)) {
    refuse(fd, Outcome::quiet);
    return;
  }
  // The limit counts waiting connections across all questions and is checked before joining, so a
  // ninth is refused even if it would only join.
  if (waiting_.size() >= kMaxWaiting) {
    refuse(fd, Outcome::full);
    return;
  }
  std::string process = ControlPeer::process(token);
  // Joining needs the same process string, key and peer; it adds no second onPeerAsk and keeps the
  // first deadline.
  for (auto& [id, ask] : asks_) {
    if (ask.process == process && ask.key == key && ask.peer == peer) {
      ask.connections.insert(connection);
      waiting_[connection] = {fd, id};
      return;
    }
  }
  int64_t id = ++nextAsk_;
  // The deadline is absolute: at now 1000 with the default 60 s it is 1060, sent as 1060000 ms.
  Ask ask{id, key, process, peer, t + hooks_.deadline, {connection}};
  velto::Value::Object payload;
  payload.set("ask", id);
  payload.set("name", peer.name());
  payload.set("signedBy", peer.signedBy());
  payload.set("path", peer.path ? plain(*peer.path, 300) : std::string());
  payload.set("identifier", peer.identifier ? plain(*peer.identifier, 120) : std::string());
  payload.set("remember", key.has_value());
  payload.set("deadline", ask.deadline * 1000.0);
  // A failed send means no UI can show the question, so nothing is stored and no tick starts.
  if (!hooks_.send || !hooks_.send("onPeerAsk", std::move(payload))) {
    refuse(fd, Outcome::unshown);
    return;
  }
  asks_[id] = std::move(ask);
  tokens_[id] = token;
  waiting_[connection] = {fd, id};
  arm();
}

// The step holds itself only weakly while each queued block holds it strongly, so the chain lasts
// while a block is pending. The shared flag lets disarm stop queued blocks, and the weak self lets
// the doorbell be destroyed while a block is queued. The second flag test stops the chain when
// check itself disarms.
void ControlDoorbell::arm() {
  if (timer_) return;
  auto live = std::make_shared<bool>(true);
  timer_ = live;
  std::weak_ptr<ControlDoorbell> weak = weak_from_this();
  auto step = std::make_shared<std::function<void()>>();
  dispatch::Queue queue = hooks_.queue;
  auto delay = seconds(hooks_.tick);
  std::weak_ptr<std::function<void()>> weakStep = step;
  *step = [weak, live, queue, delay, weakStep] {
    if (!*live) return;
    auto self = weak.lock();
    if (!self) return;
    self->check();
    if (!*live) return;
    if (auto next = weakStep.lock()) queue.after(delay, [next] { (*next)(); });
  };
  queue.after(delay, [step] { (*step)(); });
}

void ControlDoorbell::disarm() {
  if (timer_) *timer_ = false;
  timer_.reset();
}

bool ControlDoorbell::liveProgram(const Ask& ask) const {
  auto token = tokens_.find(ask.id);
  return !ask.connections.empty() && token != tokens_.end() && hooks_.alive(token->second);
}

// Closes and forgets only hung-up connections; the question stays, possibly with none left, for
// the caller to end.
void ControlDoorbell::dropLeft(int64_t id) {
  auto it = asks_.find(id);
  if (it == asks_.end()) return;
  for (auto c = it->second.connections.begin(); c != it->second.connections.end();) {
    auto w = waiting_.find(*c);
    if (w != waiting_.end() && peerLeft(w->second.fd)) {
      ::close(w->second.fd);
      waiting_.erase(w);
      c = it->second.connections.erase(c);
    } else {
      ++c;
    }
  }
}

// Returns the question if it is before its deadline and still live after pruning; otherwise it
// ends the question as timeout or left and returns null. A timeout here quiets nothing.
const ControlDoorbell::Ask* ControlDoorbell::stillLive(int64_t id, double t) {
  auto it = asks_.find(id);
  if (it == asks_.end()) return nullptr;
  if (it->second.deadline <= t) {
    end(id, Outcome::timeout, false);
    return nullptr;
  }
  dropLeft(id);
  it = asks_.find(id);
  if (it != asks_.end() && liveProgram(it->second)) return &it->second;
  end(id, Outcome::left, false);
  return nullptr;
}

void ControlDoorbell::check() {
  onQueue("check");
  // Prunes all questions before reading the clock, then ends each one as left if its program is
  // gone, or as timeout if it is past its deadline. A timeout quiets the key and ends that key's
  // other questions, which is why each id is looked up again.
  for (int64_t id : orderedIds()) dropLeft(id);
  double t = hooks_.now();
  for (int64_t id : orderedIds()) {
    auto it = asks_.find(id);
    if (it == asks_.end()) continue;
    if (liveProgram(it->second)) {
      if (it->second.deadline <= t) {
        auto key = it->second.key;
        end(id, Outcome::timeout, false);
        quietAll(key, Outcome::timeout, t);
      }
    } else {
      end(id, Outcome::left, false);
    }
  }
  if (asks_.empty()) disarm();
}

// Returns true when the answer took effect. Returns false for an unknown question, an outcome the
// UI can't give, or a question that ended as left, timeout or full instead.
bool ControlDoorbell::answer(int64_t id, Outcome outcome, ControlApprovals* approvals) {
  onQueue("answer");
  if (!asks_.count(id)) return false;
  if (outcome != Outcome::once && outcome != Outcome::halfHour && outcome != Outcome::always &&
      outcome != Outcome::deny && outcome != Outcome::unshown)
    return false;
  double t = hooks_.now();
  dropLeft(id);
  auto it = asks_.find(id);
  if (it == asks_.end() || !liveProgram(it->second)) {
    end(id, Outcome::left, false);
    return false;
  }
  // A late answer counts as a timeout and quiets the key: with deadline 1060, an answer at 1060 is
  // refused.
  if (it->second.deadline <= t) {
    auto key = it->second.key;
    end(id, Outcome::timeout, false);
    quietAll(key, Outcome::timeout, t);
    return false;
  }
  // The UI could not show the question; nothing is quieted, so the program's next connection is
  // asked again.
  if (outcome == Outcome::unshown) {
    end(id, Outcome::unshown, false);
    return true;
  }
  if (outcome == Outcome::deny) {
    const Ask* ask = stillLive(id, t);
    if (!ask) return false;
    auto key = ask->key;
    end(id, Outcome::deny, false);
    quietAll(key, Outcome::deny, t);
    return true;
  }
  const Ask* ask = stillLive(id, t);
  if (!ask) return false;
  if (hooks_.capacity() < 1) {
    end(id, Outcome::full, false);
    return false;
  }
  if (outcome == Outcome::once) {
    end(id, Outcome::once, true);
    return true;
  }
  // With no key, no approval, no store or a store that refuses, the connections are still admitted
  // once and reported as unsaved.
  if (ask->key) {
    std::string key = *ask->key;
    auto decision = outcome == Outcome::halfHour ? ControlPeerDecision::halfHour : ControlPeerDecision::always;
    auto approval = approvalFor(decision, ask->peer, key, t);
    if (approval && approvals && approvals->add(*approval, t)) {
      std::optional<double> until = approval->until;
      end(id, outcome, true, key, until);
      // Other open questions on the same key are admitted under the same approval if still live;
      // stillLive ends the rest.
      for (int64_t other : orderedIds()) {
        auto o = asks_.find(other);
        if (o == asks_.end() || o->second.key != key) continue;
        if (stillLive(other, t)) end(other, outcome, true, key, until);
      }
      return true;
    }
  }
  end(id, Outcome::unsaved, true);
  return true;
}

// The question leaves the maps before any hook runs, so a hook that calls back finds it gone. A
// connection that open rejects is refused as full, and if none was taken the UI is told full.
void ControlDoorbell::end(int64_t id, Outcome outcome, bool admit, std::optional<std::string> key,
                          std::optional<double> until) {
  auto it = asks_.find(id);
  if (it == asks_.end()) return;
  Ask ask = std::move(it->second);
  asks_.erase(it);
  tokens_.erase(id);
  size_t taken = 0;
  for (int64_t connection : ask.connections) {  // a set: ascending ids
    auto w = waiting_.find(connection);
    if (w == waiting_.end()) continue;
    int fd = w->second.fd;
    waiting_.erase(w);
    if (admit) {
      if (hooks_.open(connection, fd, key, until)) {
        ++taken;
      } else {
        refuse(fd, Outcome::full);
      }
    } else {
      refuse(fd, outcome);
    }
  }
  if (admit && taken == 0) outcome = Outcome::full;
  hooks_.dismiss(id);
  velto::Value::Object payload;
  payload.set("ask", id);
  payload.set("outcome", outcomeName(outcome));
  if (hooks_.send) hooks_.send("onPeerAskEnded", std::move(payload));
  if (asks_.empty()) disarm();
}

// Without a key nothing is quieted. Otherwise ring refuses the key until t plus 30 s, and every
// open question on it ends with outcome.
void ControlDoorbell::quietAll(const std::optional<std::string>& key, Outcome outcome, double t) {
  if (!key) return;
  quiet_[*key] = t + kQuietAfterRefusal;
  for (int64_t id : orderedIds()) {
    auto it = asks_.find(id);
    if (it != asks_.end() && it->second.key == key) end(id, outcome, false);
  }
}

// Closes any waiting descriptor still left after ending the questions; afterwards new rings work
// again.
void ControlDoorbell::stop() {
  onQueue("stop");
  for (int64_t id : orderedIds()) end(id, Outcome::stopped, false);
  for (auto& [connection, w] : waiting_) ::close(w.fd);
  waiting_.clear();
  quiet_.clear();
  disarm();
}

}  // namespace control
