/*
 * Opens a libpulse simple playback stream and keeps its handle as an opaque pointer, so the header
 * needs no libpulse types. Writing and draining go straight to that stream, and the destructor
 * frees it.
 */
#include "platform/audio/sound_output.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace audio {

std::unique_ptr<SoundOutput> SoundOutput::open(const std::string& name, int rate, std::string* error) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = static_cast<uint32_t>(rate);
  spec.channels = 2;
  int code = 0;
  pa_simple* stream =
      pa_simple_new(nullptr, "Velto", PA_STREAM_PLAYBACK, nullptr, name.c_str(), &spec, nullptr, nullptr, &code);
  if (!stream) {
    if (error) *error = pa_strerror(code);
    return nullptr;
  }
  return std::unique_ptr<SoundOutput>(new SoundOutput(stream));
}

SoundOutput::~SoundOutput() { pa_simple_free(static_cast<pa_simple*>(stream_)); }

bool SoundOutput::write(const float* samples, size_t frames) {
  int code = 0;
  // The byte count is frames times two channels times four-byte floats: 256 frames are 2048 bytes.
  return pa_simple_write(static_cast<pa_simple*>(stream_), samples, frames * 2 * sizeof(float), &code) >= 0;
}

void SoundOutput::drain() {
  int code = 0;
  pa_simple_drain(static_cast<pa_simple*>(stream_), &code);
}

}  // namespace audio
