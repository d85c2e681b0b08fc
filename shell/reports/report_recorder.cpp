/*
 * Records a window's content into a video file, one frame per tick on the main queue. make sizes
 * the output and opens a uniquely named partial file beside the target with a VideoWriter. start
 * begins a self-rescheduling tick chain, and each tick scans pages, still views and overlays, asks
 * asynchronously for page and window pictures, composes the pixel buffer and appends it. A
 * PictureClock per page view or window number decides when to ask again and counts misses. stop
 * finishes the writer on a worker, moves the partial into place and reports statistics; cancel and
 * the destructor remove the partial file instead.
 */
#include "shell/reports/report_recorder.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "base/uuid.h"
#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/layer_render.h"
#include "platform/foundation/dispatch.h"
#include "platform/webkit/web_view.h"
#include "shell/reports/diagnostics_info.h"
#include "shell/reports/recording_host.h"
#include "shell/reports/report_files.h"
#include "shell/reports/report_video_writer.h"
#include "shell/views/view_support.h"

namespace reports {

namespace {

using appkit::NSRect;
using velto::Value;

double mediaNow() { return appkit::CACurrentMediaTime(); }

const appkit::CGColor kBlack{0, 0, 0, 1};

}  // namespace

// A request still inside the deadline makes the caller wait. Otherwise, for a known entry, a
// request that ran out counts as a miss, and the generation moves on so answers to earlier
// requests are ignored; the request time then becomes now.
PictureClock::Step PictureClock::advance(double now, bool isNew) {
  if (!isNew && requestedAt && deadline > now - *requestedAt) return Step::wait;
  if (!isNew) {
    if (requestedAt) ++misses;
    ++generation;
  }
  requestedAt = now;
  return Step::ask;
}

// Takes an answer only for the current generation while a request is out, and returns whether it
// did. A usable answer inside the deadline sets the capture time to when it was asked, not when it
// came; any other answer counts as a miss and clears the capture time.
bool PictureClock::answer(long answerGeneration, bool usable, double now) {
  if (answerGeneration != generation || !requestedAt) return false;
  double askedAt = *requestedAt;
  requestedAt.reset();
  if (usable && deadline > now - askedAt) {
    capturedAt = askedAt;
  } else {
    capturedAt.reset();
    ++misses;
  }
  return true;
}

// type_identity_t keeps the key argument out of deduction, so Key comes from the map alone and the
// argument converts to it. An entry is fresh only when it exists and its clock, told whether an
// image is held, says so.
template <typename Key>
bool ReportRecorder::fresh(const std::map<Key, Picture>& pictures, const std::type_identity_t<Key>& key, double now) {
  auto found = pictures.find(key);
  return found != pictures.end() && found->second.clock.fresh(now, found->second.image != nullptr);
}

template <typename Key>
void ReportRecorder::answered(std::map<Key, Picture>& pictures, const std::type_identity_t<Key>& key,
                              appkit::NSSize size, long generation, const appkit::CGImageRef& image) {
  // An answer for an entry forgotten since it was asked is dropped. An unusable answer still
  // settles the clock as a miss but keeps the old image.
  auto found = pictures.find(key);
  if (found == pictures.end()) return;
  appkit::CGImageRef usable = capped(image, size);
  if (found->second.clock.answer(generation, usable != nullptr, mediaNow()) && usable) found->second.image = usable;
}

double ProcessUsage::cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

double ProcessUsage::footprintMB() {
  // The resident set: what of the process lies in memory now.
  return double(DiagnosticsInfo::residentBytes().value_or(0)) / 1048576.0;
}

void ProcessUsage::begin(double now) {
  startedAt = sampledAt = now;
  cpuAtStart = cpuSeconds();
  footprintStart = footprintPeak = footprintMB();
}

// Samples at most once a second and keeps only the peak.
void ProcessUsage::sample(double now) {
  if (now - sampledAt < 1) return;
  sampledAt = now;
  footprintPeak = std::max(footprintPeak, footprintMB());
}

// CPU percent is CPU time over wall time since begin: 3 seconds of CPU over 6 seconds gives 50,
// and several busy threads can push it past 100. A zero span gives 0.
ProcessUsage::Summary ProcessUsage::end(double now) {
  footprintPeak = std::max(footprintPeak, footprintMB());
  double span = now - startedAt;
  return {span > 0 ? (cpuSeconds() - cpuAtStart) / span * 100 : 0, footprintStart, footprintPeak};
}

// A recorder dropped before stop or cancel takes its partial file with it. After either of those,
// finished_ is set and the file is left to them.
ReportRecorder::~ReportRecorder() {
  if (!finished_ && writer_) ReportFiles::remove(partial_);
}

// Returns null in these cases: no window or content view, content under 2 points on a side, a
// pixel size that rounds below 2, a path with no slash, a partial file that can't be created, or a
// writer that won't open. The partial file is removed again when only the writer fails.
std::shared_ptr<ReportRecorder> ReportRecorder::make(const appkit::WindowRef& window, const std::string& path,
                                                     const Options& options) {
  if (!window) return nullptr;
  auto content = window->contentView();
  if (!content) return nullptr;
  NSRect b = content->bounds();
  if (b.size.width < 2 || b.size.height < 2) return nullptr;
  std::shared_ptr<ReportRecorder> r(new ReportRecorder);
  r->path_ = path;
  r->window_ = window;
  r->options_ = options;
  r->pointSize_ = b.size;
  double backing = window->backingScaleFactor();
  double ratio = options.maxPixelWidth / b.size.width;
  // Pixels per point aim at maxPixelWidth but stay between 1 and the backing scale. At backing 2
  // with 1440 allowed, 800 points give 1.8 and so 1440 pixels, while 2000 points give 1 and so
  // 2000 pixels.
  double scale = std::min(backing, std::max(ratio, 1.0));
  // & ~1 rounds down to an even number: 801.5 becomes 800.
  r->pixelWidth_ = static_cast<int>(b.size.width * scale) & ~1;
  r->pixelHeight_ = static_cast<int>(b.size.height * scale) & ~1;
  if (r->pixelWidth_ < 2 || r->pixelHeight_ < 2) return nullptr;
  // Written beside the path and moved there when complete, so a recording that fails never costs
  // the file that was there.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return nullptr;
  // The leading dot hides the partial file and the uuid makes its name unique: /d/a.mp4 becomes
  // /d/.a.mp4.<uuid>.partial. O_EXCL creates it only if absent, with access for the owner alone.
  r->partial_ = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + "." + velto::uuid::forName() + ".partial";
  int fd = ReportFiles::openConfined(r->partial_, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return nullptr;
  VideoWriter::Settings settings;
  settings.width = r->pixelWidth_;
  settings.height = r->pixelHeight_;
  // The bit rate allows 0.06 per pixel per frame, so 15 fps at 1440 by 900 gives 1,166,400. The
  // key frame interval of 5 seconds is 75 frames at 15 fps.
  settings.bitRate = static_cast<int64_t>(options.fps * r->pixelWidth_ * r->pixelHeight_ * 0.06);
  settings.keyFrameInterval = static_cast<int>(options.fps * 5);
  r->writer_ = VideoWriter::open(fd, settings);
  if (!r->writer_) {
    ReportFiles::remove(r->partial_);
    return nullptr;
  }
  return r;
}

bool ReportRecorder::start() {
  // Refused once finished, while already ticking, or when the writer won't start. The buffer holds
  // 4 bytes per pixel, and the first tick is due at once.
  if (finished_ || ticking_ || !writer_->startWriting()) return false;
  startedAt_ = mediaNow();
  started_ = true;
  usage_.begin(startedAt_);
  pixels_.assign(size_t(pixelWidth_) * pixelHeight_ * 4, 0);
  ticking_ = true;
  schedule(0);
  return true;
}

void ReportRecorder::schedule(long index) {
  // Deadlines are counted from the start, so late ticks don't push the later ones back.
  double due = startedAt_ + double(index) / options_.fps;
  double wait = std::max(0.0, due - mediaNow());
  std::weak_ptr<ReportRecorder> weak = weak_from_this();
  // The tick holds the recorder weakly, so a destroyed or stopped recorder ends the chain. The
  // next index skips slots already past: at 15 fps, tick 3 ending 0.5 seconds in schedules index
  // 8, not 4.
  dispatch::Queue::main().after(std::chrono::nanoseconds(static_cast<int64_t>(wait * 1e9)), [weak, index] {
    auto self = weak.lock();
    if (!self || !self->ticking_) return;
    self->tick();
    if (self->ticking_) {
      long next = std::max(index + 1, static_cast<long>(std::floor((mediaNow() - self->startedAt_) * self->options_.fps)) + 1);
      self->schedule(next);
    }
  });
}

// The time limit is checked before onTick, and onTick may stop the recorder, so finished_ is
// checked again. Frames are then throttled, and a content size that differs from the one at make
// time skips the frame, because the output size is fixed.
void ReportRecorder::tick() {
  if (finished_) return;
  auto window = window_.lock();
  if (!window) return;
  auto content = window->contentView();
  if (!content) return;
  double elapsed = started_ ? mediaNow() - startedAt_ : 0;
  if (elapsed >= options_.maxSeconds) {
    if (onLimit) onLimit();
    return;
  }
  if (onTick) onTick(elapsed);
  if (finished_) return;
  usage_.sample(mediaNow());
  if (mediaNow() < nextFrameAt_) return;
  if (content->bounds().size != pointSize_) {
    ++skipped_;
    return;
  }
  double frameStart = mediaNow();
  Scan found = scan(content, true);
  pages_ = std::move(found.pages);
  stillViews_ = std::move(found.stills);
  overlays_ = collectOverlays(window, excludedWindows ? excludedWindows() : std::vector<appkit::WindowRef>{}, withheld_);
  forgetPictures();
  // Pictures are asked for on every frame. During the first half second, no frame is written until
  // every engine page of the window and every non-app overlay has a fresh picture, so the video
  // does not open on black masks.
  if (options_.includePages) {
    requestPictures(frameStart);
    if (elapsed < 0.5) {
      for (const Page& page : pages_)
        if (page.source == PageSource::engine && !fresh(pagePictures_, page.view.get(), frameStart)) return;
      for (const Overlay& o : overlays_)
        if (o.placement.candidate.kind != OverlayKind::app && !fresh(windowPictures_, o.placement.candidate.number, frameStart))
          return;
    }
  }
  compose(frameStart);
  maskedPages_ = std::max<long>(maskedPages_, static_cast<long>(pages_.size()));
  // Frames are stamped in 1/600 of a second, so 1.25 seconds is 750. Only a strictly later time is
  // appended, and lastFrameAt_ moves on only when the append succeeds.
  if (elapsed > lastFrameAt_ &&
      writer_->append(pixels_.data(), size_t(pixelWidth_) * 4, static_cast<int64_t>(std::llround(elapsed * 600))))
    lastFrameAt_ = elapsed;
  double cost = mediaNow() - frameStart;
  renderMs_.push_back(cost * 1000);
  // Holds costly frames to about 40% of the time: a 20 ms frame at 15 fps waits 50 ms less 33.3
  // ms, which is 16.7 ms, while a 10 ms frame gives a negative wait and no delay.
  nextFrameAt_ = frameStart + std::max(0.0, cost / 0.4 - 0.5 / options_.fps);
}

// Fills the buffer with the opaque window background, then renders the content in points scaled to
// pixels, flipped when the view or its layer is flipped, with still views drawn from the cache.
// Page regions and overlays are painted over it afterwards in unflipped space.
void ReportRecorder::compose(double frameStart) {
  auto window = window_.lock();
  auto content = window->contentView();
  appkit::CGDrawContext context(pixels_.data(), pixelWidth_, pixelHeight_, size_t(pixelWidth_) * 4);
  bool dark = window->contentView()->effectiveAppearance().find("Dark") != std::string::npos;
  appkit::CGColor background = views::windowBackground(*window, dark);
  background.alpha = 1;
  context.fillAll(background);
  double w = pointSize_.width, h = pointSize_.height;
  context.scale(pixelWidth_ / w, pixelHeight_ / h);
  context.save();
  if (content->isFlipped() || (content->layer() && content->layer()->geometryFlipped)) {
    context.translate(0, h);
    context.scale(1, -1);
  }
  stills_.update(stillViews_, content, pixelWidth_ / w, frameStart);
  appkit::ViewRenderHooks hooks;
  hooks.stillPicture = [this](const appkit::NSView& view) { return stills_.stillFor(view); };
  appkit::renderViewTree(*content, context, hooks);
  context.restore();
  drawPages(context, pages_, h, frameStart);
  drawOverlays(context, frameStart);
}

// Page rectangles are turned from a top-left to a bottom-left origin: with height 200, y 20 and
// height 30 give y 150. Without pages every region is black; with them, an engine region that has
// a fresh picture gets it, and unknown or stale regions are black.
void ReportRecorder::drawPages(appkit::CGDrawContext& context, const std::vector<Page>& pages, double height,
                               double now) const {
  for (const Page& page : pages) {
    NSRect r{{page.rect.origin.x, height - page.rect.origin.y - page.rect.size.height}, page.rect.size};
    // With pages shown, an idle page view and a page's own picture are drawn as they are.
    bool leave = page.source == PageSource::idle || page.source == PageSource::picture;
    if (options_.includePages && leave) continue;
    if (options_.includePages && page.source == PageSource::engine && fresh(pagePictures_, page.view.get(), now))
      context.drawImage(*pagePictures_.at(page.view.get()).image, r);
    else
      context.fillRect(r, kBlack);
  }
}

// Each overlay is clipped to its screen parts and to a rounded rectangle whose radius is at most
// half its shorter side, and it is counted per kind for each frame. Without pages it is black.
// With pages, a non-app window shows its fresh picture or black, and an app window is rendered
// live with its own page regions masked. Picture-in-picture controls are drawn in either case.
void ReportRecorder::drawOverlays(appkit::CGDrawContext& context, double now) {
  for (const Overlay& o : overlays_) {
    double w = o.content->bounds().size.width, h = o.content->bounds().size.height;
    if (w < 1 || h < 1) continue;
    OverlayKind kind = o.placement.candidate.kind;
    ++overlaysSeen_[name(kind)];
    NSRect rect = o.placement.rect;
    context.save();
    context.clipToRects(o.placement.clip);
    context.clipToRoundedRect(rect, std::max(0.0, std::min({o.cornerRadius, rect.size.width / 2, rect.size.height / 2})));
    if (!options_.includePages) {
      context.fillRect(rect, kBlack);
    } else if (kind != OverlayKind::app) {
      long number = o.placement.candidate.number;
      if (fresh(windowPictures_, number, now))
        context.drawImage(*windowPictures_.at(number).image, rect);
      else
        context.fillRect(rect, kBlack);
    }
    // Maps the overlay content's points onto its placement rectangle, so a window shown at a
    // different size is scaled to fit.
    context.translate(rect.origin.x, rect.origin.y);
    context.scale(rect.size.width / w, rect.size.height / h);
    if (options_.includePages && kind == OverlayKind::app) {
      context.save();
      if (o.content->isFlipped()) {
        context.translate(0, h);
        context.scale(1, -1);
      }
      appkit::renderViewTree(*o.content, context);
      context.restore();
      drawPages(context, o.pages, h, now);
    }
    if (kind == OverlayKind::pictureInPicture && o.controls) {
      NSRect r = o.controls->convertRectToView(o.controls->bounds(), o.content.get());
      if (o.content->isFlipped()) r.origin.y = h - (r.origin.y + r.size.height);
      context.save();
      context.translate(r.origin.x, r.origin.y);
      if (o.controls->isFlipped()) {
        context.translate(0, r.size.height);
        context.scale(1, -1);
      }
      appkit::renderViewTree(*o.controls, context);
      context.restore();
    }
    context.restore();
  }
}


// Shrinks a picture to the pixel size of the given points at the recording scale; a picture
// already within that size passes unchanged. At 1.8 pixels per point, 100 by 50 points allow 180
// by 90, so a 360 by 180 picture is redrawn at 180 by 90, stretched if its shape differs.
appkit::CGImageRef ReportRecorder::capped(const appkit::CGImageRef& image, appkit::NSSize points) const {
  if (!image) return nullptr;
  double scale = pixelWidth_ / pointSize_.width;
  double tw = std::ceil(points.width * scale), th = std::ceil(points.height * scale);
  if (tw <= 0 || th <= 0) return nullptr;
  if (image->width() <= tw && image->height() <= th) return image;
  appkit::CGBitmapContext bitmap(static_cast<uint32_t>(tw), static_cast<uint32_t>(th));
  if (!bitmap.valid()) return nullptr;
  bitmap.drawImage(*image, {{0, 0}, {tw, th}});
  return bitmap.makeImage();
}

// Drops the pictures of page regions and windows that are absent from this frame, so the maps hold
// only what is shown now.
void ReportRecorder::forgetPictures() {
  std::set<const appkit::NSView*> livePages;
  std::set<long> liveWindows;
  auto note = [&](const std::vector<Page>& pages) {
    for (const Page& p : pages)
      if (p.source == PageSource::engine) livePages.insert(p.view.get());
  };
  note(pages_);
  for (const Overlay& o : overlays_) {
    note(o.pages);
    if (o.placement.candidate.kind != OverlayKind::app) liveWindows.insert(o.placement.candidate.number);
  }
  // A forgotten picture's misses still count.
  auto forget = [this](auto& pictures, const auto& live) {
    std::erase_if(pictures, [&](const auto& entry) {
      if (live.count(entry.first)) return false;
      pictureMisses_ += entry.second.clock.misses;
      return true;
    });
  };
  forget(pagePictures_, livePages);
  forget(windowPictures_, liveWindows);
}

// Keeps a WebKit snapshot only when no media plays, which is checked before and after drawing.
// Otherwise, or when the view is gone, it counts a withheld picture and answers null, which the
// clock takes as a miss.
void ReportRecorder::snapshotWithoutMedia(const std::shared_ptr<webkit::WKWebView>& webView,
                                          std::function<void(appkit::CGImageRef)> done) {
  std::weak_ptr<webkit::WKWebView> weakView = webView;
  std::weak_ptr<ReportRecorder> weak = weak_from_this();
  auto withhold = [weak, done] {
    if (auto self = weak.lock()) ++self->webKitMediaWithheld_;
    done(nullptr);
  };
  using State = webkit::WKMediaPlaybackState;
  webView->requestMediaPlaybackState([weakView, withhold, done](State state) {
    auto view = weakView.lock();
    if (!view || state != State::none) return withhold();
    view->takeSnapshot([weakView, withhold, done](appkit::CGImageRef snapshot) {
      auto view = weakView.lock();
      if (!view) return withhold();
      // Media may have started while the page was drawn: asked once more before it is kept.
      view->requestMediaPlaybackState([withhold, done, snapshot](State again) {
        if (again != State::none) return withhold();
        done(snapshot);
      });
    });
  });
}

// Asks for pictures of every engine region, in the window and in app overlays, and of every
// non-app overlay window, each only when its clock allows. The generation travels with the request
// so that answers to superseded requests are ignored.
void ReportRecorder::requestPictures(double now) {
  RecordingHost host = RecordingHost::current();
  std::weak_ptr<ReportRecorder> weak = weak_from_this();
  std::vector<const Page*> regions;
  for (const Page& p : pages_) regions.push_back(&p);
  for (const Overlay& o : overlays_)
    for (const Page& p : o.pages) regions.push_back(&p);
  for (const Page* page : regions) {
    if (page->source != PageSource::engine) continue;
    const appkit::NSView* key = page->view.get();
    bool isNew = !pagePictures_.count(key);
    Picture& picture = pagePictures_[key];
    if (picture.clock.advance(now, isNew) == PictureClock::Step::wait) continue;
    long generation = picture.clock.generation;
    appkit::NSSize size = page->rect.size;
    // WebKit answers on the main thread itself; the page engine's answers are carried there.
    if (auto webView = std::dynamic_pointer_cast<webkit::WKWebView>(page->view)) {
      snapshotWithoutMedia(webView, [weak, key, size, generation](appkit::CGImageRef image) {
        if (auto self = weak.lock()) self->answered(self->pagePictures_, key, size, generation, image);
      });
      continue;
    }
    host.copyPicture(page->view, [weak, key, size, generation](appkit::CGImageRef image) {
      dispatch::Queue::main().async([weak, key, size, generation, image] {
        if (auto self = weak.lock()) self->answered(self->pagePictures_, key, size, generation, image);
      });
    });
  }
  for (const Overlay& o : overlays_) {
    if (o.placement.candidate.kind == OverlayKind::app) continue;
    long key = o.placement.candidate.number;
    bool isNew = !windowPictures_.count(key);
    Picture& picture = windowPictures_[key];
    if (picture.clock.advance(now, isNew) == PictureClock::Step::wait) continue;
    long generation = picture.clock.generation;
    appkit::NSSize size = o.placement.rect.size;
    host.copyPictureOfWindow(o.window, [weak, key, size, generation](appkit::CGImageRef image) {
      dispatch::Queue::main().async([weak, key, size, generation, image] {
        // A window picture narrower than 2 pixels shows nothing of the window.
        appkit::CGImageRef usable = image && image->width() >= 2 ? image : nullptr;
        if (auto self = weak.lock()) self->answered(self->windowPictures_, key, size, generation, usable);
      });
    });
  }
}

// A second stop answers null, still asynchronously, so the completion always comes later on the
// main queue.
void ReportRecorder::stop(Completion completion) {
  if (finished_) {
    dispatch::Queue::main().async([completion] { completion(std::nullopt); });
    return;
  }
  finished_ = true;
  ticking_ = false;
  double now = mediaNow();
  double seconds = started_ ? now - startedAt_ : 0;
  long frames = static_cast<long>(renderMs_.size());
  ProcessUsage::Summary summary = usage_.end(now);
  // The video ends one frame after the last frame: a last frame at 4 seconds at 15 fps gives (4 +
  // 1/15) × 600 = 2440.
  int64_t end600 = static_cast<int64_t>(std::llround((std::max(lastFrameAt_, 0.0) + 1 / options_.fps) * 600));
  std::vector<double> sorted = renderMs_;
  std::sort(sorted.begin(), sorted.end());
  long misses = pictureMisses_;
  for (const auto& [key, p] : pagePictures_) misses += p.clock.misses;
  for (const auto& [key, p] : windowPictures_) misses += p.clock.misses;
  Value::Object record;
  record.set("path", Value(path_));
  record.set("seconds", Value(seconds));
  record.set("frames", Value(static_cast<int64_t>(frames)));
  record.set("skipped", Value(static_cast<int64_t>(skipped_)));
  record.set("fps", Value(seconds > 0 ? frames / seconds : 0.0));
  record.set("width", Value(pixelWidth_));
  record.set("height", Value(pixelHeight_));
  record.set("includePages", Value(options_.includePages));
  double mean = 0;
  for (double ms : sorted) mean += ms;
  record.set("renderMs", Value(sorted.empty() ? 0.0 : mean / double(sorted.size())));
  size_t n = sorted.size();
  // The 95th percentile index is floor(0.95 n), capped at n - 1, so 40 frames give index 38.
  record.set("renderMsP95", Value(n == 0 ? 0.0 : sorted[std::min(n - 1, static_cast<size_t>(0.95 * double(n)))]));
  record.set("cpuPercent", Value(summary.cpuPercent));
  record.set("footprintStartMB", Value(summary.footprintStartMB));
  record.set("footprintPeakMB", Value(summary.footprintPeakMB));
  Value::Array pages;
  for (const Page& p : pages_)
    pages.push_back(Value(p.view->className() + " " + std::to_string(static_cast<long>(p.rect.origin.x)) + "," +
                          std::to_string(static_cast<long>(p.rect.origin.y)) + " " +
                          std::to_string(static_cast<long>(p.rect.size.width)) + "x" +
                          std::to_string(static_cast<long>(p.rect.size.height))));
  record.set("pages", Value(std::move(pages)));
  record.set("maskedPages", Value(static_cast<int64_t>(maskedPages_)));
  record.set("stillRefreshes", Value(stills_.refreshes()));
  Value::Array windows;
  for (const auto& [kind, count] : overlaysSeen_) {
    Value::Object entry;
    entry.set("kind", Value(kind));
    entry.set("frames", Value(static_cast<int64_t>(count)));
    windows.push_back(Value(std::move(entry)));
  }
  record.set("windows", Value(std::move(windows)));
  record.set("withheldWindows", Value(static_cast<int64_t>(withheld_.size())));
  record.set("windowPictureMisses", Value(static_cast<int64_t>(misses)));
  record.set("webKitMediaWithheld", Value(static_cast<int64_t>(webKitMediaWithheld_)));
  // The encoder drains and the file is closed on a worker; the main thread goes on.
  std::shared_ptr<VideoWriter> writer = std::move(writer_);
  std::string partial = partial_, path = path_;
  dispatch::Queue::global(dispatch::QoS::userInitiated)
      .async([writer, partial, path, end600, frames, record = std::move(record), completion]() mutable {
        bool complete = writer->finish(end600) && frames > 0;
        writer.reset();
        if (complete) complete = ReportFiles::renameConfined(partial, path);
        if (!complete) ReportFiles::remove(partial);
        int64_t bytes = complete ? ReportFiles::size(path) : 0;
        record.set("bytes", Value(std::max<int64_t>(bytes, 0)));
        std::optional<Value::Object> result;
        if (complete) result = std::move(record);
        dispatch::Queue::main().async([completion, result = std::move(result)] { completion(result); });
      });
}

// Drops the writer without finishing it and removes the partial file; no completion is called and
// the target path is never touched.
void ReportRecorder::cancel() {
  if (finished_) return;
  finished_ = true;
  ticking_ = false;
  writer_.reset();
  ReportFiles::remove(partial_);
}

}  // namespace reports
