/*
 * Translates one passage under a length limit through two caller-given services: plain for a
 * single text, and linked for several pieces at once. A one-piece passage is split into sentence
 * runs sent one after another; several pieces that fit the limit go to linked in one call; longer
 * ones are cut into groups of consecutive pieces sent in turn. Each chain keeps its progress in
 * shared state and answers done with nothing when cancelled or when any call fails.
 */
#include "shell/translation/passage_dispatch.h"

#include <memory>

#include "platform/translation/text_units.h"
#include "shell/translation/sentence_runs.h"

namespace translation {

namespace {

using PassageDispatch::Answer;

// Translates the runs of one text one after another, keeping each run's spacing.
void runs(const std::string& text, size_t limit, PassageDispatch::Plain plain, Cancellation cancellation,
          Answer<std::string> done) {
  // Shared by the step and each callback: which run comes next and the translation so far.
  struct State {
    std::vector<SentenceRun> runs;
    size_t next = 0;
    std::string answer;
    PassageDispatch::Plain plain;
    Cancellation cancellation;
    Answer<std::string> done;
  };
  auto state = std::make_shared<State>(State{SentenceRuns::split(text, limit), 0, {}, std::move(plain),
                                             std::move(cancellation), std::move(done)});
  auto step = std::make_shared<std::function<void()>>();
  *step = [state, weakStep = std::weak_ptr<std::function<void()>>(step)] {
    auto step = weakStep.lock();
    while (state->next < state->runs.size()) {
      // Cancellation is asked before each request, not while one is outstanding.
      if (state->cancellation.cancelled()) return state->done(std::nullopt);
      const SentenceRun& run = state->runs[state->next];
      std::string lead(translation_service::leadingSpace(run.text));
      std::string rest = run.text.substr(lead.size());
      // A run of only spacing is copied as it is, with no request.
      if (rest.empty()) {
        state->answer += run.text + run.gap;
        ++state->next;
        continue;
      }
      state->plain(rest, [state, step, lead](std::optional<std::string> translated) {
        if (!translated) return state->done(std::nullopt);
        // The run's leading spacing and the gap after it come from the source, so only the words
        // go through plain.
        state->answer += lead + *translated + state->runs[state->next].gap;
        ++state->next;
        (*step)();
      });
      return;
    }
    // Reached once every run is handled, and at once for a text that splits into no runs.
    state->done(std::move(state->answer));
  };
  // The step keeps itself alive through the callbacks that hold it until the last run answers.
  (*step)();
}

}  // namespace

// Greedy groups of consecutive pieces whose character counts sum to at most limit; a single piece
// over limit still forms its own group. With limit 10 and counts 4, 5, 3: 4+5=9 fits, 9+3=12 does
// not, giving [0,2) and [2,3).
std::vector<PackRange> PassageDispatch::groups(const Passage& pieces, size_t limit) {
  std::vector<PackRange> out;
  size_t start = 0, length = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    size_t piece = translation_service::characterCount(pieces[i]);
    if (i > start && length + piece > limit) {
      out.push_back({start, i});
      start = i;
      length = 0;
    }
    length += piece;
  }
  if (pieces.size() > start) out.push_back({start, pieces.size()});
  return out;
}

void PassageDispatch::translate(const Passage& pieces, size_t limit, Plain plain, Linked linked,
                                Cancellation cancellation, Answer<Passage> done) {
  if (pieces.empty()) return done(Passage{});
  // A single piece never needs linked.
  if (pieces.size() == 1) {
    return runs(pieces[0], limit, std::move(plain), std::move(cancellation),
                [done = std::move(done)](std::optional<std::string> one) {
                  if (!one) return done(std::nullopt);
                  done(Passage{std::move(*one)});
                });
  }
  // Several pieces can't be translated without a linked service.
  if (!linked) return done(std::nullopt);
  // Measured without gaps, since the pieces travel as one marked text.
  if (PackedPassages::size(pieces) <= limit) return linked(pieces, std::move(done));

  struct State {
    Passage pieces;
    std::vector<PackRange> groups;
    size_t next = 0;
    Passage answer;
    size_t limit;
    Plain plain;
    Linked linked;
    Cancellation cancellation;
    Answer<Passage> done;
  };
  auto state = std::make_shared<State>(State{pieces, groups(pieces, limit), 0, {}, limit, std::move(plain),
                                             std::move(linked), std::move(cancellation), std::move(done)});
  auto step = std::make_shared<std::function<void()>>();
  *step = [state, weakStep = std::weak_ptr<std::function<void()>>(step)] {
    auto step = weakStep.lock();
    // All groups answered: their pieces, concatenated in order, are the passage.
    if (state->next == state->groups.size()) return state->done(std::move(state->answer));
    if (state->cancellation.cancelled()) return state->done(std::nullopt);
    // next moves on before the request, so the step run from the callback takes the following
    // group.
    PackRange group = state->groups[state->next++];
    Passage part(state->pieces.begin() + static_cast<std::ptrdiff_t>(group.begin),
                 state->pieces.begin() + static_cast<std::ptrdiff_t>(group.end));
    auto take = [state, step, wanted = part.size()](std::optional<Passage> translated) {
      // A group answered with a different number of pieces fails the whole passage.
      if (!translated || translated->size() != wanted) return state->done(std::nullopt);
      for (std::string& piece : *translated) state->answer.push_back(std::move(piece));
      (*step)();
    };
    // A one-piece group goes through runs, so linked only receives groups of two or more pieces.
    if (part.size() == 1) {
      runs(part[0], state->limit, state->plain, state->cancellation, [take](std::optional<std::string> one) {
        if (!one) return take(std::nullopt);
        take(Passage{std::move(*one)});
      });
    } else {
      state->linked(part, take);
    }
  };
  (*step)();
}

}  // namespace translation
