/*
 * Plays the intro music one session at a time. play bumps session_, then renders the score and
 * opens a sound output on a serial audio queue before moving to the main thread. There the engine
 * is kept only if no later play or stop has changed session_. begin skips the frames that the
 * elapsed time has already passed and starts a feeder thread. Volume ramps are run-loop timers on
 * the main thread that write an atomic the feeder reads; each engine is torn down on the audio
 * queue.
 */
#include "effects/intro_music.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "effects/effects_host.h"
#include "platform/appkit/display_link.h"
#include "platform/audio/sound_output.h"
#include "platform/foundation/dispatch.h"

namespace effects {

// volume and stopping are atomics because the feeder thread reads them while the main thread and
// audio queue write them.
struct IntroMusic::Engine {
  std::unique_ptr<audio::SoundOutput> output;
  IntroBuffer buffer;
  std::atomic<float> volume{0};
  std::atomic<bool> stopping{false};
  std::thread feeder;
};

namespace {

dispatch::Queue& audioQueue() {
  static auto* queue = new dispatch::Queue(dispatch::Queue::serial("velto.intro-music"));
  return *queue;
}

// Feeds the stream in small blocks, so a volume change or a stop is heard within ~12 ms.
void feed(IntroMusic::Engine& engine, std::function<void()> finished) {
  // Blocks interleave left and right samples. A failed write ends the feed without calling
  // finished. finished runs only after drain, and only if no stop arrived in the meantime.
  constexpr size_t kBlock = 512;
  std::vector<float> block(kBlock * 2);
  const IntroBuffer& b = engine.buffer;
  for (size_t at = 0; at < b.frames() && !engine.stopping; at += kBlock) {
    size_t n = std::min(kBlock, b.frames() - at);
    float v = engine.volume;
    for (size_t i = 0; i < n; ++i) {
      block[2 * i] = b.left[at + i] * v;
      block[2 * i + 1] = b.right[at + i] * v;
    }
    if (!engine.output->write(block.data(), n)) return;
  }
  if (engine.stopping) return;
  engine.output->drain();
  if (!engine.stopping && finished) finished();
}

}  // namespace

IntroMusic& IntroMusic::shared() {
  static auto* music = new IntroMusic();
  return *music;
}

// The answer is computed on the first call and kept for the whole process.
bool IntroMusic::silent() {
  static const bool quiet =
      EffectsHost::current().background() && !EffectsHost::current().instanceFlag("allowAudio");
  return quiet;
}

// Teardown runs on the audio queue, after any render queued before it. The join waits for feed to
// return, so the engine and its output outlive the thread that uses them.
void IntroMusic::stopOnAudio(std::shared_ptr<Engine> engine) {
  if (!engine) return;
  audioQueue().async([engine] {
    engine->stopping = true;
    if (engine->feeder.joinable()) engine->feeder.join();
    engine->output.reset();
  });
}

float IntroMusic::volume() const { return engine_ ? engine_->volume.load() : 0.0f; }

void IntroMusic::play(const std::map<std::string, double>& cues, bool muted) {
  if (silent()) return;
  double start = appkit::CACurrentMediaTime();
  stopNow();
  long session = ++session_;
  muted_ = muted;
  IntroCues parsed = IntroCues::from(cues);
  audioQueue().async([parsed, start, session] {
    auto rendered = intro_score::synthesize(parsed);
    if (!rendered) return;
    auto engine = std::make_shared<Engine>();
    std::string error;
    engine->output = audio::SoundOutput::open("Intro music", kIntroSampleRate, &error);
    if (!engine->output) {
      velto::log::line("IntroMusic", "[IntroMusic] couldn't start audio: " + error, velto::log::To::SystemLogAndStderr);
      return;
    }
    engine->buffer = std::move(*rendered);
    dispatch::Queue::main().async([engine, start, session] {
      IntroMusic& music = shared();
      // A play or stop issued during rendering changed session_, so this engine is discarded.
      if (music.session_ != session) return stopOnAudio(engine);
      music.begin(engine, appkit::CACurrentMediaTime() - start, session);
    });
  });
}

void IntroMusic::begin(std::shared_ptr<Engine> engine, double offset, long session) {
  // For example, 0.3 s after play, 13230 frames are skipped and sliceFrom fades in the rest. An
  // offset past the end tears the engine down unplayed.
  size_t k = static_cast<size_t>(std::floor(std::max(offset, 0.0) * kIntroSampleRate));
  if (k >= engine->buffer.frames()) return stopOnAudio(engine);
  engine->volume = muted_ ? 0.0f : kAudible;
  engine->buffer = sliceFrom(engine->buffer, k);
  Engine* raw = engine.get();
  engine->feeder = std::thread([raw, session] {
    feed(*raw, [session] {
      dispatch::Queue::main().after(std::chrono::milliseconds(2500), [session] {
        if (shared().session_ == session) shared().stopNow();
      });
    });
  });
  engine_ = std::move(engine);
}

void IntroMusic::stopNow() {
  ramp_.invalidate();
  ramp_ = {};
  if (auto engine = std::move(engine_)) {
    engine_.reset();
    stopOnAudio(engine);
  }
}

void IntroMusic::setMuted(bool muted) {
  muted_ = muted;
  fade(muted ? 0.0f : kAudible, 0.25, nullptr);
}

// A new fade cancels the running one before its then can run. This is how setMuted(false) during a
// stop's fade keeps the music playing.
void IntroMusic::fade(float target, double duration, std::function<void()> then) {
  ramp_.invalidate();
  ramp_ = {};
  if (!engine_) {
    if (then) then();
    return;
  }
  // A fade length from the UI is finite and at most a minute.
  if (!std::isfinite(duration) || duration < 0) duration = 0;
  duration = std::min(duration, 60.0);
  float from = engine_->volume;
  double started = appkit::CACurrentMediaTime();
  auto engine = engine_;
  auto timer = std::make_shared<foundation::Timer>();
  auto tick = [this, engine, from, target, duration, started, then, timer] {
    double now = appkit::CACurrentMediaTime();
    // The curve is smoothstep on the elapsed fraction e: at e = 0.25 the volume has moved 0.15625
    // of the way, and at e = 0.5 halfway. A zero duration reaches the target on the first tick.
    double e = duration > 0 ? std::min((now - started) / duration, 1.0) : 1;
    engine->volume = static_cast<float>(from + (target - from) * e * e * (3 - 2 * e));
    if (e < 1) return;
    timer->invalidate();
    ramp_ = {};
    if (then) then();
  };
  auto interval = std::chrono::duration_cast<foundation::Clock::Duration>(std::chrono::duration<double>(1.0 / 60));
  *timer = foundation::RunLoop::main().addTimer(interval, tick, true, interval);
  ramp_ = *timer;
}

// With nothing playing, the session still advances, so any render in progress is dropped when it
// finishes.
void IntroMusic::stop(double fadeLength) {
  long session = session_;
  if (!engine_) {
    ++session_;
    return;
  }
  fade(0, fadeLength, [session] {
    if (shared().session_ == session) shared().stopNow();
  });
}

}  // namespace effects
