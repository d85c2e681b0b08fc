// The report module's native view: plays a recorded video inside the UI so the user can review
// it before sending. Props "path" (the file, or null) and "playing"; the picture fits the view,
// letterboxed on black. Leaving the window pauses; only a prop set again resumes. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace reports {
class VideoReader;
}

class ReportVideoView : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit ReportVideoView(std::shared_ptr<modules::AppContext> context);
  ~ReportVideoView() override;
  void didMake() override;

  void setPath(std::optional<std::string> path);
  void setPlaying(bool playing);

  // What tests read: the player's view, whether it plays, the time of the picture shown, and how
  // many times a file was loaded.
  const appkit::ViewRef& playerView() const { return player_; }
  bool isPlaying() const { return running_; }
  double position() const { return position_; }
  int loads() const { return loads_; }

 private:
  void load();
  void apply();
  void pause() { running_ = false; }
  void step(long generation);
  void layoutPlayer();

  appkit::ViewRef player_;
  std::optional<std::string> path_, loadedPath_;
  bool loaded_ = false;
  bool playing_ = false;
  bool running_ = false;
  bool ended_ = false;
  long generation_ = 0;
  double position_ = 0, startedAt_ = 0, startPosition_ = 0;
  int loads_ = 0;
  std::unique_ptr<reports::VideoReader> reader_;
};
