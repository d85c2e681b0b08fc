/*
 * Registers a runtime subclass of the React view class that overrides frame resizing, to keep the
 * player subview filling the bounds, and window moves, to pause when detached. load opens a reader
 * for the path and shows its first picture, and apply starts or stops playback. step pulls the
 * next picture and schedules it on the main queue at its stream time, measured from when playback
 * started. Every reload or restart bumps `generation_`, so callbacks scheduled earlier find a
 * mismatch and stop.
 */
#include "shell/reports/report_video_view.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/appkit/display_link.h"
#include "platform/foundation/dispatch.h"
#include "shell/reports/report_files.h"
#include "shell/reports/report_video_writer.h"

namespace {

}  // namespace

runtime::Class& ReportVideoView::runtimeClass() {
  // The class is defined once and shared by all instances.
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("ReportVideoView", &modules::ReactView::runtimeClass());
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      // The inherited call comes first so bounds() already has the new size when the player is
      // laid out.
      runtime::callInherited(c, appkit::sel::setFrameSize, o, size);
      dynamic_cast<ReportVideoView&>(o).layoutPlayer();
    });
    c.method(appkit::sel::viewDidMoveToWindow, [&c](runtime::Object& o) {
      // The inherited method is called only if the superclass implements it.
      if (c.superclass()->instanceMethod(appkit::sel::viewDidMoveToWindow.name))
        runtime::callInherited(c, appkit::sel::viewDidMoveToWindow, o);
      auto& view = dynamic_cast<ReportVideoView&>(o);
      // Leaving the window only pauses; playback resumes only when setPlaying is called again.
      if (!view.window()) view.pause();
    });
    return c;
  }();
  return cls;
}

ReportVideoView::ReportVideoView(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {}

ReportVideoView::~ReportVideoView() = default;

void ReportVideoView::didMake() {
  setWantsLayer(true);
  layer()->backgroundColor = {0, 0, 0, 1};
  player_ = appkit::NSView::make(bounds());
  player_->setWantsLayer(true);
  // Aspect-fit contents over this view's black layer give the letterboxed picture.
  player_->layer()->contentsGravity = "resizeAspect";
  addSubview(player_);
}

void ReportVideoView::layoutPlayer() {
  if (player_) player_->setFrame(bounds());
}

void ReportVideoView::setPath(std::optional<std::string> path) {
  path_ = std::move(path);
  load();
}

void ReportVideoView::setPlaying(bool playing) {
  playing_ = playing;
  apply();
}

void ReportVideoView::load() {
  // Setting the same path again does nothing, so `loads_` is unchanged. `loaded_` makes the first
  // call load even when the path is null.
  if (loaded_ && path_ == loadedPath_) return;
  loaded_ = true;
  loadedPath_ = path_;
  pause();
  reader_.reset();
  // Invalidates any step callback still pending for the previous file.
  ++generation_;
  position_ = 0;
  ended_ = false;
  player_->layer()->contents = nullptr;
  if (path_) {
    // Only the report's own files are played.
    int fd = ReportFiles::openConfined(*path_, O_RDONLY | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
      reader_ = reports::VideoReader::open(*path_);
      ++loads_;
    }
    if (reader_) {
      double at = 0;
      // The poster picture is taken from the reader, so playback continues with the second
      // picture.
      if (auto first = reader_->next(&at)) player_->layer()->contents = first;
    }
  }
  apply();
}

void ReportVideoView::apply() {
  // Nothing to play unless a reader is open, or playback ended and `loadedPath_` can be reopened.
  if (!reader_ && !ended_) return;
  if (!playing_) {
    pause();
    return;
  }
  if (running_) return;
  if (ended_) {
    // Played to its end: start again from the beginning.
    reader_ = reports::VideoReader::open(*loadedPath_);
    ended_ = false;
    position_ = 0;
    if (!reader_) return;
  }
  running_ = true;
  // Maps stream time to wall time: resuming at position 0.2 schedules the picture at 0.5 for 0.3
  // seconds after now.
  startedAt_ = appkit::CACurrentMediaTime();
  startPosition_ = position_;
  // The increment drops any callbacks scheduled before this start.
  step(++generation_);
}

void ReportVideoView::step(long generation) {
  if (!running_ || generation != generation_ || !reader_) return;
  double at = 0;
  auto picture = reader_->next(&at);
  // At the end the reader is dropped and `ended_` is set, so the next apply reopens the file from
  // the start.
  if (!picture) {
    running_ = false;
    ended_ = true;
    reader_.reset();
    return;
  }
  double due = startedAt_ + (at - startPosition_);
  // A picture already late waits zero seconds rather than a negative time.
  double wait = std::max(0.0, due - appkit::CACurrentMediaTime());
  // A weak reference lets the pending callback run after the view is gone without keeping it
  // alive.
  std::weak_ptr<ReportVideoView> weak = std::static_pointer_cast<ReportVideoView>(
      std::static_pointer_cast<appkit::NSView>(shared_from_this()));
  dispatch::Queue::main().after(std::chrono::nanoseconds(static_cast<int64_t>(wait * 1e9)),
                                [weak, generation, picture, at] {
                                  auto self = weak.lock();
                                  // Checked again because a pause, reload or restart may have
                                  // happened during the wait.
                                  if (!self || !self->running_ || generation != self->generation_) return;
                                  self->player_->layer()->contents = picture;
                                  self->position_ = at;
                                  self->step(generation);
                                });
}
