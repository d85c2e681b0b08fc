/*
 * Keeps the channel-switch state machine as plain data: calls feed it facts and events, and it
 * returns Effects (watch, unwatch, resume, check, log, release of quit waits) that the caller
 * carries out. observe turns a staging-folder sighting into Facts and remembers them. A round
 * first waits for the framework to be idle, then either watches a copy whose install was cancelled
 * or resumes the framework. It settles to idle once nothing is staged, running a check only when
 * the round came from a switch. Quit waits are released once nothing is staged or at their own
 * deadline, with a log line when a copy may remain.
 */
#include "shell/updater/channel_switch.h"

#include <algorithm>

#include "platform/updates/updater.h"

namespace updater {

namespace {
using E = ChannelSwitch::Effect;
using K = ChannelSwitch::PhaseKind;
using SK = ChannelSwitch::Staged::Kind;
E release(std::vector<int64_t> ids) { return E{E::Kind::release, std::move(ids), {}}; }
E log(std::string text) { return E{E::Kind::log, {}, std::move(text)}; }
E simple(E::Kind kind) { return E{kind, {}, {}}; }
// A residue identifies a copy by folder, device and inode, which is what observe matches against a
// later sighting.
ChannelSwitch::Residue residueOf(const ChannelSwitch::Copy& c) { return {c.folder, c.device, c.inode}; }
}  // namespace

std::string ChannelSwitch::textA() {
  return std::string(updates::kFrameworkName) +
         "'s cache can't be read to confirm the staged nightly is gone; quitting waits for its deadline";
}
std::string ChannelSwitch::textB() {
  return std::string(updates::kFrameworkName) +
         "'s installer didn't confirm dropping the staged nightly; quitting waits for its deadline";
}
std::string ChannelSwitch::textC() {
  return std::string(updates::kFrameworkName) +
         "'s cache can't be read at the quit deadline; quitting, and a staged nightly may install";
}
std::string ChannelSwitch::textD() {
  return std::string(updates::kFrameworkName) +
         " didn't drop the staged nightly before the quit deadline; quitting, and it may install";
}

// A known copy survives only if the sighting was blind or its residue is still there; the
// sighting's own copies are then added. Staged is present when any copy is known, unreadable when
// none is known but the sighting was blind or left residue, and none otherwise. For example, known
// {A} with an empty copy list but A's residue gives present {A}.
ChannelSwitch::Facts ChannelSwitch::observe(const Sighting& sighting, bool busy) {
  std::set<Copy> kept;
  for (const auto& c : known)
    if (sighting.blind || sighting.residue.count(residueOf(c))) kept.insert(c);
  known = sighting.copies;
  known.insert(kept.begin(), kept.end());
  Staged staged;
  if (!known.empty()) staged = Staged{SK::present, known};
  else if (sighting.blind || !sighting.residue.empty()) staged = Staged{SK::unreadable, {}};
  Facts facts{busy, staged};
  last = facts;
  return facts;
}

ChannelSwitch::Effects ChannelSwitch::changed(const Facts& facts) {
  Effects out;
  last = facts;
  // Cancelled builds wait for a readable sighting: with nothing staged they are dropped, with
  // copies present the matching copies move into cancelled, and while the folder is unreadable
  // they are kept.
  if (phase.hasRound() && !phase.round.cancelledBuilds.empty()) {
    if (facts.staged.kind == SK::none) {
      phase.round.cancelledBuilds.clear();
    } else if (facts.staged.kind == SK::present) {
      for (const auto& c : facts.staged.copies)
        if (phase.round.cancelledBuilds.count(c.build)) phase.round.cancelled.insert(c);
      phase.round.cancelledBuilds.clear();
    }
  }
  // A wanted round starts only when something is staged and no round is under way; roundWanted is
  // cleared either way.
  if (roundWanted) {
    roundWanted = false;
    if (facts.staged.kind != SK::none) {
      if (phase.kind == K::idle) {
        phase = Phase{K::waitingForIdle, Round{}};
      } else if (phase.kind == K::unconfirmed) {
        phase = Phase{K::waitingForIdle, Round{}};
        out.push_back(simple(E::Kind::unwatch));
      }
    }
  }
  Effects advanced = advance(facts);
  out.insert(out.end(), advanced.begin(), advanced.end());
  // Quit waits are released when nothing is staged and either no round is active or the framework
  // is not busy.
  if (!waiting.empty() && facts.staged.kind == SK::none && (phase.kind == K::idle || !facts.busy)) {
    out.push_back(release(waiting));
    waiting.clear();
  }
  return out;
}

ChannelSwitch::Effects ChannelSwitch::settle(bool reset) {
  phase = Phase{K::idle, {}};
  Effects out;
  // Only a round that came from a switch (reset true) asks for a check; waits are released
  // whatever reset is.
  if (reset) out.push_back(simple(E::Kind::check));
  if (!waiting.empty()) out.push_back(release(waiting));
  waiting.clear();
  return out;
}

ChannelSwitch::Effects ChannelSwitch::advance(const Facts& facts) {
  // The round is copied first because the switch below may replace phase before r is used.
  const Round r = phase.round;
  auto allCancelled = [&] {
    return std::all_of(facts.staged.copies.begin(), facts.staged.copies.end(),
                       [&](const Copy& c) { return r.cancelled.count(c) > 0; });
  };
  SK staged = facts.staged.kind;
  switch (phase.kind) {
    case K::waitingForIdle:
      if (facts.busy) return {};
      // std::all_of is true for an empty copy list, which is why present is tested before
      // allCancelled here.
      if (staged == SK::none) return settle(r.switched);
      if (staged == SK::present && allCancelled()) {
        phase = Phase{K::cancelling, r};
        return {simple(E::Kind::watch)};
      }
      phase = Phase{K::resuming, r};
      return {simple(E::Kind::resume)};
    case K::resuming:
      if (facts.busy) return {};
      if (staged == SK::none) return settle(r.switched);
      if (staged == SK::unreadable) {
        // When the folder cannot be read but the round knows of a cancellation, the round keeps
        // watching. Otherwise it gives up the round as unconfirmed and logs textA.
        if (!r.cancelled.empty() || !r.cancelledBuilds.empty()) {
          phase = Phase{K::cancelling, r};
          return {simple(E::Kind::watch)};
        }
        phase = Phase{K::unconfirmed, {}};
        return {simple(E::Kind::watch), log(textA())};
      }
      if (allCancelled()) {
        phase = Phase{K::cancelling, r};
        return {simple(E::Kind::watch)};
      }
      phase = Phase{K::unconfirmed, {}};
      return {simple(E::Kind::watch), log(textB())};
    case K::cancelling: {
      if (staged == SK::none) {
        Effects out{simple(E::Kind::unwatch)};
        Effects s = settle(r.switched);
        out.insert(out.end(), s.begin(), s.end());
        return out;
      }
      // Stays put while the folder is unreadable, all copies are cancelled, or the framework is
      // busy. A new uncancelled copy sends the round back to resuming.
      if (staged == SK::unreadable || allCancelled() || facts.busy) return {};
      phase = Phase{K::resuming, r};
      return {simple(E::Kind::unwatch), simple(E::Kind::resume)};
    }
    case K::idle:
      return {};
    case K::unconfirmed: {
      // An unconfirmed phase waits for nothing to be staged, then returns to idle and releases the
      // waits without a check.
      if (staged != SK::none) return {};
      phase = Phase{K::idle, {}};
      Effects out{simple(E::Kind::unwatch)};
      if (!waiting.empty()) out.push_back(release(waiting));
      waiting.clear();
      return out;
    }
  }
  return {};
}

// Marks the round as switched so its settle runs a check; from idle or unconfirmed, a fresh
// switched round begins.
ChannelSwitch::Effects ChannelSwitch::switched() {
  switch (phase.kind) {
    case K::waitingForIdle:
    case K::resuming:
      phase.round.switched = true;
      return {};
    case K::cancelling:
      phase = Phase{K::waitingForIdle, phase.round};
      phase.round.switched = true;
      return {simple(E::Kind::unwatch)};
    case K::idle:
      phase = Phase{K::waitingForIdle, Round{{}, {}, true}};
      return {};
    case K::unconfirmed:
      phase = Phase{K::waitingForIdle, Round{{}, {}, true}};
      return {simple(E::Kind::unwatch)};
  }
  return {};
}

ChannelSwitch::Effects ChannelSwitch::installerCancelled(const std::string& build) {
  // Inside a round, the build is only noted so changed can match it to a staged copy. Otherwise it
  // starts an unswitched round, whose settling runs no check.
  if (phase.hasRound()) {
    phase.round.cancelledBuilds.insert(build);
    return {};
  }
  bool wasUnconfirmed = phase.kind == K::unconfirmed;
  phase = Phase{K::waitingForIdle, Round{{}, {build}, false}};
  if (wasUnconfirmed) return {simple(E::Kind::unwatch)};
  return {};
}

ChannelSwitch::Effects ChannelSwitch::deadline(int64_t id) {
  auto at = std::find(waiting.begin(), waiting.end(), id);
  // An id no longer waiting was already released, so its deadline does nothing.
  if (at == waiting.end()) return {};
  waiting.erase(at);
  // Releases just this wait, logging textC when the last facts were unreadable and textD when a
  // copy was still present.
  if (!last || last->staged.kind == SK::none) return {release({id})};
  if (last->staged.kind == SK::unreadable) return {log(textC()), release({id})};
  return {log(textD()), release({id})};
}

}  // namespace updater
