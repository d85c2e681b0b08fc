// Records one app window to an MPEG-4 video for a problem report. Each frame is composed by the
// recorder, not captured from the screen: the window's layers are rendered, page regions get
// pictures of their pages or are masked black, and the app's windows in front that belong with
// the recorded one are drawn on top. The file is written beside its path and moved there only
// once it is complete. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "base/value.h"
#include "platform/appkit/window.h"
#include "shell/reports/report_page_mask.h"

namespace appkit {
class CGDrawContext;
}
namespace webkit {
class WKWebView;
}

namespace reports {

class VideoWriter;

// When a page or window picture was asked for and answered, and how many answers were missed.
struct PictureClock {
  double deadline = 1.0;  // seconds a request may stay unanswered
  double expiry = 0.6;    // seconds a picture stays drawable after its request
  long generation = 1;
  std::optional<double> requestedAt;
  std::optional<double> capturedAt;
  long misses = 0;
  bool operator==(const PictureClock&) const = default;

  enum class Step { wait, ask };
  // One frame's look at the clock: a request still in time waits; otherwise (counting a miss for
  // an overdue one) a new request is made now.
  Step advance(double now, bool isNew);
  // An answer of `generation` arrived at `now`, with a usable picture or not. True when it was
  // taken (it belongs to the pending request).
  bool answer(long answerGeneration, bool usable, double now);
  bool fresh(double now, bool hasImage) const {
    return capturedAt && hasImage && now - *capturedAt <= expiry;
  }
};

struct ProcessUsage {
  double startedAt = 0, cpuAtStart = 0, footprintStart = 0, footprintPeak = 0, sampledAt = 0;
  struct Summary {
    double cpuPercent = 0, footprintStartMB = 0, footprintPeakMB = 0;
  };
  static double cpuSeconds();
  static double footprintMB();
  void begin(double now);
  void sample(double now);
  Summary end(double now);
};

class ReportRecorder : public std::enable_shared_from_this<ReportRecorder> {
 public:
  struct Options {
    bool includePages = false;
    double maxSeconds = 60;
    double fps = 15;
    double maxPixelWidth = 1440;
  };
  using Completion = std::function<void(std::optional<velto::Value::Object> result)>;

  // Null when the window has no content view of at least 2 x 2 points, the path lies outside the
  // report folders, or no encoder can be set up.
  static std::shared_ptr<ReportRecorder> make(const appkit::WindowRef& window, const std::string& path,
                                              const Options& options);
  ~ReportRecorder();

  bool start();
  // Ends the recording; `completion` gets the result record (none when no frame was made or the
  // file could not be finished), once, on the main queue.
  void stop(Completion completion);
  // Stops and removes what was written; the file at the path is left as it was.
  void cancel();

  std::function<void(double seconds)> onTick;
  std::function<std::vector<appkit::WindowRef>()> excludedWindows;
  std::function<void()> onLimit;

  // A picture limited to the recording's pixel density for a region of `points`.
  appkit::CGImageRef capped(const appkit::CGImageRef& image, appkit::NSSize points) const;

 private:
  ReportRecorder() = default;
  // One frame's work.
  void tick();
  // A WebKit page's picture, or none (counted as withheld) while the page has media, before or
  // after the snapshot was taken.
  void snapshotWithoutMedia(const std::shared_ptr<webkit::WKWebView>& webView,
                            std::function<void(appkit::CGImageRef)> done);
  struct Picture {
    PictureClock clock;
    appkit::CGImageRef image;
  };
  void schedule(long index);
  void compose(double frameStart);
  void drawOverlays(appkit::CGDrawContext& context, double now);
  void requestPictures(double now);
  void forgetPictures();
  // Page regions in a content of `height` points: a fresh picture of an engine page, else black
  // (with pages shown, idle page views and pages' own pictures are left as drawn).
  void drawPages(appkit::CGDrawContext& context, const std::vector<Page>& pages, double height, double now) const;
  // The answer to the request of `generation` for the picture at `key`, capped to `size`; no
  // picture counts as a miss.
  template <typename Key>
  void answered(std::map<Key, Picture>& pictures, const std::type_identity_t<Key>& key, appkit::NSSize size,
                long generation, const appkit::CGImageRef& image);
  template <typename Key>
  static bool fresh(const std::map<Key, Picture>& pictures, const std::type_identity_t<Key>& key, double now);

  std::string path_, partial_;
  std::weak_ptr<appkit::NSWindow> window_;
  Options options_;
  std::shared_ptr<VideoWriter> writer_;
  int pixelWidth_ = 0, pixelHeight_ = 0;
  appkit::NSSize pointSize_;
  std::vector<uint8_t> pixels_;
  bool ticking_ = false;
  bool started_ = false;
  double startedAt_ = 0, lastFrameAt_ = -1, nextFrameAt_ = 0;
  std::vector<Page> pages_;
  std::vector<appkit::ViewRef> stillViews_;
  LayerCache stills_;
  std::vector<Overlay> overlays_;
  std::map<const appkit::NSView*, Picture> pagePictures_;
  std::map<long, Picture> windowPictures_;
  long pictureMisses_ = 0;
  long webKitMediaWithheld_ = 0;
  std::map<std::string, long> overlaysSeen_;
  std::set<long> withheld_;
  long maskedPages_ = 0;
  std::vector<double> renderMs_;
  long skipped_ = 0;
  bool finished_ = false;
  ProcessUsage usage_;
};

}  // namespace reports
