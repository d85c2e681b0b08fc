/*
 * Tracks busy stretches of the main and JavaScript threads. A stretch opens when a watch sees
 * afterWaiting and closes at beforeWaiting, where its duration and input wait are measured and
 * handed to StretchEnded. Stretches of at least kStallMs are also counted into one of two
 * StallTally records, main at index 0 and JavaScript at 1. They are counted only while the consent
 * epoch from SetConsentEpoch is nonzero and unchanged since the stretch opened. Take returns and
 * clears both tallies when given the matching epoch, and VeltoFreezeNoteInput feeds input times
 * into atomics shared with the watches.
 */
#include "host/diagnostics/freeze_watch.h"

#include <pthread.h>

#include <cmath>
#include <mutex>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/jshost/js_host.h"
#include "platform/modules/app_context.h"

namespace velto_freeze {
namespace {

// Stretches shorter than kStallMs end before StretchEnded and the tally; an input that waited at
// least kLongInputWaitMs adds to inputWaits.
constexpr double kStallMs = 250;
constexpr double kLongInputWaitMs = 50;

struct StallTally {
  uint32_t buckets[6] = {};
  double longestMs = 0;
  uint32_t inputWaits = 0;
  double inputWaitMaxMs = 0;
  uint32_t gcMeasured = 0;
  double gcMs = 0;
  double gcLongestMs = 0;
  uint32_t gcBound = 0;
};

std::mutex gTallyLock;
StallTally gTallies[2];
std::atomic<uint64_t> gEpoch{0};
std::atomic<double> gInputs[8];
std::atomic<uint64_t> gInputNext{0};
std::atomic<double> gJsBusySinceMs{0};
std::atomic<double> gJsFirstInputMs{-1};

double NowMs() { return TicksToMs(NowTicks()); }

// Under 500 ms is bucket 0, then 1,000, 2,000, 5,000 and 10,000 ms bound buckets 1 to 4, and
// anything longer is 5; for example 250 ms lands in 0 and exactly 10,000 ms in 5.
int Bucket(double ms) {
  if (ms < 500) return 0;
  if (ms < 1000) return 1;
  if (ms < 2000) return 2;
  if (ms < 5000) return 3;
  if (ms < 10000) return 4;
  return 5;
}

int64_t Round(double v) { return static_cast<int64_t>(std::llround(v)); }

velto::Value Describe(const StallTally& t) {
  velto::Value::Array buckets;
  for (uint32_t b : t.buckets) buckets.push_back(velto::Value(static_cast<int64_t>(b)));
  return velto::Value(velto::Value::Object{{"buckets", std::move(buckets)},
                                           {"longestMs", Round(t.longestMs)},
                                           {"inputWaits", static_cast<int64_t>(t.inputWaits)},
                                           {"inputWaitMaxMs", Round(t.inputWaitMaxMs)},
                                           {"gcMeasured", static_cast<int64_t>(t.gcMeasured)},
                                           {"gcMs", Round(t.gcMs)},
                                           {"gcLongestMs", Round(t.gcLongestMs)},
                                           {"gcBound", static_cast<int64_t>(t.gcBound)}});
}

}  // namespace

// Reached through a static pointer that is never deleted here, so the watch is not torn down with
// other statics while observers may still call in.
LoopWatch& MainWatch() {
  static auto* watch = new LoopWatch();
  return *watch;
}

LoopWatch& JsWatch() {
  static auto* watch = [] {
    auto* w = new LoopWatch();
    w->position = 1;
    return w;
  }();
  return *watch;
}

void ObserveMainRunLoop() {
  dispatch::assertMainThread("ObserveMainRunLoop");
  static bool observing = false;
  if (observing) return;
  observing = true;
  Watch(0, &MainWatch().stretch);
  foundation::RunLoop::main().addActivityObserver([](foundation::RunLoopActivity activity) {
    switch (activity) {
      case foundation::RunLoopActivity::entry: LoopActivity(MainWatch(), LoopActivityKind::entry); return;
      case foundation::RunLoopActivity::afterWaiting: LoopActivity(MainWatch(), LoopActivityKind::afterWaiting); return;
      case foundation::RunLoopActivity::beforeWaiting: LoopActivity(MainWatch(), LoopActivityKind::beforeWaiting); return;
      case foundation::RunLoopActivity::exit: LoopActivity(MainWatch(), LoopActivityKind::exit); return;
    }
  });
}

void ObserveJavaScriptThread() {
  // Watched again from whichever thread runs the script now (the sampler needs its id).
  Watch(1, &JsWatch().stretch);
  jshost::JSHost::setTaskHook([](bool begins) {
    LoopActivity(JsWatch(), begins ? LoopActivityKind::afterWaiting : LoopActivityKind::beforeWaiting);
  });
}

void LoopActivity(LoopWatch& watch, LoopActivityKind activity) {
  bool js = watch.position == 1;
  switch (activity) {
    case LoopActivityKind::entry:
      watch.depth += 1;
      return;
    case LoopActivityKind::exit:
      watch.depth -= 1;
      return;
    case LoopActivityKind::afterWaiting: {
      // The epoch is read when the stretch opens and kept with it, so a SetConsentEpoch during the
      // stretch keeps it out of the tally.
      uint64_t epoch = gEpoch.load();
      if (js) {
        gJsFirstInputMs = -1;
        gJsBusySinceMs = NowMs();
      }
      watch.stretch.sequence.fetch_add(1);
      watch.stretch.start.store(NowTicks(), std::memory_order_release);
      watch.stretchEpoch = epoch;
      watch.inputWait = 0;
      // The JavaScript host's engine offers no garbage-collection figures: they stay unknown.
      watch.gcBaselineMs = watch.gcBaselineCount = -1;
      Arm();
      return;
    }
    case LoopActivityKind::beforeWaiting: {
      double firstInput = -1;
      if (js) {
        gJsBusySinceMs = 0;
        firstInput = gJsFirstInputMs.exchange(-1);
      }
      // Exchanging start to 0 closes the stretch exactly once; a beforeWaiting with no open
      // stretch, such as a repeated one, returns here.
      uint64_t start = watch.stretch.start.exchange(0);
      if (start == 0) return;
      Idle();
      double now = NowMs();
      double duration = now - TicksToMs(start);
      if (duration < kStallMs) return;
      double inputWait = 0;
      if (js) {
        // The earliest input inside the stretch wins, taken from the first-input slot and the
        // eight-entry ring; for a stretch from 1,000 to 1,300 ms with inputs at 900, 1,100 and
        // 1,220 ms, 900 falls outside, so the wait is 1,300 - 1,100 = 200 ms.
        double earliest = -1;
        auto consider = [&](double t) {
          if (t >= TicksToMs(start) && t <= now && (earliest < 0 || t < earliest)) earliest = t;
        };
        consider(firstInput);
        for (auto& input : gInputs) consider(input.load());
        inputWait = earliest < 0 ? 0 : now - earliest;
      } else {
        inputWait = watch.inputWait;
      }
      double gcMs = -1, gcCount = -1;
      {
        std::lock_guard<std::mutex> guard(gTallyLock);
        // Epoch 0 tallies nothing, and a stretch that opened under another epoch is skipped.
        if (watch.stretchEpoch != 0 && watch.stretchEpoch == gEpoch.load()) {
          StallTally& t = gTallies[js ? 1 : 0];
          t.buckets[Bucket(duration)] += 1;
          t.longestMs = std::max(t.longestMs, duration);
          if (inputWait >= kLongInputWaitMs) {
            t.inputWaits += 1;
            t.inputWaitMaxMs = std::max(t.inputWaitMaxMs, inputWait);
          }
          if (gcMs >= 0) {
            t.gcMeasured += 1;
            t.gcMs += gcMs;
            t.gcLongestMs = std::max(t.gcLongestMs, gcMs);
            if (duration <= 2 * gcMs) t.gcBound += 1;
          }
        }
      }
      StretchEnded(Ended{watch.position, &watch.stretch, watch.stretch.sequence.load(), duration, inputWait, gcMs,
                         gcCount, watch.stretchEpoch});
      return;
    }
  }
}

// Non-positive, NaN and infinite values become 0 and others are truncated, so 3.7 becomes 3; any
// call, even with the same value, clears both tallies.
void SetConsentEpoch(double epoch) {
  uint64_t whole = epoch > 0 && std::isfinite(epoch) ? static_cast<uint64_t>(epoch) : 0;
  std::lock_guard<std::mutex> guard(gTallyLock);
  gEpoch = whole;
  gTallies[0] = StallTally();
  gTallies[1] = StallTally();
}

velto::Value Take(double epoch) {
  std::lock_guard<std::mutex> guard(gTallyLock);
  // The asked epoch is truncated the same way; zero, negative, NaN or a mismatch yields a null
  // value and leaves the tallies as they are.
  if (!(epoch > 0) || static_cast<uint64_t>(epoch) != gEpoch.load()) return velto::Value();
  velto::Value result(velto::Value::Object{{"main", Describe(gTallies[0])}, {"js", Describe(gTallies[1])}});
  gTallies[0] = StallTally();
  gTallies[1] = StallTally();
  return result;
}

}  // namespace velto_freeze

extern "C" double VeltoFreezeNoteInput(double eventSeconds) {
  using namespace velto_freeze;
  double ms = eventSeconds * 1000;
  double busySince = gJsBusySinceMs.load();
  // Only the first input at or after the busy start is kept: the compare-exchange succeeds only
  // while the slot still holds -1.
  if (busySince > 0 && ms >= busySince) {
    double none = -1;
    gJsFirstInputMs.compare_exchange_strong(none, ms);
  }
  gInputs[gInputNext.fetch_add(1) % 8] = ms;
  LoopWatch& main = MainWatch();
  // The main wait grows only on the main thread during an open main stretch, keeping the largest
  // gap from event to now, so an event 80 ms old makes it at least 80; other calls return 0.
  if (dispatch::isMainThread() && main.stretch.start.load() != 0) {
    main.inputWait = std::max(main.inputWait, NowMs() - ms);
    return main.inputWait;
  }
  return 0;
}

modules::ModuleDefinition VeltoFreezeWatchModule::definition() {
  modules::ModuleDefinition d;
  d.name("VCFreezeWatch").events({"veltoFreeze"});
  d.function("start", [this]() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (started_ || std::string(name) != jshost::kJavaScriptThreadName) return false;
    started_ = true;
    std::weak_ptr<modules::Module> weak = weak_from_this();
    velto_freeze::SetEmitter([weak](const velto::Value& event) {
      if (auto module = weak.lock()) module->sendEvent("veltoFreeze", event);
    });
    velto_freeze::ObserveJavaScriptThread();
    // ObserveMainRunLoop asserts the main thread, so it is queued there rather than called from
    // the JavaScript thread.
    dispatch::Queue::main().async([] { velto_freeze::ObserveMainRunLoop(); });
    return true;
  });
  d.function("setConsentEpoch", [](double epoch) {
    velto_freeze::SetConsentEpoch(epoch);
    return true;
  });
  d.function("take", [](double epoch) { return velto_freeze::Take(epoch); });
  d.function("annotate", [](double id, std::string activity) {
    if (id > 0) velto_freeze::Annotate(static_cast<uint64_t>(id), activity);
    return true;
  });
  return d;
}
