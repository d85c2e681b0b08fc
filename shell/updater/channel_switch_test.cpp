/*
 * Table tests drive the channel switch state machine from chosen starting states. Each case builds
 * a ChannelSwitch with a set phase and round, makes one call (a fact change, a switch or an
 * installer cancel), then compares the effects returned, in order, and the phase that results.
 * Small helpers build effects and facts so each case fits on one row. The later tests chain calls,
 * feeding observe's facts into changed, to follow a round from a cancel to its settle, and a held
 * quit from its request to its release.
 */
#include "shell/updater/channel_switch.h"

#include <gtest/gtest.h>

namespace {

using updater::ChannelSwitch;
using E = ChannelSwitch::Effect;
using K = ChannelSwitch::PhaseKind;
using SK = ChannelSwitch::Staged::Kind;
using Effects = ChannelSwitch::Effects;

// Two staged copies on the same device with different inodes and builds; kNightly's build "200" is
// the one installerCancelled is given below, so it is the copy a cancelled build gets matched to.
const ChannelSwitch::Copy kNightly{"/caches/Installation/a", 1, 10, "200"};
const ChannelSwitch::Copy kOther{"/caches/Installation/b", 1, 11, "201"};

// Effects compare by kind, ids and text, so each helper fills only the field its kind uses and
// leaves the rest empty, as the state machine emits them.
E release(std::vector<int64_t> ids) { return E{E::Kind::release, std::move(ids), {}}; }
E log(const std::string& text) { return E{E::Kind::log, {}, text}; }
E simple(E::Kind kind) { return E{kind, {}, {}}; }

// Builds facts as {busy, staged}; copies default to empty, which is right for none and unreadable,
// whose copy set stays empty.
ChannelSwitch::Facts facts(bool busy, SK kind, std::set<ChannelSwitch::Copy> copies = {}) {
  return {busy, {kind, std::move(copies)}};
}

// Starts a switch at the given phase and round with every other member at its default: no held
// quits, no known copies, no last facts and no round wanted.
ChannelSwitch at(K kind, ChannelSwitch::Round round = {}) {
  ChannelSwitch s;
  s.phase = {kind, round};
  return s;
}

// One fact change from a given state: the phase after it and the effects, in their order.
TEST(ChannelSwitchTest, AdvancesEachPhaseOnTheFactsSeen) {
  struct Case {
    const char* name;
    ChannelSwitch before;
    ChannelSwitch::Facts seen;
    ChannelSwitch::Phase after;
    Effects effects;
  };
  // switched is a round begun by a channel switch with nothing cancelled yet; cancelled already
  // holds kNightly, so a staged set of just kNightly counts as only cancelled copies.
  ChannelSwitch::Round switched{{}, {}, true};
  ChannelSwitch::Round cancelled{{kNightly}, {}, false};
  // Holds quits 1 and 2, which the "nothing staged" case expects released together, after the
  // check.
  ChannelSwitch waitingTwo = at(K::waitingForIdle, switched);
  waitingTwo.waiting = {1, 2};
  const Case cases[] = {
      {"waiting and busy", at(K::waitingForIdle, switched), facts(true, SK::present, {kNightly}),
       {K::waitingForIdle, switched}, {}},
      {"waiting, nothing staged, two quits held", waitingTwo, facts(false, SK::none), {K::idle, {}},
       {simple(E::Kind::check), release({1, 2})}},
      {"waiting, unreadable", at(K::waitingForIdle), facts(false, SK::unreadable), {K::resuming, {}},
       {simple(E::Kind::resume)}},
      {"waiting, only cancelled copies", at(K::waitingForIdle, cancelled), facts(false, SK::present, {kNightly}),
       {K::cancelling, cancelled}, {simple(E::Kind::watch)}},
      {"waiting, an unknown copy", at(K::waitingForIdle), facts(false, SK::present, {kNightly}), {K::resuming, {}},
       {simple(E::Kind::resume)}},
      {"resuming, a copy never cancelled", at(K::resuming), facts(false, SK::present, {kNightly}), {K::unconfirmed, {}},
       {simple(E::Kind::watch), log(ChannelSwitch::textB())}},
      {"resuming, unreadable and nothing cancelled", at(K::resuming), facts(false, SK::unreadable), {K::unconfirmed, {}},
       {simple(E::Kind::watch), log(ChannelSwitch::textA())}},
      {"resuming, unreadable after a cancel", at(K::resuming, cancelled), facts(false, SK::unreadable),
       {K::cancelling, cancelled}, {simple(E::Kind::watch)}},
      {"cancelling, gone while busy", at(K::cancelling, switched), facts(true, SK::none), {K::idle, {}},
       {simple(E::Kind::unwatch), simple(E::Kind::check)}},
      {"cancelling, a new copy", at(K::cancelling, cancelled), facts(false, SK::present, {kNightly, kOther}),
       {K::resuming, cancelled}, {simple(E::Kind::unwatch), simple(E::Kind::resume)}},
      {"cancelling, unreadable", at(K::cancelling, cancelled), facts(false, SK::unreadable), {K::cancelling, cancelled}, {}},
      {"idle stays idle", at(K::idle), facts(false, SK::present, {kNightly}), {K::idle, {}}, {}},
      {"unconfirmed, gone", at(K::unconfirmed), facts(true, SK::none), {K::idle, {}}, {simple(E::Kind::unwatch)}},
  };
  // Each case runs on a copy of its starting state; besides effects and phase, last must equal the
  // facts just fed, so changed records every fact change even when the phase doesn't move.
  for (const auto& c : cases) {
    ChannelSwitch s = c.before;
    EXPECT_EQ(s.changed(c.seen), c.effects) << c.name;
    EXPECT_EQ(s.phase, c.after) << c.name;
    EXPECT_EQ(s.last, c.seen) << c.name;
  }
}

TEST(ChannelSwitchTest, SwitchesAndInstallerCancelsStartOrMarkRounds) {
  struct Case {
    const char* name;
    ChannelSwitch before;
    bool cancel;
    ChannelSwitch::Phase after;
    Effects effects;
  };
  // The cancelling case starts with build "200" already listed; a switch keeps that round and only
  // sets switched, while from idle or unconfirmed a fresh round begins in waitingForIdle.
  ChannelSwitch::Round cancelled{{kNightly}, {"200"}, false};
  ChannelSwitch::Round cancelledSwitched{{kNightly}, {"200"}, true};
  const Case cases[] = {
      {"switch when idle", at(K::idle), false, {K::waitingForIdle, {{}, {}, true}}, {}},
      {"switch when unconfirmed", at(K::unconfirmed), false, {K::waitingForIdle, {{}, {}, true}},
       {simple(E::Kind::unwatch)}},
      {"switch while cancelling keeps the round", at(K::cancelling, cancelled), false,
       {K::waitingForIdle, cancelledSwitched}, {simple(E::Kind::unwatch)}},
      {"switch while resuming", at(K::resuming), false, {K::resuming, {{}, {}, true}}, {}},
      {"cancel when idle", at(K::idle), true, {K::waitingForIdle, {{}, {"200"}, false}}, {}},
      {"cancel when unconfirmed", at(K::unconfirmed), true, {K::waitingForIdle, {{}, {"200"}, false}},
       {simple(E::Kind::unwatch)}},
      {"cancel while resuming", at(K::resuming), true, {K::resuming, {{}, {"200"}, false}}, {}},
  };
  // Each case makes exactly one call; leaving unconfirmed or cancelling also emits unwatch, while
  // resuming keeps its phase and only marks its round.
  for (const auto& c : cases) {
    ChannelSwitch s = c.before;
    EXPECT_EQ(c.cancel ? s.installerCancelled("200") : s.switched(), c.effects) << c.name;
    EXPECT_EQ(s.phase, c.after) << c.name;
  }
}

// Follows one round: a build reported while resuming becomes a cancelled copy once a sighting
// shows a staged copy with that build, and an empty sighting later ends the round.
TEST(ChannelSwitchTest, ACancelledBuildIsMatchedToItsCopyAndTheRoundSettlesWhenItIsGone) {
  ChannelSwitch s = at(K::resuming, {{}, {}, true});
  s.installerCancelled("200");
  // observe turns the sighting into facts with busy false; changed matches build "200" to
  // kNightly, moves it from cancelledBuilds to cancelled and, with only cancelled copies staged,
  // waits in cancelling behind a watch.
  Effects watching = s.changed(s.observe({{kNightly}, {}, false}, false));
  EXPECT_EQ(watching, Effects{simple(E::Kind::watch)});
  ASSERT_EQ(s.phase.kind, K::cancelling);
  EXPECT_EQ(s.phase.round.cancelled, std::set<ChannelSwitch::Copy>{kNightly});
  EXPECT_TRUE(s.phase.round.cancelledBuilds.empty());
  // The installer's files go: the round ends with the check on the new channel.
  EXPECT_EQ(s.changed(s.observe({{}, {}, false}, false)), (Effects{simple(E::Kind::unwatch), simple(E::Kind::check)}));
  // The round had switched set, so its settle emitted the check; with no quits held and no round
  // wanted the switch now rests.
  EXPECT_TRUE(s.rests());

  // A build matching no staged copy is forgotten.
  ChannelSwitch t = at(K::resuming);
  // No staged copy has build "999", so after the next change the build is dropped rather than kept
  // for later sightings, and nothing is cancelled.
  t.installerCancelled("999");
  t.changed(t.observe({{kNightly}, {}, false}, true));
  EXPECT_TRUE(t.phase.round.cancelled.empty());
  EXPECT_TRUE(t.phase.round.cancelledBuilds.empty());
}

// observe keeps what it learns in known: a copy stays known while a sighting is blind, or while
// its folder shows up as residue with the same device and inode.
TEST(ChannelSwitchTest, ObservationsKeepKnownCopiesOnlyWhileTheirFolderIsStillThere) {
  ChannelSwitch s;
  // This first sighting makes kNightly known.
  s.observe({{kNightly}, {}, false}, false);
  // Blind: every known copy is kept.
  EXPECT_EQ(s.observe({{}, {}, true}, false).staged, (ChannelSwitch::Staged{SK::present, {kNightly}}));
  // Its folder can't be read but is the same folder: kept.
  EXPECT_EQ(s.observe({{}, {{kNightly.folder, kNightly.device, kNightly.inode}}, false}, false).staged.kind, SK::present);
  // Its folder was replaced (another inode) and can't be read: forgotten, and unreadable.
  EXPECT_EQ(s.observe({{}, {{kNightly.folder, kNightly.device, 99}}, false}, false).staged,
            (ChannelSwitch::Staged{SK::unreadable, {}}));
  // kNightly was forgotten by the step before, so an empty sighting now gives nothing staged, with
  // busy passed through.
  EXPECT_EQ(s.observe({{}, {}, false}, true), (ChannelSwitch::Facts{true, {SK::none, {}}}));
}

TEST(ChannelSwitchTest, QuitHoldsAreReleasedWhenNothingIsStagedOrAtTheirDeadline) {
  // Idle and nothing staged: released at once, no round.
  ChannelSwitch idle;
  idle.waiting = {1};
  idle.roundWanted = true;
  // A default sighting means nothing staged; the phase is idle, so the wanted round is dropped and
  // quit 1 is released at once, with no check since no switch happened.
  EXPECT_EQ(idle.changed(idle.observe({}, false)), Effects{release({1})});
  EXPECT_TRUE(idle.rests());

  // Idle with a staged nightly: a round without a switch resumes the framework; its settle runs no check.
  ChannelSwitch held;
  held.waiting = {1, 2};
  held.roundWanted = true;
  // A staged copy with a round wanted starts one: roundWanted clears, the phase goes to resuming
  // with an empty round, and resume asks the framework to present the copy again.
  EXPECT_EQ(held.changed(held.observe({{kNightly}, {}, false}, false)), Effects{simple(E::Kind::resume)});
  EXPECT_EQ(held.phase, (ChannelSwitch::Phase{K::resuming, {}}));
  EXPECT_FALSE(held.roundWanted);

  // The deadline of one hold: text D while a copy is staged; the phase is left as it was.
  EXPECT_EQ(held.deadline(1), (Effects{log(ChannelSwitch::textD()), release({1})}));
  EXPECT_EQ(held.waiting, std::vector<int64_t>{2});
  EXPECT_EQ(held.phase.kind, K::resuming);
  // A second deadline for an id no longer waiting does nothing.
  EXPECT_EQ(held.deadline(1), Effects{});
  // Editing last directly changes the facts deadline reads; unreadable picks text C instead.
  held.last->staged = {SK::unreadable, {}};
  EXPECT_EQ(held.deadline(2), (Effects{log(ChannelSwitch::textC()), release({2})}));
}

}  // namespace
