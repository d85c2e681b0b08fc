// The intro music as a file to listen to or measure, for tests.
#include "effects/intro_music.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace effects {

// Builds a 44-byte PCM header (2 channels, 16-bit, 4-byte frames) followed by interleaved samples,
// each clamped to [−1, 1] and scaled by 32767; the RIFF size is 36 plus the data length. Returns
// false if rendering fails or the stream is bad after the flush, for example with an unwritable
// path.
bool IntroMusic::writeWAV(const IntroCues& cues, const std::string& path) {
  auto music = intro_score::synthesize(cues);
  if (!music) return false;
  uint32_t frames = static_cast<uint32_t>(music->frames());
  uint32_t data = frames * 4;
  std::string bytes;
  auto u32 = [&](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
  bytes += "RIFF";
  u32(36 + data);
  bytes += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(2);
  u32(kIntroSampleRate);
  u32(kIntroSampleRate * 4);
  u16(4);
  u16(16);
  bytes += "data";
  u32(data);
  for (uint32_t i = 0; i < frames; ++i)
    for (float s : {music->left[i], music->right[i]})
      u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767))));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace effects
