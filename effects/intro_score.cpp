/*
 * Renders the intro music into two float channels at 44100 frames per second, with every part
 * placed by cue times given in seconds. IntroCues::from turns a loose name-to-number map into
 * bounded cues. synthesize sizes a silent buffer from the end cue, then adds three overlapping
 * chord pads with bass, two pairs of chimes, one rising pluck per letter and a noise swell. Each
 * part writes through a Mix view of the buffer, whose range call turns seconds into clamped frame
 * spans. The buffer is then normalised and its tail faded, and sliceFrom trims a rendered buffer
 * for a late start.
 */
#include "effects/intro_score.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace effects {
namespace {

constexpr double kRate = kIntroSampleRate;

// This is a raised-cosine step: 0 for x ≤ 0, 0.5 at x = 0.5 and 1 for x ≥ 1. envelope uses it to
// rise over attack, hold at 1 until releaseStart, then fall over releaseLength.
double up(double x) { return x <= 0 ? 0 : 0.5 - 0.5 * std::cos(M_PI * std::min(x, 1.0)); }
double down(double x) { return 1 - up(x); }
double envelope(double tau, double attack, double releaseStart, double releaseLength) {
  if (tau < attack) return up(tau / attack);
  if (tau <= releaseStart) return 1;
  return down((tau - releaseStart) / releaseLength);
}
// Truncates toward zero, so negative times give negative frames, which callers clamp.
int64_t frameOf(double t) { return static_cast<int64_t>(t * kRate); }

// A missing, NaN or infinite value gets the fallback unclamped, while a finite one is clamped. So
// "end" 1e300 becomes 30, and "letterCount" −1e12 becomes −1.
double finiteOr(const std::map<std::string, double>& values, const char* key, double fallback, double lo, double hi) {
  auto found = values.find(key);
  if (found == values.end() || !std::isfinite(found->second)) return fallback;
  return std::clamp(found->second, lo, hi);
}

// phase is the wavetable position in [0, 1) and step its increment per frame; y and a are the
// state and coefficient of a one-pole low-pass.
struct Voice {
  double phase, step;
  float y = 0;
  float a;
};

}  // namespace

IntroCues IntroCues::from(const std::map<std::string, double>& v) {
  IntroCues c;
  c.icon = finiteOr(v, "icon", c.icon, 0, 30);
  c.letters = finiteOr(v, "letters", c.letters, 0, 30);
  c.letterStep = finiteOr(v, "letterStep", c.letterStep, 0, 30);
  c.letterCount = static_cast<int>(std::trunc(finiteOr(v, "letterCount", c.letterCount, -1, 64)));
  c.tagline = finiteOr(v, "tagline", c.tagline, 0, 30);
  c.exit = finiteOr(v, "exit", c.exit, 0, 30);
  c.end = finiteOr(v, "end", c.end, 0, 30);
  return c;
}

// Drops the first k frames and ramps the new start linearly up from 0 over 2646 frames. From 5000
// ones with k = 1000, frames 0, 1323 and 2646 become 0, 0.5 and 1. k = 0 copies the buffer, and k
// past the end gives an empty one.
IntroBuffer sliceFrom(const IntroBuffer& buffer, size_t k) {
  if (k < 1) return buffer;
  IntroBuffer out;
  if (k >= buffer.frames()) return out;
  out.left.assign(buffer.left.begin() + static_cast<ptrdiff_t>(k), buffer.left.end());
  out.right.assign(buffer.right.begin() + static_cast<ptrdiff_t>(k), buffer.right.end());
  size_t L = out.frames(), fade = std::min<size_t>(L, 2646);
  for (size_t j = 0; j < fade; ++j) {
    float f = static_cast<float>(j) / static_cast<float>(fade);
    out.left[j] *= f;
    out.right[j] *= f;
  }
  return out;
}

namespace intro_score {

// Returns [lo, hi) with 0 ≤ lo ≤ hi ≤ length, so a reversed span comes out empty; for example,
// range(3/44100, 1/44100) gives {3, 3}.
std::pair<size_t, size_t> Mix::range(double start, double end) const {
  int64_t lo = std::max<int64_t>(frameOf(start), 0);
  int64_t hi = std::max<int64_t>(lo, std::min<int64_t>(static_cast<int64_t>(length), frameOf(end)));
  return {static_cast<size_t>(std::min<int64_t>(lo, static_cast<int64_t>(length))), static_cast<size_t>(hi)};
}

// Uses one factor for both channels, and leaves an all-silent mix as it is rather than dividing by
// zero.
void Mix::normalize(float peak) {
  float most = 0;
  for (size_t i = 0; i < length; ++i) most = std::max({most, std::fabs(left[i]), std::fabs(right[i])});
  if (most <= 0) return;
  float k = peak / most;
  for (size_t i = 0; i < length; ++i) {
    left[i] *= k;
    right[i] *= k;
  }
}

void Mix::fadeOut(double last) {
  size_t m = std::min(length, static_cast<size_t>(std::max<int64_t>(frameOf(last), 0)));
  for (size_t i = 0; i < m; ++i) {
    float f = static_cast<float>(0.5 + 0.5 * std::cos(M_PI * static_cast<double>(i) / static_cast<double>(m)));
    left[length - m + i] *= f;
    right[length - m + i] *= f;
  }
}

// Holds one period of eight harmonics at amplitude k^−1.7, with a 4097th entry equal to the first
// so interpolation at index 4095 can read index 4096.
const std::vector<float>& table() {
  static const auto* t = [] {
    auto* v = new std::vector<float>(4097);
    for (int i = 0; i <= 4096; ++i) {
      double sum = 0;
      for (int k = 1; k <= 8; ++k) sum += std::sin(2 * M_PI * k * i / 4096.0) / std::pow(k, 1.7);
      (*v)[i] = static_cast<float>(sum / 1.5);
    }
    return v;
  }();
  return *t;
}

// Climbs from note 69 to each next note whose value mod 12 is 2, 4, 6, 9 or 11: 69, 71, 74, 76,
// 78, 81, and so on. A count of 0 or less gives no notes.
std::vector<int> pluckNotes(int count) {
  std::vector<int> notes;
  int note = 69;
  for (int j = 0; j < count; ++j) {
    if (j > 0) {
      do ++note;
      while (note % 12 != 2 && note % 12 != 4 && note % 12 != 6 && note % 12 != 9 && note % 12 != 11);
    }
    notes.push_back(note);
  }
  return notes;
}

namespace {

// Each note is two voices, detuned down and up by the same factor and starting from random phases,
// each low-passed at min(5f, 1600) Hz. K weights left by K and right by 2 − K, drifting the pair
// across the stereo field. tau counts from clockStart, the chord's own start.
void pad(Mix& mix, const std::vector<double>& notes, size_t from, size_t to, double clockStart, double attack,
         double releaseStart, double releaseLength, float gain, std::mt19937_64& random) {
  const auto& t = table();
  constexpr double detune = 1.0023131618421728;
  std::uniform_real_distribution<double> phase(0, 1);
  for (double f : notes) {
    float a = static_cast<float>(std::exp(-2 * M_PI * std::min(5 * f, 1600.0) / kRate));
    Voice v[2] = {{phase(random), f / detune / kRate, 0, a}, {0, f * detune / kRate, 0, a}};
    v[1].phase = phase(random);
    for (size_t n = from; n < to; ++n) {
      double tau = static_cast<double>(n) / kRate - clockStart;
      double env = envelope(tau, attack, releaseStart, releaseLength);
      float y[2];
      for (int s = 0; s < 2; ++s) {
        double at = v[s].phase * 4096;
        int i = static_cast<int>(at);
        // phase < 1 keeps i at or below 4095, so t[i + 1] stays inside the table.
        float value = t[i] + (t[i + 1] - t[i]) * static_cast<float>(at - i);
        v[s].y = v[s].y + (value - v[s].y) * (1 - v[s].a);
        y[s] = v[s].y;
        v[s].phase += v[s].step;
        if (v[s].phase >= 1) v[s].phase -= 1;
      }
      double K = 1 + 0.04 * std::sin(f + 2 * M_PI * 0.23 * tau);
      mix.left[n] += static_cast<float>(env * gain * y[0] * K);
      mix.right[n] += static_cast<float>(env * gain * y[1] * (2 - K));
    }
  }
}

void bass(Mix& mix, double f, size_t from, size_t to, double clockStart, double attack, double releaseStart,
          double releaseLength, float gain) {
  for (size_t n = from; n < to; ++n) {
    double tau = static_cast<double>(n) / kRate - clockStart;
    float s = static_cast<float>(envelope(tau, attack, releaseStart, releaseLength) * std::sin(2 * M_PI * f * tau) * gain);
    mix.left[n] += s;
    mix.right[n] += s;
  }
}

// An FM tone lasting 4.5 s: 4 ms linear attack, decay with a 1.4 s time constant, and a modulation
// index of 2.6 that dies away with a 0.35 s constant.
void chime(Mix& mix, double T, double fc, double fm, double g, double gL, double gR) {
  auto [lo, hi] = mix.range(T, T + 4.5);
  for (size_t n = lo; n < hi; ++n) {
    double tau = static_cast<double>(n) / kRate - T;
    double s = g * std::exp(-tau / 1.4) * std::min(tau / 0.004, 1.0) *
               std::sin(2 * M_PI * fc * tau + 2.6 * std::exp(-tau / 0.35) * std::sin(2 * M_PI * fm * tau));
    mix.left[n] += static_cast<float>(s * gL);
    mix.right[n] += static_cast<float>(s * gR);
  }
}

}  // namespace

// The default cues give 9.25 s, or 407925 frames. Lengths outside [0, UINT32_MAX] frames return
// nothing.
std::optional<IntroBuffer> synthesize(const IntroCues& c) {
  int64_t n = frameOf(c.end + 4.5);
  if (n < 0 || n > int64_t(UINT32_MAX)) return std::nullopt;
  IntroBuffer buffer;
  buffer.left.assign(static_cast<size_t>(n), 0.0f);
  buffer.right.assign(static_cast<size_t>(n), 0.0f);
  Mix mix{buffer.left.data(), buffer.right.data(), static_cast<size_t>(n)};
  std::random_device seed;
  // Pad phases differ on every render, so output is not reproducible sample for sample. The
  // swell's noise uses a fixed seed.
  std::mt19937_64 random(seed());
  auto clampFrame = [&](int64_t f) { return static_cast<size_t>(std::clamp<int64_t>(f, 0, n)); };

  // Chords, then their bass notes, on the chords' own clocks.
  size_t c1to = clampFrame(std::min(frameOf(c.tagline + 1.55), n));
  size_t c2from = clampFrame(std::max<int64_t>(frameOf(c.tagline - 0.2), 0));
  size_t c2to = clampFrame(std::min(frameOf(c.exit + 1.25), n));
  size_t c3from = clampFrame(std::max<int64_t>(frameOf(c.exit - 0.1), 0));
  size_t c3to = clampFrame(std::min(frameOf(c.end + 4.0), n));
  double s2 = c.tagline - 0.2, s3 = c.exit - 0.1;
  pad(mix, {146.832, 220.0, 329.628, 440.0}, 0, c1to, 0, 1.8, c.tagline + 0.35, 1.2, 0.15f, random);
  // std::max leaves an empty span when cues are out of order. Release starts are relative to each
  // chord's clock, hence c.exit + 0.25 − s2.
  pad(mix, {195.998, 246.942, 293.665, 369.994}, c2from, std::max(c2from, c2to), s2, 1.1, c.exit + 0.25 - s2, 1.0,
      0.14f, random);
  pad(mix, {146.832, 220.0, 369.994, 554.365, 659.255}, c3from, std::max(c3from, c3to), s3, 0.6, c.end + 1.2 - s3, 2.8,
      0.13f, random);
  bass(mix, 73.416, 0, c1to, 0, 2.0, c.tagline + 0.35, 1.2, 0.08f);
  auto [b2lo, b2hi] = mix.range(s2, c.exit + 1.25);
  bass(mix, 97.999, b2lo, b2hi, s2, 1.0, c.exit + 0.25 - s2, 1.0, 0.07f);
  auto [b3lo, b3hi] = mix.range(s3, c.end + 4.0);
  bass(mix, 73.416, b3lo, b3hi, s3, 0.6, c.end + 1.2 - s3, 2.8, 0.08f);

  chime(mix, c.icon + 0.35, 587.33, 822.262, 0.1, 0.78531694, 0.61909395);
  chime(mix, c.icon + 0.362, 880, 1232, 0.07, 0.58778524, 0.809017);

  std::vector<int> notes = pluckNotes(std::max(c.letterCount, 0));
  for (int J = 0; J < static_cast<int>(notes.size()); ++J) {
    double f = 440 * std::pow(2.0, (notes[J] - 69) / 12.0);
    double T = c.letters + c.letterStep * J + 0.03;
    double D = notes.size() == 1 ? 1 : static_cast<double>(notes.size() - 1);
    // Pan alternates sides and widens from ±0.14 for the first pluck to ±0.35 for the last, with D
    // avoiding a divide by zero when there is one pluck. gl² + gr² = 1, so p = 0 gives about 0.707
    // on each side.
    double p = (J % 2 == 0 ? -0.35 : 0.35) * (0.6 * J / D + 0.4);
    double gl = std::cos((p + 1) * M_PI / 4), gr = std::sin((p + 1) * M_PI / 4);
    // Each later pluck is 0.003 quieter: 0.075 for the first, 0.048 for the tenth.
    double g = 0.075 - 0.003 * J, w = 2 * M_PI * f;
    auto [lo, hi] = mix.range(T, T + 2);
    for (size_t k = lo; k < hi; ++k) {
      double tau = static_cast<double>(k) / kRate - T;
      double s = g * std::exp(-tau / 0.42) * std::min(tau / 0.005, 1.0) *
                 (std::sin(w * tau) + 0.25 * std::exp(-tau / 0.12) * std::sin(2 * w * tau) +
                  0.08 * std::exp(-tau / 0.06) * std::sin(3 * w * tau));
      mix.left[k] += static_cast<float>(s * gl);
      mix.right[k] += static_cast<float>(s * gr);
    }
  }

  // The swell: low-passed noise whose cut-off rises with its level, peaking at the end cue.
  double S = c.exit - 0.35, E = c.end;
  auto [nlo, nhi] = mix.range(S, E + 1.4);
  uint32_t state = 2654435769u;
  float yl = 0, yr = 0;
  auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits, scaled by 2^−23 and shifted down by 1, give values in [−1, 1).
    return static_cast<float>((state >> 8) * std::ldexp(1.0, -23) - 1);
  };
  for (size_t k = nlo; k < nhi; ++k) {
    double t = static_cast<double>(k) / kRate;
    // x rises from 0 at S to 1 at the end cue, then falls back to 0 over 1.4 s; a zero-length rise
    // jumps straight to 1. Its square sets both the loudness and the cut-off at 250 + 2800·v Hz.
    double x = t < E ? (E - S == 0 ? 1 : (t - S) / (E - S)) : 1 - (t - E) / 1.4;
    x = std::max(x, 0.0);
    float v = static_cast<float>(x * x);
    float a = static_cast<float>(std::exp(-2 * M_PI * (250 + 2800 * v) / kRate));
    float nl = noise(), nr = noise();
    yl = yl + (nl - yl) * (1 - a);
    yr = yr + (nr - yr) * (1 - a);
    mix.left[k] += v * yl * 0.035f;
    mix.right[k] += v * yr * 0.035f;
  }

  chime(mix, c.end - 0.05, 739.99, 1035.986, 0.06, 0.55557024, 0.8314696);
  chime(mix, c.end + 0.03, 1174.66, 1644.524, 0.04, 0.8314696, 0.55557024);
  // Normalising before the fade keeps the peak at 0.5 unless that peak lies in the last 1.5 s.
  mix.normalize(0.5f);
  mix.fadeOut(1.5);
  return buffer;
}

}  // namespace intro_score
}  // namespace effects
