/*
 * Runs on-device translation on the main thread: a pool of sessions per language pair, and block
 * translation with a memo and shared work per owner. `translateBlocks` removes duplicate blocks,
 * answers remembered ones, and packs the rest into groups. Each group waits in `whenFree` for a
 * free slot, then `translateGroup` sends a lone passage through `passage` and several passages as
 * one packed text; `settle` then redoes the entries that came back absent or unchanged. Every
 * request goes through `run`, which takes or makes the session for its pair, drops it on failure,
 * and restarts the idle timer that forgets all sessions. `open` and `cancel` gate all three
 * shared-work tables for an owner.
 */
#include "shell/translation/translation_sessions.h"

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "platform/foundation/dispatch.h"
#include "platform/translation/language_pairs.h"
#include "platform/translation/text_units.h"
#include "shell/translation/linked_pieces.h"
#include "shell/translation/markers.h"
#include "shell/translation/passage_dispatch.h"
#include "shell/translation/shared_work.h"
#include "shell/translation/translate_module.h"

namespace translation {

namespace {

using translation_service::AttributedText;
using translation_service::Result;
using TranslationSessions::Session;

// The pack limit and count bound how many missing passages share one packed request. The dispatch
// limit bounds the characters of a single request within one passage. The memo is cleared whole
// when it reaches its size, and sessions are forgotten after the idle time with no request
// finishing.
constexpr size_t kPackLimit = 600;
constexpr size_t kPackCount = 24;
constexpr size_t kDispatchLimit = 800;
constexpr size_t kMemoSize = 5000;
constexpr auto kIdle = std::chrono::seconds(60);

struct PassageKey {
  std::string source, target;
  Passage pieces;
  bool operator==(const PassageKey&) const = default;
};

struct PassageKeyHash {
  // Combines the pair and every piece, with the piece count mixed in as well, so the same text
  // split differently gives a different key.
  size_t operator()(const PassageKey& key) const {
    std::hash<std::string> h;
    size_t seed = h(key.source);
    auto mix = [&](size_t v) { seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(h(key.target));
    mix(key.pieces.size());
    for (const std::string& piece : key.pieces) mix(h(piece));
    return seed;
  }
};

struct PackKeyHash {
  // Seeded with the number of keys, then each passage key's hash is combined in order, so the same
  // keys in another order hash differently.
  size_t operator()(const std::vector<PassageKey>& keys) const {
    size_t seed = keys.size();
    for (const PassageKey& key : keys) seed ^= PassageKeyHash()(key) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};

using Translation = std::optional<Passage>;
template <typename T>
using Answer = std::function<void(std::optional<T>)>;

// The pool.
std::map<std::string, Session> gSessions;
// `askAgain` sends again only for pairs in this set.
std::set<std::string> gLowLatencyPairs;  // Apertium has one strategy: no pair ever prefers low latency
// Caches each pair's installed status for `askAgain`; it is cleared along with the sessions when
// idle.
std::map<std::string, bool> gStandardInstalledPairs;
// Counts finished requests; the idle timer compares against it to know whether a later request
// came.
int64_t gUses = 0;

// The block translation.
std::unordered_map<PassageKey, Passage, PassageKeyHash> gMemo;
SharedWork<PassageKey, Passage, PassageKeyHash> gWork;
// Packs are shared by their exact list of passage keys, so only the same group in the same order
// joins running pack work.
SharedWork<std::vector<PassageKey>, std::vector<Translation>, PackKeyHash> gPackWork;
// Kept apart from `gWork`, so asking again for a key and translating it fresh never join each
// other's work.
SharedWork<PassageKey, Passage, PassageKeyHash> gRetryWork;
// The count of groups holding a slot, and its peak, which tests read.
size_t gInFlight = 0, gMostInFlight = 0;
// Groups waiting for a slot, started in arrival order.
std::deque<std::function<void()>> gWaiting;

std::string pairKey(const std::string& source, const std::string& target) { return source + ">" + target; }

// The key carries ">standard" for standard sessions, so both kinds for one pair live side by side.
// A stored session is returned as it is.
Session session(const std::string& key, const std::string& source, const std::string& target) {
  if (auto found = gSessions.find(key); found != gSessions.end()) return found->second;
  // Making a session starts nothing (its pipeline starts with its first request), so nobody has
  // to wait for one being made.
  gLowLatencyPairs.erase(pairKey(source, target));
  Session made = translation_service::TranslationSession::make(source, target);
  gSessions[key] = made;
  return made;
}

// Every finish bumps the counter, and each timer acts only if no later finish came. For example,
// finishes at 0 s and 30 s set timers for 60 s and 90 s; the first sees the counter at 2, not 1,
// and does nothing, and the second clears. The memo is kept.
void forgetWhenIdle() {
  int64_t mine = ++gUses;
  dispatch::Queue::main().after(kIdle, [mine] {
    if (gUses != mine) return;
    gSessions.clear();
    gStandardInstalledPairs.clear();
  });
}

// Asks the service once per pair until the idle timer clears the cache.
bool standardInstalled(const std::string& source, const std::string& target) {
  std::string key = pairKey(source, target);
  if (auto found = gStandardInstalledPairs.find(key); found != gStandardInstalledPairs.end()) return found->second;
  bool installed = translation_service::status(source, target) == translation_service::Availability::installed;
  gStandardInstalledPairs[key] = installed;
  return installed;
}

// At 5000 entries the whole memo is cleared and then the new entry is added, leaving one.
void remember(const PassageKey& key, const Passage& translation) {
  if (gMemo.size() >= kMemoSize) gMemo.clear();
  gMemo[key] = translation;
}

bool worthAskingAgain(const Passage& pieces) {
  std::string joined;
  for (const std::string& piece : pieces) joined += piece;
  return translation_service::wordCount(joined, 2) == 2;
}

// An absent translation never counts as unchanged.
bool unchanged(const Translation& translation, const Passage& source) {
  return translation && TranslateModule::isUnchanged(*translation, source);
}

// `finished` is called before `done`, so a failed session is already dropped when the answer moves
// on. It is passed `true` when the request failed.
void plainRequest(const PassageKey& key, bool standard, const std::string& text, Answer<std::string> done) {
  TranslationSessions::run(key.source, key.target, standard, [text, done](Session s, std::function<void(bool)> finished) {
    s->translate(text, [done, finished](Result<std::string> answer) {
      finished(!answer.value);
      done(answer.value);
    });
  });
}

// Even a successful request can answer absent, when the markers in the reply do not give back
// every piece.
void linkedRequest(const PassageKey& key, bool standard, const Passage& pieces, Answer<Passage> done) {
  TranslationSessions::run(key.source, key.target, standard, [pieces, done](Session s, std::function<void(bool)> finished) {
    s->translate(LinkedPieces::text(pieces), [pieces, done, finished](Result<AttributedText> answer) {
      finished(!answer.value);
      if (!answer.value) return done(std::nullopt);
      done(LinkedPieces::parts(*answer.value, pieces));
    });
  });
}

// `standard` picks the standard session for the pair; the passage is cut and sent by the dispatch
// with its own limit.
void translateOnce(const PassageKey& key, bool standard, Cancellation cancellation, Answer<Passage> done) {
  PassageDispatch::translate(
      key.pieces, kDispatchLimit,
      [key, standard](const std::string& text, Answer<std::string> answer) { plainRequest(key, standard, text, answer); },
      [key, standard](const Passage& pieces, Answer<Passage> answer) { linkedRequest(key, standard, pieces, answer); },
      std::move(cancellation), std::move(done));
}

// Keeps the first answer when cancelled, when the pair is not in the low-latency set, when the
// passage is not worth asking again, or when no standard model is installed. A failed retry also
// keeps it, and so does a retry that is still unchanged when there was an earlier answer. With no
// earlier answer, an unchanged retry is returned.
void askAgain(const PassageKey& key, Translation previous, Cancellation cancellation, Answer<Passage> done) {
  if (cancellation.cancelled()) return done(previous);
  if (!gLowLatencyPairs.count(pairKey(key.source, key.target)) || !worthAskingAgain(key.pieces) ||
      !standardInstalled(key.source, key.target))
    return done(previous);
  translateOnce(key, true, cancellation, [key, previous, done](Translation again) {
    if (!again) return done(previous);
    if (previous && unchanged(again, key.pieces)) return done(previous);
    done(again);
  });
}

// A changed translation answers at once; an absent or unchanged one goes on to `askAgain`.
void translateFresh(const PassageKey& key, Cancellation cancellation, Answer<Passage> done) {
  translateOnce(key, false, cancellation, [key, cancellation, done](Translation translation) {
    if (translation && !unchanged(translation, key.pieces)) return done(translation);
    askAgain(key, translation, cancellation, done);
  });
}

// All keys of a pack come from one `translateBlocks` call, so the first key's pair stands for all
// of them. An empty pack answers absent without sending anything.
void translatePack(const std::vector<PassageKey>& keys, Answer<std::vector<Translation>> done) {
  if (keys.empty()) return done(std::nullopt);
  std::vector<Passage> passages;
  for (const PassageKey& key : keys) passages.push_back(key.pieces);
  TranslationSessions::run(keys[0].source, keys[0].target, false,
                           [passages, done](Session s, std::function<void(bool)> finished) {
                             s->translate(PackedPassages::text(passages),
                                          [passages, done, finished](Result<AttributedText> answer) {
                                            finished(!answer.value);
                                            if (!answer.value) return done(std::nullopt);
                                            done(PackedPassages::parts(*answer.value, passages));
                                          });
                           });
}

// Remembered passages answer at once. Fresh work is shared by key among owners, and only a result
// that changed its source is remembered; an unchanged result is still handed back.
void passage(const PassageKey& key, const std::string& owner, Answer<Passage> done) {
  if (auto found = gMemo.find(key); found != gMemo.end()) return done(found->second);
  gWork.value(
      key, owner, [key](Cancellation c, Answer<Passage> d) { translateFresh(key, c, d); },
      [key, done](Translation translation) {
        if (translation && !unchanged(translation, key.pieces)) remember(key, *translation);
        done(translation);
      });
}

// Settles a pack's answers one key after another: unchanged ones asked again, absent ones
// translated alone.
void settle(std::shared_ptr<std::vector<PassageKey>> keys, std::shared_ptr<std::vector<Translation>> answers,
            size_t at, std::string owner, std::function<void()> done) {
  // Only the first key that needs work is handled here. Its answer calls `settle` again from the
  // next index, so the keys are redone one after another and never together.
  for (; at < keys->size(); ++at) {
    const PassageKey& key = (*keys)[at];
    Translation& answer = (*answers)[at];
    if (answer && !unchanged(answer, key.pieces)) continue;
    auto next = [keys, answers, at, owner, done](Translation settled, bool keepOld) {
      // A retry that answers absent keeps the pack's earlier answer; this covers an owner that is
      // not open, for which the shared work answers absent at once. A translation done alone
      // always replaces the answer, even when it is absent.
      if (!keepOld || settled) (*answers)[at] = settled;
      settle(keys, answers, at + 1, owner, done);
    };
    if (answer) {
      Translation previous = answer;
      gRetryWork.value(
          key, owner, [key, previous](Cancellation c, Answer<Passage> d) { askAgain(key, previous, c, d); },
          [next](Translation again) { next(again, true); });
    } else {
      gWork.value(
          key, owner, [key](Cancellation c, Answer<Passage> d) { translateFresh(key, c, d); },
          [next](Translation alone) { next(alone, false); });
    }
    return;
  }
  // Reached once every key from `at` onward is settled.
  done();
}

using GroupAnswer = std::vector<std::pair<PassageKey, Translation>>;

void translateGroup(std::vector<PassageKey> group, const std::string& owner, std::function<void(GroupAnswer)> done) {
  // A single passage skips packing and goes through the memo and the shared fresh work.
  if (group.size() == 1) {
    PassageKey key = group[0];
    return passage(key, owner, [key, done](Translation t) { done({{key, t}}); });
  }
  auto keys = std::make_shared<std::vector<PassageKey>>(std::move(group));
  gPackWork.value(
      *keys, owner, [keys](Cancellation, Answer<std::vector<Translation>> d) { translatePack(*keys, d); },
      [keys, owner, done](std::optional<std::vector<Translation>> packed) {
        auto answers = std::make_shared<std::vector<Translation>>(keys->size());
        // Copies only as many answers as both lists hold; keys beyond the reply stay absent and
        // are translated alone by `settle`.
        if (packed)
          for (size_t i = 0; i < keys->size() && i < packed->size(); ++i) (*answers)[i] = (*packed)[i];
        settle(keys, answers, 0, owner, [keys, answers, done] {
          GroupAnswer out;
          for (size_t i = 0; i < keys->size(); ++i) {
            // Stores in the memo each settled answer that changed its source.
            if ((*answers)[i] && !unchanged((*answers)[i], (*keys)[i].pieces)) remember((*keys)[i], *(*answers)[i]);
            out.emplace_back((*keys)[i], (*answers)[i]);
          }
          done(std::move(out));
        });
      });
}

// A group goes to the service when fewer than kInFlight are with it, else waits its turn.
void whenFree(std::function<void(std::function<void()> release)> work) {
  // The release is guarded to run once, so a double call cannot free two slots. A waiting group is
  // started through the main queue rather than directly, so it begins after the current answer has
  // unwound.
  auto begin = [work] {
    ++gInFlight;
    gMostInFlight = std::max(gMostInFlight, gInFlight);
    auto released = std::make_shared<bool>(false);
    work([released] {
      if (*released) return;
      *released = true;
      --gInFlight;
      if (gWaiting.empty()) return;
      auto next = std::move(gWaiting.front());
      gWaiting.pop_front();
      dispatch::Queue::main().async(std::move(next));
    });
  };
  // `kInFlight` is the number of groups allowed with the service at once; any group past it waits
  // in `gWaiting`.
  if (gInFlight < TranslationSessions::kInFlight) return begin();
  gWaiting.push_back(begin);
}

}  // namespace

void TranslationSessions::run(const std::string& source, const std::string& target, bool standard,
                              std::function<void(Session, std::function<void(bool failed)>)> body) {
  // Standard requests use their own session key, so a failure drops only that kind of session.
  std::string key = pairKey(source, target) + (standard ? ">standard" : "");
  Session used = session(key, source, target);
  body(used, [key, used](bool failed) {
    if (failed) {
      // Drops the session only if it is still the stored one, so a session made after this request
      // started is kept.
      if (auto found = gSessions.find(key); found != gSessions.end() && found->second == used) gSessions.erase(found);
    }
    // Every finished request, failed or not, restarts the idle countdown.
    forgetWhenIdle();
  });
}

void TranslationSessions::translate(const std::string& source, const std::string& target, std::vector<std::string> texts,
                                    std::function<void(Result<std::vector<std::optional<std::string>>>)> done) {
  std::vector<translation_service::Request> requests;
  // Each text is tagged with its index as the client identifier, so answers are placed by index
  // rather than by reply order.
  for (size_t i = 0; i < texts.size(); ++i) requests.push_back({texts[i], std::to_string(i)});
  size_t count = texts.size();
  run(source, target, false, [requests, count, done](Session s, std::function<void(bool)> finished) {
    s->translations(requests, [count, done, finished](Result<std::vector<translation_service::Response>> answer) {
      finished(!answer.value);
      if (!answer.value) return done({std::nullopt, answer.error});
      std::vector<std::optional<std::string>> out(count);
      for (const auto& response : *answer.value) {
        auto at = markers::decimal(response.clientIdentifier);
        // Identifiers that are not decimal or are out of range are skipped, and texts without a
        // response stay absent.
        if (!at || *at < 0 || static_cast<size_t>(*at) >= count) continue;
        out[static_cast<size_t>(*at)] = response.targetText;
      }
      done({std::move(out), {}});
    });
  });
}

// An owner must be open in every table, because a block can go through all three.
void TranslationSessions::open(const std::string& owner) {
  gWork.open(owner);
  gPackWork.open(owner);
  gRetryWork.open(owner);
}

void TranslationSessions::cancel(const std::string& owner) {
  gWork.cancel(owner);
  gPackWork.cancel(owner);
  gRetryWork.cancel(owner);
}

// Answers one entry per block in input order, absent where no translation was found. Remembered
// passages are copied in at the start.
void TranslationSessions::translateBlocks(const std::string& source, const std::string& target,
                                          const std::string& owner, std::vector<Passage> blocks,
                                          std::function<void(std::vector<std::optional<Passage>>)> done) {
  auto keys = std::make_shared<std::vector<PassageKey>>();
  for (Passage& block : blocks) keys->push_back({source, target, std::move(block)});
  auto results = std::make_shared<std::unordered_map<PassageKey, Passage, PassageKeyHash>>();
  std::vector<PassageKey> missing;
  std::unordered_map<PassageKey, bool, PassageKeyHash> seen;
  for (const PassageKey& key : *keys) {
    // Duplicate blocks are translated once; `answer` looks each position up in `results`, so every
    // copy receives the same translation.
    if (!seen.emplace(key, true).second) continue;
    if (auto found = gMemo.find(key); found != gMemo.end()) {
      (*results)[key] = found->second;
    } else {
      missing.push_back(key);
    }
  }
  auto answer = [keys, results, done] {
    std::vector<std::optional<Passage>> out;
    for (const PassageKey& key : *keys) {
      auto found = results->find(key);
      out.push_back(found == results->end() ? std::nullopt : std::optional<Passage>(found->second));
    }
    done(std::move(out));
  };
  std::vector<Passage> pieces;
  for (const PassageKey& key : missing) pieces.push_back(key.pieces);
  std::vector<PackRange> groups = PackedPassages::packs(pieces, kPackLimit, kPackCount);
  // With nothing missing, the answer comes at once, before this function returns.
  if (groups.empty()) return answer();
  // Counts the groups still out; the last group to finish sends the answer.
  auto left = std::make_shared<size_t>(groups.size());
  for (const PackRange& range : groups) {
    // Pack ranges index into `missing`, the list of passages that were packed.
    std::vector<PassageKey> group(missing.begin() + static_cast<std::ptrdiff_t>(range.begin),
                                  missing.begin() + static_cast<std::ptrdiff_t>(range.end));
    whenFree([group = std::move(group), owner, results, left, answer](std::function<void()> release) {
      translateGroup(group, owner, [results, left, answer, release](GroupAnswer settled) {
        // The slot is released before the results are stored, so a waiting group can be started as
        // soon as this one is done.
        release();
        for (auto& [key, translation] : settled)
          if (translation) (*results)[key] = *translation;
        if (--*left == 0) answer();
      });
    });
  }
}

void TranslationSessions::testing::reset() {
  gSessions.clear();
  gLowLatencyPairs.clear();
  gStandardInstalledPairs.clear();
  gMemo.clear();
  // Assigning empty tables drops every owner and running entry without cancelling the work they
  // tracked.
  gWork = {};
  gPackWork = {};
  gRetryWork = {};
  // The peak restarts from the groups in flight now; the in-flight count and the waiting queue are
  // left as they are.
  gMostInFlight = gInFlight;
}

void TranslationSessions::testing::forgetPassages() { gMemo.clear(); }

size_t TranslationSessions::testing::sessionCount() { return gSessions.size(); }
size_t TranslationSessions::testing::memoCount() { return gMemo.size(); }
size_t TranslationSessions::testing::inFlight() { return gInFlight; }
size_t TranslationSessions::testing::mostInFlight() { return gMostInFlight; }
void TranslationSessions::testing::fillMemo(size_t count) {
  // Fills the memo with entries for a made-up pair, so a test can reach its size limit without
  // translating.
  for (size_t i = 0; i < count; ++i) gMemo[PassageKey{"xx", "yy", {std::to_string(i)}}] = {std::to_string(i)};
}

}  // namespace translation
