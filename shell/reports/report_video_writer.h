// The recorder's encoder: RGBA frames in, one H.264 track in an MPEG-4 file out, over FFmpeg's
// libraries. The file is written through a descriptor the caller opened (so where it lands was
// checked before), frames carry presentation times in 1/600 s, and nothing is queued: a frame is
// encoded as it is appended. Also reads a video back for its thumbnail.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/image.h"

namespace reports {

class VideoWriter {
 public:
  struct Settings {
    int width = 0, height = 0;  // even
    int64_t bitRate = 0;        // bits per second
    int keyFrameInterval = 0;   // frames
  };
  // Takes the descriptor (a regular file open for reading and writing); null when no encoder or
  // muxer can be set up.
  static std::unique_ptr<VideoWriter> open(int fd, const Settings& settings);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Writes the header; false when the muxer refuses.
  bool startWriting();
  // `rgba`: width x height premultiplied RGBA, top row first, `stride` bytes a row; time in
  // units of 1/600 s, later than the last appended frame's.
  bool append(const uint8_t* rgba, size_t stride, int64_t time600);
  // Drains the encoder, ends the track at `end600` and writes the trailer. True when the file is
  // complete.
  bool finish(int64_t end600);
  int frames() const { return frames_; }

 private:
  VideoWriter() = default;
  bool drain(bool flush);
  struct State;
  std::unique_ptr<State> state_;
  int frames_ = 0;
  bool started_ = false;
  bool finished_ = false;
};

// Reads a video's pictures in order, for playback.
class VideoReader {
 public:
  static std::unique_ptr<VideoReader> open(const std::string& path);
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;
  // The next picture and its time in seconds; null at the end.
  appkit::CGImageRef next(double* seconds);
  double duration() const { return duration_; }

 private:
  VideoReader() = default;
  struct State;
  std::unique_ptr<State> state_;
  double duration_ = 0;
};

// The picture of a video at `seconds` (else its first picture), fitted within `maxSide` pixels
// keeping its aspect ratio; null when the file is not a video that decodes.
appkit::CGImageRef videoPicture(const std::string& path, double seconds, int maxSide);

}  // namespace reports
