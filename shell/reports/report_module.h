// The module the UI knows as "VeltoReport": records one app window to a video with the recording
// pill over it, makes a thumbnail of the video, keeps draft folders, gzips files and texts, and
// uploads the finished files with progress, every path confined to the report folders. Its dev
// functions let tests see what the recorder sees.
#pragma once

#include <atomic>
#include <memory>

#include "platform/modules/module.h"

class ModuleLifetime;
class RecordingPill;
class ReportUploader;
namespace reports {
class ReportRecorder;
}

class ReportModule : public modules::Module {
 public:
  ReportModule();
  ~ReportModule() override;
  modules::ModuleDefinition definition() override;

  // The settled options of a recording: absent and non-finite values take their defaults, the
  // rest is held to its range.
  struct Settled {
    double maxSeconds, fps, maxPixelWidth;
  };
  static Settled settle(std::optional<double> maxSeconds, std::optional<double> fps, std::optional<double> maxPixelWidth);
  // The thumbnail of a video: the picture at 1 s (else the first) fitted in 480 x 480, as PNG at
  // `out`, which must lie in the report folders. False when anything fails.
  static bool thumbnail(const std::string& path, const std::string& out);

 private:
  void created();
  bool startRecording(const std::string& windowId, bool includePages, const std::string& path,
                      std::optional<double> maxSeconds, std::optional<double> fps, std::optional<double> maxPixelWidth);
  void stopPath();
  // Ends the recording, removing what it wrote, and takes its pill down.
  void cancelRecording();
  void endRecordingUI();
  void teardown();
  void send(velto::Value::Object payload);
  ReportUploader& uploader();

  std::shared_ptr<ModuleLifetime> lifetime_;
  std::shared_ptr<reports::ReportRecorder> recorder_;
  std::shared_ptr<RecordingPill> pill_;
  std::optional<uint64_t> escapeMonitor_;
  std::mutex uploaderLock_;
  std::unique_ptr<ReportUploader> uploader_;
  // Set on the main queue while a recorder is held; read from any thread by isRecording.
  std::atomic<bool> recording_{false};
};
