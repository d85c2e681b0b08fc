/*
 * Accumulates page-reported media-error, video-frame and scroll counters in one process-wide,
 * mutex-guarded table tied to a generation number derived from the consent epoch. Every entry
 * point calls generationLocked first, so a change of epoch clears the counters and moves the
 * generation on before anything is read or added. Count accepts only main-frame bodies that carry
 * the current nonzero generation, and Take returns the counters and empties them.
 */
#include "host/page_view/page_metrics.h"

#include <cmath>
#include <map>
#include <mutex>

#include "host/velto_events.h"

namespace velto_page_metrics {

namespace {

using velto::Value;

// generation is 0 while the epoch is empty, which disables counting; lastGeneration survives empty
// epochs so a later epoch never reuses a number.
struct State {
  std::mutex lock;
  std::map<std::string, double> counters;
  std::string epoch;
  uint32_t generation = 0;
  uint32_t lastGeneration = 0;
};

State& state() {
  static State s;
  return s;
}

// Under the lock.
uint32_t generationLocked(State& s) {
  std::string epoch = VeltoEvents::consentEpoch();
  // Same epoch: counters and generation stay as they are.
  if (epoch == s.epoch) return s.generation;
  s.epoch = epoch;
  s.counters.clear();
  if (epoch.empty()) {
    s.generation = 0;
  } else {
    // Wraps from 2147483647 to 1, so a nonempty epoch never gets 0; e.g. last 4, then an empty
    // epoch (0), then a new one gives 5.
    s.generation = s.lastGeneration >= 2147483647u ? 1 : s.lastGeneration + 1;
    s.lastGeneration = s.generation;
  }
  return s.generation;
}

// A JSON number that isn't a boolean; NaN otherwise.
double numberOf(const Value& v) { return v.isNumber() ? v.asDouble() : std::nan(""); }

// Non-finite, zero and negative values become 0; others are capped at kValueLimit and floored,
// e.g. 3.7 gives 3.
double clean(double v) { return std::isfinite(v) && v > 0 ? std::floor(std::min(v, kValueLimit)) : 0; }

void add(State& s, const std::string& name, double value) {
  // Skips zeros, so cleaned-away values never create a counter entry.
  if (!(value > 0)) return;
  double& counter = s.counters[name];
  // Saturates at kCounterLimit instead of growing further.
  counter = std::min(counter + value, kCounterLimit);
}

}  // namespace

uint32_t CurrentGeneration() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return generationLocked(s);
}

Value GenerationJSON() { return Value::Object{{"generation", static_cast<int64_t>(CurrentGeneration())}}; }

std::string Suffix(int maximumFramesPerSecond, bool lowPower) {
  // 60 or fewer frames per second gives _60hz, anything higher _120hz; e.g. (120, true) gives
  // _120hz_low_power.
  std::string suffix = maximumFramesPerSecond <= 60 ? "_60hz" : "_120hz";
  if (lowPower) suffix += "_low_power";
  return suffix;
}

void Count(const Value& body, bool main, const std::string& suffix) {
  if (!body.isObject()) return;
  double generation = numberOf(body["generation"]);
  double errors[5];
  // Error slots the body leaves out stay NaN, which clean turns into 0 and add then skips.
  for (double& e : errors) e = std::nan("");
  if (body["errors"].isArray()) {
    const auto& list = body["errors"].asArray();
    for (size_t i = 0; i < list.size() && i < 5; ++i) errors[i] = numberOf(list[i]);
  }
  double dropped = clean(numberOf(body["dropped"]));
  double frames = clean(numberOf(body["frames"]));
  double scrolls = clean(numberOf(body["scrolls"]));
  double scrollFrames = clean(numberOf(body["scrollFrames"]));
  double scrollMs = clean(numberOf(body["scrollMs"]));
  // Dropped frames can never exceed the frames reported.
  dropped = std::min(dropped, frames);
  // Scroll figures count only when both scrollFrames and scrollMs are positive; otherwise all
  // three are zeroed.
  if (!(scrollFrames > 0 && scrollMs > 0)) scrolls = scrollFrames = scrollMs = 0;

  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  uint32_t current = generationLocked(s);
  // A sub-frame, or a page still holding an older generation, counts nothing.
  if (!main || current == 0 || !std::isfinite(generation) || generation != static_cast<double>(current)) return;
  static const char* const kErrorNames[5] = {"media_errors_other", "media_errors_aborted", "media_errors_network",
                                             "media_errors_decode", "media_errors_unsupported"};
  for (int i = 0; i < 5; ++i) add(s, kErrorNames[i], clean(errors[i]));
  add(s, "video_frames" + suffix, frames);
  add(s, "video_frames_dropped" + suffix, dropped);
  add(s, "scroll_bursts", scrolls);
  add(s, "scroll_frames" + suffix, scrollFrames);
  add(s, "scroll_ms" + suffix, scrollMs);
}

Value Take() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  // Settles the epoch first so counters from an old epoch are cleared rather than returned.
  generationLocked(s);
  Value::Object out;
  for (const auto& [name, value] : s.counters) out.set(name, value);
  s.counters.clear();
  return Value(std::move(out));
}

// Clearing the epoch too makes the next call re-read the consent epoch and start the generation
// numbering from 1.
void testing::Reset() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.counters.clear();
  s.epoch.clear();
  s.generation = 0;
  s.lastGeneration = 0;
}

}  // namespace velto_page_metrics
