/*
 * Implements the VeltoReport module: the UI's calls arrive through definition(), which wires each
 * declared function to the file helpers, the recorder, the pill or the uploader. A recording holds
 * a ReportRecorder, its RecordingPill and a key-down monitor until stopPath, cancelRecording or
 * teardown drops them, and every callback they get holds the module and pill only weakly. Events
 * reach the UI through send, which checks the module's lifetime under its lock, so ticks and
 * upload progress stop once the lifetime has ended. Dev functions report render cost and the page
 * views of a window.
 */
#include "shell/reports/report_module.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <dlfcn.h>

#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/event.h"
#include "platform/appkit/layer_render.h"
#include "platform/foundation/dispatch.h"
#include "shell/declarations.h"
#include "shell/module_lifetime.h"
#include "shell/reports/recording_host.h"
#include "shell/reports/recording_pill.h"
#include "shell/reports/report_files.h"
#include "shell/reports/report_page_mask.h"
#include "shell/reports/report_recorder.h"
#include "shell/reports/report_uploader.h"
#include "shell/reports/report_video_view.h"
#include "shell/reports/report_video_writer.h"
#include "shell/services/services_host.h"
#include "shell/windows/window_manager.h"

namespace {

using velto::Value;

// The UI sees a failed gzip call as a rejection whose message names the failure.
template <typename F>
int64_t orReject(F f) {
  try {
    return f();
  } catch (const ReportFiles::Error& e) {
    throw modules::Exception("ERR_GZIP", ReportFiles::name(e.failure));
  }
}

constexpr uint16_t kEscape = 53;

bool backgroundInstance() {
  auto host = services::ServicesHost::current();
  // True only when the services host has a background callback and it answers yes; the dev window
  // calls are refused otherwise.
  return host.background && host.background();
}

Value rect(appkit::NSRect r) {
  // A rectangle as [x, y, width, height].
  return Value(Value::Array{Value(r.origin.x), Value(r.origin.y), Value(r.size.width), Value(r.size.height)});
}

std::vector<Value::Object> renderCost(const std::string& windowId) {
  auto window = WindowManager::shared().window(windowId);
  auto content = window ? window->contentView() : nullptr;
  if (!content || !content->layer()) return {};
  auto size = content->bounds().size;
  // The bitmap is the content's size in points truncated to whole numbers, four bytes a pixel per
  // row.
  appkit::CGBitmapContext bitmap(static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height));
  if (!bitmap.valid()) return {};
  appkit::CGDrawContext context(bitmap.data(), bitmap.width(), bitmap.height(), size_t(bitmap.width()) * 4);
  std::vector<Value::Object> records;
  // Each view's layer holds its subviews' layers here, so the tree of layers is the view tree.
  std::function<void(const appkit::ViewRef&, const std::string&, int)> visit = [&](const appkit::ViewRef& view,
                                                                                    const std::string& path, int depth) {
    double start = appkit::CACurrentMediaTime();
    appkit::renderViewTree(*view, context);
    // Per the layer tree noted above, drawing a view draws its descendants too, so the time covers
    // the whole subtree.
    double ms = (appkit::CACurrentMediaTime() - start) * 1000;
    Value::Object record;
    record.set("path", Value(path));
    record.set("ms", Value(ms));
    record.set("class", Value(view->layer() ? view->layer()->className() : std::string("CALayer")));
    record.set("delegate", Value(view->className()));
    auto subs = view->subviews();
    record.set("subs", Value(static_cast<int64_t>(subs.size())));
    records.push_back(std::move(record));
    // Only a subtree that took over 2 ms is broken down further, and no child deeper than depth
    // 12; a child's path appends its index, so the third child of the first reads "/0/2".
    if (depth <= 11 && ms > 2)
      for (size_t i = 0; i < subs.size(); ++i) visit(subs[i], path + "/" + std::to_string(i), depth + 1);
  };
  visit(content, "", 0);
  // Sorted by path as text, so "/10" comes before "/2"; a parent always precedes its children.
  std::sort(records.begin(), records.end(),
            [](const Value::Object& a, const Value::Object& b) { return a.find("path")->asString() < b.find("path")->asString(); });
  return records;
}

std::vector<Value::Object> pagesOf(const std::string& windowId) {
  auto window = WindowManager::shared().window(windowId);
  auto content = window ? window->contentView() : nullptr;
  if (!content) return {};
  std::vector<Value::Object> records;
  runtime::Class* velto = runtime::Class::named("VeltoWebView");
  std::function<void(const appkit::ViewRef&, int, double)> walk = [&](const appkit::ViewRef& view, int depth, double opacity) {
    double own = view->layer() ? view->layer()->opacity : 1;
    // Opacity is the product along the chain: a view at 0.5 under one at 0.5 records 0.25.
    opacity *= own;
    const std::string& name = view->className();
    // A page view is a VeltoWebView, when that class exists, or any class whose name contains
    // RenderWidgetHost or WebContentsView; the walk still continues into its subviews.
    if ((velto && view->isKindOf(*velto)) || name.find("RenderWidgetHost") != std::string::npos ||
        name.find("WebContentsView") != std::string::npos) {
      Value::Object r;
      r.set("class", Value(name));
      r.set("depth", Value(depth));
      // Its bounds in window coordinates, beside the bounds in its own.
      r.set("window", rect(view->convertRectToView(view->bounds(), nullptr)));
      r.set("visible", rect(view->bounds()));
      r.set("hidden", Value(view->isHiddenOrHasHiddenAncestor()));
      r.set("opacity", Value(opacity));
      r.set("flipped", Value(view->isFlipped()));
      records.push_back(std::move(r));
    }
    for (const auto& sub : view->subviews()) walk(sub, depth + 1, opacity);
  };
  // The content view's superviews count toward its opacity.
  double above = 1;
  for (auto up = content->superview(); up; up = up->superview()) above *= up->layer() ? up->layer()->opacity : 1;
  walk(content, 0, above);
  return records;
}

}  // namespace

ReportModule::ReportModule() : lifetime_(ModuleLifetime::make()) {}

// An instance released before its teardown ran still takes its recording and pill down.
ReportModule::~ReportModule() { teardown(); }

ReportModule::Settled ReportModule::settle(std::optional<double> maxSeconds, std::optional<double> fps,
                                           std::optional<double> maxPixelWidth) {
  // NaN and infinities count as absent.
  auto given = [](std::optional<double> v) { return v && std::isfinite(*v) ? v : std::nullopt; };
  maxSeconds = given(maxSeconds);
  fps = given(fps);
  maxPixelWidth = given(maxPixelWidth);
  Settled s;
  // For example fps 45 becomes 30, maxPixelWidth 100 becomes 320 and maxSeconds 90 becomes 60;
  // absent values give 60 s, 15 fps and 1440.
  s.maxSeconds = std::min(maxSeconds.value_or(60), 60.0);
  s.fps = std::clamp(fps.value_or(15), 1.0, 30.0);
  s.maxPixelWidth = std::clamp(maxPixelWidth.value_or(1440), 320.0, 2880.0);
  return s;
}

bool ReportModule::thumbnail(const std::string& path, const std::string& out) {
  // The probe only checks that `path` lies in the report folders and opens; videoPicture reads it
  // by path afterwards. Non-blocking so a pipe there can't stall the open.
  int probe = ReportFiles::openConfined(path, O_RDONLY | O_NONBLOCK);
  if (probe < 0) return false;
  ::close(probe);
  auto picture = reports::videoPicture(path, 1.0, 480);
  if (!picture) return false;
  auto png = picture->pngData();
  if (!png) return false;
  // Written beside and moved into place, so a failed write never leaves half a picture.
  std::string partial = out + ".partial";
  int fd = ReportFiles::openConfined(partial, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, png->data(), png->size()) == static_cast<ssize_t>(png->size());
  // Close runs whether or not the write was whole, and its failure also fails the call.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ReportFiles::renameConfined(partial, out);
  // On any failure after the open, the partial file is removed.
  if (!ok) ReportFiles::remove(partial);
  return ok;
}

void ReportModule::send(Value::Object payload) {
  std::lock_guard guard(lifetime_->lock());
  // Nothing is sent once the lifetime has ended or the module has no app context; the check and
  // the send run under the lifetime's lock.
  if (!lifetime_->isAlive() || !appContext()) return;
  sendEvent("onReport", Value(std::move(payload)));
}

void ReportModule::created() {
  std::weak_ptr<modules::Module> weak = weak_from_this();
  // Teardown is reached through a weak reference, so the lifetime's callback does not keep the
  // module alive.
  lifetime_->begin(*this, [weak] {
    if (auto self = std::static_pointer_cast<ReportModule>(weak.lock())) self->teardown();
  });
}

void ReportModule::cancelRecording() {
  // The recorder is cancelled before the reference is dropped, then the pill and monitor come
  // down.
  if (recorder_) recorder_->cancel();
  recorder_.reset();
  recording_ = false;
  endRecordingUI();
}

void ReportModule::teardown() {
  cancelRecording();
  // Uploads are cancelled under the same lock that guards their creation in uploader().
  std::lock_guard guard(uploaderLock_);
  if (uploader_) uploader_->cancelAll();
}

ReportUploader& ReportModule::uploader() {
  std::lock_guard guard(uploaderLock_);
  // Created on first use; each progress report is moved to the main queue and sent as an "upload"
  // event with id, sent and total, unless the module is gone by then.
  if (!uploader_) {
    std::weak_ptr<modules::Module> weak = weak_from_this();
    uploader_ = std::make_unique<ReportUploader>([weak](const std::string& id, int64_t sent, int64_t total) {
      dispatch::Queue::main().async([weak, id, sent, total] {
        auto self = std::static_pointer_cast<ReportModule>(weak.lock());
        if (!self) return;
        Value::Object payload;
        payload.set("type", Value("upload"));
        payload.set("id", Value(id));
        payload.set("sent", Value(sent));
        payload.set("total", Value(total));
        self->send(std::move(payload));
      });
    });
  }
  return *uploader_;
}

bool ReportModule::startRecording(const std::string& windowId, bool includePages, const std::string& path,
                                  std::optional<double> maxSeconds, std::optional<double> fps,
                                  std::optional<double> maxPixelWidth) {
  // One recording at a time: a held recorder refuses a second start.
  if (recorder_) return false;
  auto window = WindowManager::shared().window(windowId);
  if (!window) return false;
  reports::ReportRecorder::Options options;
  // Pages are left out of a private window's recording whatever the caller asked.
  options.includePages = includePages && !reports::RecordingHost::current().windowIsPrivate(window);
  Settled s = settle(maxSeconds, fps, maxPixelWidth);
  options.maxSeconds = s.maxSeconds;
  options.fps = s.fps;
  options.maxPixelWidth = s.maxPixelWidth;
  auto recorder = reports::ReportRecorder::make(window, path, options);
  if (!recorder) return false;
  std::weak_ptr<modules::Module> weak = weak_from_this();
  // Every callback handed to the recorder, pill or monitor reaches the module through this weak
  // lookup, so none of them keeps it alive, and each does nothing once it is gone.
  auto self = [weak] { return std::static_pointer_cast<ReportModule>(weak.lock()); };
  auto pill = std::make_shared<RecordingPill>(window, [self] {
    if (auto m = self()) m->stopPath();
  });
  std::weak_ptr<RecordingPill> weakPill = pill;
  recorder->onTick = [self, weakPill](double seconds) {
    auto m = self();
    if (!m) return;
    if (auto p = weakPill.lock()) p->update(seconds);
    Value::Object payload;
    payload.set("type", Value("tick"));
    payload.set("seconds", Value(seconds));
    m->send(std::move(payload));
  };
  // The pill's panel is named to the recorder as a window to leave out of the video, for as long
  // as the pill exists.
  recorder->excludedWindows = [weakPill] {
    auto p = weakPill.lock();
    return p ? std::vector<appkit::WindowRef>{p->panel()} : std::vector<appkit::WindowRef>{};
  };
  recorder->onLimit = [self] {
    if (auto m = self()) m->stopPath();
  };
  // If starting fails, the new recorder and pill are dropped here, never shown, and the module's
  // fields are untouched.
  if (!recorder->start()) return false;
  recorder_ = recorder;
  pill_ = pill;
  recording_ = true;
  pill_->show();
  // Watches key-down events inside the app: while a recorder is held, the kEscape key code stops
  // the recording and the event is swallowed by returning null; any other event passes through.
  escapeMonitor_ = appkit::NSApplication::shared().addLocalMonitorForEventsMatchingMask(
      1ull << static_cast<uint32_t>(appkit::NSEventType::keyDown), [self](const appkit::EventRef& e) -> appkit::EventRef {
        auto m = self();
        if (m && m->recorder_ && e->type() == appkit::NSEventType::keyDown && e->keyCode() == kEscape) {
          m->stopPath();
          return nullptr;
        }
        return e;
      });
  return true;
}

void ReportModule::endRecordingUI() {
  if (pill_) {
    // Detached from its parent before being ordered out, so the parent window no longer carries
    // it.
    if (auto parent = pill_->panel()->parentWindow()) parent->removeChildWindow(pill_->panel());
    pill_->panel()->orderOut(nullptr);
    pill_.reset();
  }
  if (escapeMonitor_) {
    appkit::NSApplication::shared().removeMonitor(*escapeMonitor_);
    escapeMonitor_.reset();
  }
}

void ReportModule::stopPath() {
  // The recorder is taken out first, so a second stop from the pill, the key monitor or the limit
  // finds nothing and returns.
  auto recorder = std::move(recorder_);
  recorder_.reset();
  if (!recorder) return;
  recording_ = false;
  endRecordingUI();
  std::weak_ptr<modules::Module> weak = weak_from_this();
  // The completion keeps the recorder alive by capturing it, and sends a "stopped" event with the
  // result, or null when there is none.
  recorder->stop([weak, recorder](std::optional<Value::Object> result) {
    auto m = std::static_pointer_cast<ReportModule>(weak.lock());
    if (!m) return;
    Value::Object payload;
    payload.set("type", Value("stopped"));
    payload.set("result", result ? Value(std::move(*result)) : Value(nullptr));
    m->send(std::move(payload));
  });
}

modules::ModuleDefinition ReportModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::ReportNative(), d);
  d.onCreate([this] { created(); });
  // Destruction ends the lifetime; teardown itself runs from the lifetime's callback set in
  // created() or from the destructor.
  d.onDestroy([this] { lifetime_->end(); });
  d.view<ReportVideoView>([](modules::ViewBuilder<ReportVideoView>& v) {
    v.prop("path", [](ReportVideoView& view, std::optional<std::string> path) { view.setPath(std::move(path)); });
    v.prop("playing", [](ReportVideoView& view, bool playing) { view.setPlaying(playing); });
  });
  declared.implement("draftDirectory", [] { return ReportFiles::draftDirectory(); })
      .implement("fileSize", [](std::string path) { return ReportFiles::size(path); })
      .implement("removeFile", [](std::string path) { ReportFiles::remove(path); })
      .implement("startRecording",
                 [this](std::string windowId, bool includePages, std::string path, std::optional<double> maxSeconds,
                        std::optional<double> fps, std::optional<double> maxPixelWidth) {
                   return startRecording(windowId, includePages, path, maxSeconds, fps, maxPixelWidth);
                 })
      .implement("stopRecording",
                 [this] {
                   // Answers whether a recording was running before this stop.
                   bool running = recorder_ != nullptr;
                   stopPath();
                   return running;
                 })
      .implement("cancelRecording", [this] { cancelRecording(); })
      .implement("isRecording", [this] { return recording_.load(std::memory_order_acquire); })
      .implement("recordingThumbnail", [](std::string path, std::string out) { return thumbnail(path, out); })
      .implement("gzipFile",
                 [](std::string source, std::string destination, bool removeSource) {
                   // removeSource acts only after success: a failed gzip throws out of orReject
                   // before the removal.
                   int64_t written = orReject([&] { return ReportFiles::gzipFile(source, destination); });
                   if (removeSource) ReportFiles::remove(source);
                   return written;
                 })
      .implement("gzipText",
                 [](std::string text, std::string destination) {
                   return orReject([&] { return ReportFiles::gzipText(text, destination); });
                 })
      .implement("upload",
                 [this](std::string id, std::string url, std::string method, std::map<std::string, std::string> headers,
                        std::string path, modules::Promise promise) {
                   // The promise is shared so the upload's completion, whenever it runs, can
                   // resolve it with the result object.
                   auto shared = std::make_shared<modules::Promise>(std::move(promise));
                   uploader().upload(id, url, method, headers, path,
                                     [shared](Value::Object result) { shared->resolve(Value(std::move(result))); });
                 })
      .implement("cancelUploads",
                 [this] {
                   std::lock_guard guard(uploaderLock_);
                   if (uploader_) uploader_->cancelAll();
                 })
      .implement("devRenderCost", [](std::string windowId) { return renderCost(windowId); })
      .implement("devSnapshotPill",
                 [this](std::string path) -> std::optional<std::map<std::string, double>> {
                   // Answers nothing while no recording pill is up.
                   if (!pill_) return std::nullopt;
                   return pill_->snapshot(path);
                 })
      .implement("devRecordingPages",
                 [](std::string windowId) {
                   auto window = WindowManager::shared().window(windowId);
                   auto content = window ? window->contentView() : nullptr;
                   if (!content) return std::vector<Value::Object>{};
                   // The pages found by scanning the window's content view, described for the
                   // test.
                   return reports::describe(reports::scan(content, true).pages);
                 })
      .implement("devPlaceWindow",
                 [](std::string windowId, std::vector<double> frame) {
                   // Only a background instance may move windows; frame is x, y, width, height.
                   if (!backgroundInstance() || frame.size() != 4) return false;
                   auto window = WindowManager::shared().window(windowId);
                   if (!window) return false;
                   window->setFrame({{frame[0], frame[1]}, {frame[2], frame[3]}}, true);
                   return true;
                 })
      .implement("devWindowServerAlpha",
                 [](int64_t windowNumber, double alpha) {
                   if (!backgroundInstance()) return false;
                   // The window server's private calls, where a system has them; none here.
                   using Connection = int (*)();
                   using SetAlpha = int (*)(int, int, float);
                   auto connection = reinterpret_cast<Connection>(dlsym(RTLD_DEFAULT, "CGSMainConnectionID"));
                   auto setAlpha = reinterpret_cast<SetAlpha>(dlsym(RTLD_DEFAULT, "CGSSetWindowAlpha"));
                   // The window number must fit an int before it is narrowed for the call.
                   if (!connection || !setAlpha || windowNumber < INT32_MIN || windowNumber > INT32_MAX) return false;
                   return setAlpha(connection(), static_cast<int>(windowNumber), static_cast<float>(alpha)) == 0;
                 })
      .implement("devPages", [](std::string windowId) { return pagesOf(windowId); });
  declared.finish();
  return d;
}
