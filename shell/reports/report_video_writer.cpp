/*
 * VideoWriter encodes RGBA frames as H.264 into an MP4 container, written through custom I/O onto
 * a descriptor it takes over. Calls must go open, startWriting, append for each frame, then
 * finish. Each encoded packet is held back until the next one arrives, so its duration can be set
 * from the gap between them. VideoReader decodes one stream's pictures in order as RGBA images.
 * videoPicture finds the single picture shown at a given time and scales it to fit a size bound.
 */
#include "shell/reports/report_video_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace reports {

namespace {

// Times are counted in 1/600 second, so 60 is a tenth of a second; append and finish take times in
// this unit.
constexpr AVRational kTimeBase{1, 600};
constexpr int kIOBuffer = 1 << 16;

// Loops over partial writes and retries on EINTR. A write of zero bytes or an error reports EIO,
// which fails the muxer.
int writePacket(void* opaque, uint8_t* data, int size) {
  int fd = *static_cast<int*>(opaque);
  int left = size;
  while (left > 0) {
    ssize_t wrote = ::write(fd, data, static_cast<size_t>(left));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return AVERROR(EIO);
    data += wrote;
    left -= static_cast<int>(wrote);
  }
  return size;
}

int64_t seekFile(void* opaque, int64_t offset, int whence) {
  int fd = *static_cast<int*>(opaque);
  // AVSEEK_SIZE asks for the file size; the current position is restored afterwards.
  if (whence & AVSEEK_SIZE) {
    off_t here = ::lseek(fd, 0, SEEK_CUR), end = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, here, SEEK_SET);
    return end;
  }
  // AVSEEK_FORCE is removed because lseek does not accept it. Seeking lets the MP4 muxer go back
  // and patch sizes it has already written.
  return ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
}

}  // namespace

struct VideoWriter::State {
  int fd = -1;
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  AVPacket* held = nullptr;  // the last packet, written once the next one tells its duration
  SwsContext* scale = nullptr;
  int width = 0, height = 0;
  int64_t lastTime = -1;

  // Owns every resource, the descriptor included, so a failed open or a destroyed writer releases
  // all of them.
  ~State() {
    if (scale) sws_freeContext(scale);
    av_packet_free(&held);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format) avformat_free_context(format);
    if (io) {
      // The I/O buffer is freed separately because avio_context_free does not free it.
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (fd >= 0) ::close(fd);
  }
};

VideoWriter::~VideoWriter() = default;

std::unique_ptr<VideoWriter> VideoWriter::open(int fd, const Settings& settings) {
  std::unique_ptr<VideoWriter> writer(new VideoWriter);
  writer->state_ = std::make_unique<State>();
  State& s = *writer->state_;
  s.fd = fd;
  s.width = settings.width;
  s.height = settings.height;
  // The descriptor is stored before this check, so it is closed even when open fails. A width or
  // height below 2 is refused.
  if (fd < 0 || s.width < 2 || s.height < 2) return nullptr;
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!encoder) return nullptr;
  if (avformat_alloc_output_context2(&s.format, nullptr, "mp4", nullptr) < 0 || !s.format) return nullptr;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIOBuffer));
  if (!buffer) return nullptr;
  s.io = avio_alloc_context(buffer, kIOBuffer, 1, &s.fd, nullptr, writePacket, seekFile);
  if (!s.io) {
    av_free(buffer);
    return nullptr;
  }
  s.format->pb = s.io;
  s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  s.codec = avcodec_alloc_context3(encoder);
  if (!s.codec) return nullptr;
  s.codec->width = s.width;
  s.codec->height = s.height;
  s.codec->pix_fmt = AV_PIX_FMT_YUV420P;
  s.codec->time_base = kTimeBase;
  s.codec->bit_rate = settings.bitRate;
  // A key frame interval below 1 becomes 1.
  s.codec->gop_size = std::max(1, settings.keyFrameInterval);
  // Real time: frames leave the encoder in the order they came, none held back for reordering.
  s.codec->max_b_frames = 0;
  s.codec->color_primaries = AVCOL_PRI_BT709;
  s.codec->color_trc = AVCOL_TRC_IEC61966_2_1;
  s.codec->colorspace = AVCOL_SPC_BT709;
  // Formats that want global headers get the codec setup in the container instead of in each key
  // frame.
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(s.codec->priv_data, "preset", "veryfast", 0);
  av_opt_set(s.codec->priv_data, "tune", "zerolatency", 0);
  av_opt_set(s.codec->priv_data, "profile", "high", 0);
  if (avcodec_open2(s.codec, encoder, nullptr) < 0) return nullptr;
  s.stream = avformat_new_stream(s.format, nullptr);
  if (!s.stream) return nullptr;
  s.stream->time_base = kTimeBase;
  if (avcodec_parameters_from_context(s.stream->codecpar, s.codec) < 0) return nullptr;
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.frame || !s.packet) return nullptr;
  s.frame->format = AV_PIX_FMT_YUV420P;
  s.frame->width = s.width;
  s.frame->height = s.height;
  if (av_frame_get_buffer(s.frame, 0) < 0) return nullptr;
  // Only converts RGBA to YUV 4:2:0 at the same size; no resizing happens here.
  s.scale = sws_getContext(s.width, s.height, AV_PIX_FMT_RGBA, s.width, s.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                           nullptr, nullptr, nullptr);
  if (!s.scale) return nullptr;
  return writer;
}

bool VideoWriter::startWriting() {
  // The header is written once; a second call returns false.
  if (started_ || !state_) return false;
  if (avformat_write_header(state_->format, nullptr) < 0) return false;
  started_ = true;
  return true;
}

// Takes every packet the encoder has ready. EAGAIN means the encoder wants more input, and EOF
// comes after a flush. Each packet waits in `held` until the next one arrives: pts 0 then 60 gives
// the first a duration of 60, and never less than 1.
bool VideoWriter::drain(bool flush) {
  State& s = *state_;
  for (;;) {
    int got = avcodec_receive_packet(s.codec, s.packet);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
    if (got < 0) return false;
    s.packet->stream_index = s.stream->index;
    av_packet_rescale_ts(s.packet, s.codec->time_base, s.stream->time_base);
    if (s.held) {
      s.held->duration = std::max<int64_t>(1, s.packet->pts - s.held->pts);
      if (av_interleaved_write_frame(s.format, s.held) < 0) return false;
      av_packet_free(&s.held);
    }
    // Cloned because `packet` is reused on the next loop pass.
    s.held = av_packet_clone(s.packet);
    av_packet_unref(s.packet);
    (void)flush;
  }
}

bool VideoWriter::append(const uint8_t* rgba, size_t stride, int64_t time600) {
  if (!started_ || finished_) return false;
  State& s = *state_;
  // Times must strictly increase, so an equal or earlier time is refused without encoding.
  // `lastTime` moves only after success.
  if (time600 <= s.lastTime) return false;
  // The encoder may still reference the frame's buffer from the previous send; this makes it
  // writable again.
  if (av_frame_make_writable(s.frame) < 0) return false;
  const uint8_t* planes[1] = {rgba};
  const int strides[1] = {static_cast<int>(stride)};
  // `stride` is the byte length of one RGBA row.
  sws_scale(s.scale, planes, strides, 0, s.height, s.frame->data, s.frame->linesize);
  s.frame->pts = time600;
  if (avcodec_send_frame(s.codec, s.frame) < 0) return false;
  if (!drain(false)) return false;
  s.lastTime = time600;
  ++frames_;
  return true;
}

bool VideoWriter::finish(int64_t end600) {
  if (!started_ || finished_) return false;
  // Marked finished first, so a finish that fails cannot be tried again.
  finished_ = true;
  State& s = *state_;
  // A null frame flushes the encoder, and drain then takes the remaining packets.
  bool ok = avcodec_send_frame(s.codec, nullptr) >= 0 && drain(true);
  if (ok && s.held) {
    // The last packet lasts until `end600`: a frame at 540 with an end of 600 gets 60.
    s.held->duration = std::max<int64_t>(1, end600 - s.held->pts);
    ok = av_interleaved_write_frame(s.format, s.held) >= 0;
    av_packet_free(&s.held);
  }
  // The trailer is written even after an earlier failure, but the result keeps that failure.
  ok = av_write_trailer(s.format) >= 0 && ok;
  avio_flush(s.io);
  // Succeeds only if the buffered bytes reached the descriptor and fsync succeeded. A file with no
  // frames also counts as failure.
  ok = ok && s.io->error == 0 && ::fsync(s.fd) == 0;
  return ok && frames_ > 0;
}

struct VideoReader::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scale = nullptr;
  int index = -1;
  bool draining = false;
  ~State() {
    if (scale) sws_freeContext(scale);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

VideoReader::~VideoReader() = default;

std::unique_ptr<VideoReader> VideoReader::open(const std::string& path) {
  std::unique_ptr<VideoReader> reader(new VideoReader);
  reader->state_ = std::make_unique<State>();
  State& s = *reader->state_;
  if (avformat_open_input(&s.format, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  if (avformat_find_stream_info(s.format, nullptr) < 0) return nullptr;
  const AVCodec* decoder = nullptr;
  // Picks the file's best video stream along with a decoder for it.
  s.index = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (s.index < 0 || !decoder) return nullptr;
  s.codec = avcodec_alloc_context3(decoder);
  if (!s.codec || avcodec_parameters_to_context(s.codec, s.format->streams[s.index]->codecpar) < 0 ||
      avcodec_open2(s.codec, decoder, nullptr) < 0)
    return nullptr;
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.frame || !s.packet) return nullptr;
  // Duration in seconds, or 0 when the container does not give one.
  reader->duration_ = s.format->duration > 0 ? double(s.format->duration) / AV_TIME_BASE : 0;
  return reader;
}

// Returns decoded pictures in order. When the decoder has none ready, it reads another packet and
// drops packets from other streams. At end of input it sends a null packet once to flush the
// decoder, then returns null after the last picture.
appkit::CGImageRef VideoReader::next(double* seconds) {
  State& s = *state_;
  for (;;) {
    if (avcodec_receive_frame(s.codec, s.frame) == 0) {
      AVStream* stream = s.format->streams[s.index];
      // The picture's time in seconds, from its best-effort timestamp and the stream's time base.
      if (seconds) *seconds = double(s.frame->best_effort_timestamp) * av_q2d(stream->time_base);
      int w = s.frame->width, h = s.frame->height;
      // The conversion context is reused while frame size and format stay the same.
      s.scale = sws_getCachedContext(s.scale, w, h, static_cast<AVPixelFormat>(s.frame->format), w, h, AV_PIX_FMT_RGBA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (!s.scale) return nullptr;
      std::vector<uint8_t> rgba(size_t(w) * h * 4);
      uint8_t* planes[1] = {rgba.data()};
      int strides[1] = {w * 4};
      sws_scale(s.scale, s.frame->data, s.frame->linesize, 0, h, planes, strides);
      return std::make_shared<appkit::CGImage>(w, h, std::move(rgba));
    }
    if (s.draining) return nullptr;
    if (av_read_frame(s.format, s.packet) < 0) {
      s.draining = true;
      avcodec_send_packet(s.codec, nullptr);
      continue;
    }
    if (s.packet->stream_index == s.index) avcodec_send_packet(s.codec, s.packet);
    av_packet_unref(s.packet);
  }
}

appkit::CGImageRef videoPicture(const std::string& path, double seconds, int maxSide) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  // Frees everything on every return path; it holds the address of `format` so
  // avformat_close_input can clear it.
  struct Closer {
    AVFormatContext** format;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Closer() {
      av_packet_free(&packet);
      av_frame_free(&frame);
      avcodec_free_context(&codec);
      avformat_close_input(format);
    }
  } closer{&format};
  if (avformat_find_stream_info(format, nullptr) < 0) return nullptr;
  const AVCodec* decoder = nullptr;
  int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (index < 0 || !decoder) return nullptr;
  AVStream* stream = format->streams[index];
  closer.codec = avcodec_alloc_context3(decoder);
  if (!closer.codec || avcodec_parameters_to_context(closer.codec, stream->codecpar) < 0 ||
      avcodec_open2(closer.codec, decoder, nullptr) < 0)
    return nullptr;
  closer.frame = av_frame_alloc();
  closer.packet = av_packet_alloc();
  if (!closer.frame || !closer.packet) return nullptr;

  // The picture shown at `at` (the last one that starts at or before it), else none.
  auto pictureAt = [&](double at) -> AVFrame* {
    // The requested time in stream time base units.
    int64_t target = static_cast<int64_t>(at / av_q2d(stream->time_base));
    // Clears frames left from an earlier search before seeking.
    avcodec_flush_buffers(closer.codec);
    // Seeks back to the key frame at or before the target, so decoding can reach it.
    av_seek_frame(format, index, target, AVSEEK_FLAG_BACKWARD);
    AVFrame* best = nullptr;
    // Keeps the latest picture at or before the target. With pictures every 0.1 seconds and a
    // target of 0.55, reading the picture at 0.6 returns the one at 0.5. A first picture already
    // past the target is kept.
    auto take = [&]() -> bool {  // true once a picture at or past the target is in hand
      while (avcodec_receive_frame(closer.codec, closer.frame) == 0) {
        int64_t pts = closer.frame->best_effort_timestamp;
        if (best && pts > target) return true;
        av_frame_free(&best);
        best = av_frame_clone(closer.frame);
        if (pts >= target) return true;
      }
      return false;
    };
    while (av_read_frame(format, closer.packet) >= 0) {
      bool mine = closer.packet->stream_index == index;
      if (mine) avcodec_send_packet(closer.codec, closer.packet);
      av_packet_unref(closer.packet);
      if (mine && take()) return best;
    }
    // At end of input the decoder is flushed so its last pictures are examined too.
    avcodec_send_packet(closer.codec, nullptr);
    take();
    // A video shorter than `at` has no picture there.
    if (best && best->best_effort_timestamp < target && at > 0) av_frame_free(&best);
    return best;
  };
  AVFrame* picture = pictureAt(seconds);
  // If no picture exists at that time, the first picture is used instead.
  if (!picture) picture = pictureAt(0);
  if (!picture) return nullptr;
  int w = picture->width, h = picture->height;
  // The scale is never above 1: a 64x32 picture with maxSide 32 becomes 32x16, and with 480 it
  // stays 64x32.
  double fit = std::min(1.0, std::min(double(maxSide) / w, double(maxSide) / h));
  int tw = std::max(1, static_cast<int>(std::lround(w * fit))), th = std::max(1, static_cast<int>(std::lround(h * fit)));
  SwsContext* scale = sws_getContext(w, h, static_cast<AVPixelFormat>(picture->format), tw, th, AV_PIX_FMT_RGBA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
  appkit::CGImageRef image;
  if (scale) {
    std::vector<uint8_t> rgba(size_t(tw) * th * 4);
    uint8_t* planes[1] = {rgba.data()};
    int strides[1] = {tw * 4};
    sws_scale(scale, picture->data, picture->linesize, 0, h, planes, strides);
    sws_freeContext(scale);
    image = std::make_shared<appkit::CGImage>(tw, th, std::move(rgba));
  }
  av_frame_free(&picture);
  // The image is null if the scaling context could not be made; the picture is freed in either
  // case.
  return image;
}

}  // namespace reports
