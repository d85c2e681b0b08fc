// The intro music's score and its synthesis: three pad chords over sine bass notes, bell chimes
// at the icon and end cues, one plucked note per letter, and a filtered noise swell, computed in
// one pass into 44.1 kHz stereo floats, normalised to a peak of 0.5 and faded over its last 1.5 s.
// Seven cues from the UI's intro animation place it in time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace effects {

struct IntroCues {
  double icon = 0.25;
  double letters = 1.2;
  double letterStep = 0.055;
  int letterCount = 9;
  double tagline = 2.4;
  double exit = 4.1;
  double end = 4.75;

  // Missing keys keep their defaults, others are ignored. Every cue is finite and held to what
  // can size a buffer: times within 0 to 30 s (the end too), at most 64 letters. A NaN or an
  // infinite value keeps the default.
  static IntroCues from(const std::map<std::string, double>& values);
};

constexpr int kIntroSampleRate = 44100;

// Two channels of samples, left and right.
struct IntroBuffer {
  std::vector<float> left, right;
  size_t frames() const { return left.size(); }
};

// The buffer sliced for a music start in its middle: frames from k on, the first 60 ms faded in.
IntroBuffer sliceFrom(const IntroBuffer& buffer, size_t k);

namespace intro_score {

// A view of the buffer being written.
struct Mix {
  float* left;
  float* right;
  size_t length;
  // The frames from max(frame of start, 0) up to but excluding max(lo, min(length, frame of end)).
  std::pair<size_t, size_t> range(double start, double end) const;
  void normalize(float peak);
  void fadeOut(double last);
};

// The eight-harmonic wavetable the pads read (4,097 entries).
const std::vector<float>& table();
// The music for the cues; none when the buffer can't be made.
std::optional<IntroBuffer> synthesize(const IntroCues& cues);
// The notes of the plucks, MIDI numbers.
std::vector<int> pluckNotes(int count);

}  // namespace intro_score
}  // namespace effects
