// One playback stream of interleaved 32-bit float stereo to the desktop's sound server, opened
// through libpulse's simple API. Writes block until the server has room, so a stream is fed from
// a thread of its own, never the main thread.
#pragma once

#include <memory>
#include <string>

namespace audio {

class SoundOutput {
 public:
  // A stream named `name` at `rate` frames a second, two channels; none (with the server's
  // reason in `error`) when no sound server answers.
  static std::unique_ptr<SoundOutput> open(const std::string& name, int rate, std::string* error);
  ~SoundOutput();
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  // `frames` interleaved left/right pairs; false once the server has failed the stream.
  bool write(const float* samples, size_t frames);
  // Waits until everything written has been played.
  void drain();

 private:
  explicit SoundOutput(void* stream) : stream_(stream) {}
  void* stream_;
};

}  // namespace audio
