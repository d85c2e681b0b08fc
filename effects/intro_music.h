// The one player of the intro music, in step with the UI's intro animation: the music is rendered
// and its sound stream opened on the serial queue "velto.intro-music", then starts at the position
// the animation has reached by then. It can be muted and unmuted with a short ramp and stopped
// with a fade; a background instance stays silent unless its instance flag "allowAudio" is set.
// Sound goes to the desktop's sound server; with none, nothing plays.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "effects/intro_score.h"
#include "platform/foundation/run_loop.h"

namespace effects {

class IntroMusic {
 public:
  static IntroMusic& shared();

  // One playback: the sound stream and the thread that feeds it, with its volume.
  struct Engine;

  void play(const std::map<std::string, double>& cues, bool muted);
  void setMuted(bool muted);
  bool muted() const { return muted_; }
  void stop(double fade);
  // Ramps the volume to `target` over `duration` seconds along a smooth curve.
  void fade(float target, double duration, std::function<void()> then);

  // The number of the current request; every deferred step checks it.
  long session() const { return session_; }
  bool playing() const { return engine_ != nullptr; }
  // The current output volume (0 with nothing playing).
  float volume() const;

  static constexpr float kAudible = 0.55f;
  // For tests (intro_music_testing.cpp): writes the music for the cues as a 16-bit stereo WAV
  // file; false when it can't.
  static bool writeWAV(const IntroCues& cues, const std::string& path);

 private:
  void stopNow();
  void begin(std::shared_ptr<Engine> engine, double offset, long session);
  static bool silent();
  static void stopOnAudio(std::shared_ptr<Engine> engine);

  std::shared_ptr<Engine> engine_;
  long session_ = 0;
  bool muted_ = false;
  foundation::Timer ramp_;
};

}  // namespace effects
