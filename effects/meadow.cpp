/*
 * Hosts the animated scene page natively. It locates the scene bundle's resource folder and poster
 * list once per process, picks the poster whose aspect is closest to the view's, and decodes it
 * off the main thread. MeadowView loads the page into a web view, choosing day or night by the URL
 * fragment, but only while the view is in a window; it tears the page down when the view leaves. A
 * MeadowMessages object, made fresh for each load, filters navigation and forwards the page's
 * messages to pageSaid. The first "ready" fades the page in over the poster and unlocks sendNight.
 * MeadowModule exposes the view's props and events to the UI, along with two debugging functions.
 */
#include "effects/meadow.h"

#include "effects/halo.h"  // reduceMotion

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "effects/effects_host.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/layer.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/module_definition.h"
#include "platform/modules/promise.h"
#include "platform/webkit/content_world.h"
#include "platform/webkit/display.h"
#include "platform/webkit/user_content_controller.h"
#include "platform/webkit/web_view_configuration.h"
#include "platform/webkit/website_data_store.h"

namespace effects {
namespace {

// The dynamic_cast to a reference throws std::bad_cast unless the receiver really is a MeadowView.
MeadowView& meadow(runtime::Object& o) { return dynamic_cast<MeadowView&>(o); }

bool isFile(const std::string& path) {
  struct stat st {};
  // stat follows symlinks, so a link to a regular file passes; a folder or a missing path gives
  // false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unopenable file gives none. Binary mode keeps the bytes exact, which the PNG decoding
  // relies on.
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<std::string> pagePath() {
  const auto& folder = MeadowPoster::sceneFolder();
  if (!folder) return std::nullopt;
  std::string page = *folder + "/index.html";
  // Without a regular index.html, load() returns without making a web view.
  return isFile(page) ? std::optional<std::string>(page) : std::nullopt;
}

}  // namespace

// ---- posters

const std::optional<std::string>& MeadowPoster::sceneFolder() {
  // A function-local static is initialised once, thread-safely. A missing bundle is cached as none
  // for the life of the process.
  static const std::optional<std::string> folder = []() -> std::optional<std::string> {
    std::string bundle = foundation::Bundle::main().resourcePath() + "/VeltoMeadow.bundle";
    if (!velto::files::isFolder(bundle)) return std::nullopt;
    std::string resources = foundation::Bundle(bundle).resourcePath();
    if (!velto::files::isFolder(resources)) return std::nullopt;
    return resources;
  }();
  return folder;
}

std::vector<MeadowPoster> MeadowPoster::parse(std::string_view json) {
  auto value = velto::parseJSON(json);
  if (!value || !value->isArray()) return {};
  std::vector<MeadowPoster> out;
  for (const auto& entry : value->asArray()) {
    // A non-object entry yields null pointers here, which the check below rejects.
    const velto::Value* state = entry.isObject() ? entry.find("state") : nullptr;
    const velto::Value* file = entry.isObject() ? entry.find("file") : nullptr;
    const velto::Value* aspect = entry.isObject() ? entry.find("aspect") : nullptr;
    const velto::Value* horizon = entry.isObject() ? entry.find("horizon") : nullptr;
    if (!state || !state->isString() || !file || !file->isString() || !aspect || !aspect->isNumber() || !horizon ||
        !horizon->isNumber())
      return {};  // one bad entry spoils the list
    // Order is kept, and nearest() relies on it to break ties in favour of the earlier entry.
    out.push_back({state->asString(), file->asString(), aspect->asDouble(), horizon->asDouble()});
  }
  return out;
}

const std::vector<MeadowPoster>& MeadowPoster::all() {
  static const std::vector<MeadowPoster> posters = []() -> std::vector<MeadowPoster> {
    const auto& folder = sceneFolder();
    if (!folder) return {};
    auto text = readFile(*folder + "/posters.json");
    // An unreadable file or malformed JSON leaves the list empty, so no poster is ever shown.
    return text ? parse(*text) : std::vector<MeadowPoster>{};
  }();
  return posters;
}

std::optional<MeadowPoster> MeadowPoster::nearest(const std::vector<MeadowPoster>& posters, double aspect,
                                                  bool reduceMotion) {
  std::string wanted = reduceMotion ? "morning" : "dawn";
  std::optional<MeadowPoster> best;
  double distance = 0;
  for (const auto& p : posters) {
    if (p.state != wanted) continue;
    // The distance is the log of the ratio, so it is symmetric in proportion. For a view of 1.6, a
    // poster of 1.5 scores |ln(1.5/1.6)|≈0.0645 and one of 1.7 scores ln(1.7/1.6)≈0.0606, so 1.7
    // wins.
    double d = std::fabs(std::log(p.aspect / aspect));
    // The comparison is strict, so on a tie the first poster found stays.
    if (!best || d < distance) {  // NaN never wins over a poster already taken
      best = p;
      distance = d;
    }
  }
  return best;
}

std::optional<std::string> MeadowPoster::path() const {
  const auto& folder = sceneFolder();
  if (!folder) return std::nullopt;
  return *folder + "/" + file;
}

void MeadowPoster::decode(std::function<void(appkit::CGImageRef)> completion) const {
  // The path is resolved on the calling thread and captured by value, so the background block
  // touches no member state.
  auto where = path();
  dispatch::Queue::global(dispatch::QoS::userInteractive).async([where, completion = std::move(completion)] {
    appkit::CGImageRef image;
    if (where)
      if (auto bytes = readFile(*where)) image = appkit::CGImage::fromPNG(*bytes);
    // If there is no path or the read fails, the completion still runs, with a default-constructed
    // image.
    dispatch::Queue::main().async([completion, image] { completion(image); });
  });
}

// ---- messages

bool MeadowMessages::allows(const std::string& url, const std::string& page, bool mainFrame) {
  // Stripping the fragment lets #day and #night reloads through. Any other file, any query string,
  // or any subframe is refused.
  return mainFrame && velto::url::withoutFragment(url) == page;
}

std::optional<std::string> MeadowMessages::stateOf(const velto::Value& body) {
  const velto::Value* state = body.isObject() ? body.find("state") : nullptr;
  if (!state || !state->isString()) return std::nullopt;
  return state->asString();
}

void MeadowMessages::userContentController(webkit::WKUserContentController&, const webkit::WKScriptMessage& message) {
  auto state = stateOf(message.body);
  if (!state) return;
  // The weak reference means the handler never keeps the view alive; messages arriving after the
  // view is gone are dropped.
  if (auto v = view.lock()) v->pageSaid(*state, message.body);
}

void MeadowMessages::decidePolicyForNavigationAction(webkit::WKWebView&, const webkit::WKNavigationAction& action,
                                                     std::function<void(webkit::WKNavigationActionPolicy)> decide) {
  // A request that opens a new window is treated as not main-frame, so it is cancelled.
  bool main = action.targetsMainFrame && !action.opensNewWindow;
  decide(!action.request.url.empty() && allows(action.request.url, page, main) ? webkit::WKNavigationActionPolicy::allow
                                                                              : webkit::WKNavigationActionPolicy::cancel);
}

void MeadowMessages::didFailNavigation(webkit::WKWebView&, const webkit::NSError&) {
  // A failed navigation only marks the timeline in pageSaid; the poster stays up and the page
  // stays transparent.
  if (auto v = view.lock()) v->pageSaid("failed", velto::Value::object());
}

void MeadowMessages::webContentProcessDidTerminate(webkit::WKWebView&) {
  if (auto v = view.lock()) v->pageSaid("failed", velto::Value::object());
}

// ---- the view

runtime::Class& MeadowView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoMeadowView", &modules::ReactView::runtimeClass());
    // Returning a null view sends every click through to whatever lies beneath.
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    c.method(appkit::sel::acceptsFirstResponder, [](runtime::Object&) { return false; });
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      // The inherited setter runs first so that frameSizeChanged reads the new bounds.
      runtime::callInherited(c, appkit::sel::setFrameSize, o, size);
      meadow(o).frameSizeChanged();
    });
    c.method(appkit::sel::viewDidMoveToWindow, [&c](runtime::Object& o) {
      runtime::callInherited(c, appkit::sel::viewDidMoveToWindow, o);
      meadow(o).movedToWindow();
    });
    return c;
  }();
  return cls;
}

std::weak_ptr<MeadowView>& MeadowView::live() {
  // These statics are allocated once and never deleted, so they remain usable during static
  // destruction.
  static auto* view = new std::weak_ptr<MeadowView>();
  return *view;
}

velto::Value::Object& MeadowView::lastTimeline() {
  static auto* timeline = new velto::Value::Object();
  return *timeline;
}

MeadowView::MeadowView(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()),
      modules::View(std::move(context)),
      clip(appkit::NSView::make({})),
      pageHost(appkit::NSView::make({})),
      poster(appkit::NSView::make({})),
      created(appkit::CACurrentMediaTime()) {
  clip->setWantsLayer(true);
  clip->layer()->masksToBounds = true;
  poster->setWantsLayer(true);
  poster->layer()->contentsGravity = "resize";
  // The callback captures this, which is why the destructor removes the observer.
  scaleObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
      "VeltoInterfaceScaleDidChange", nullptr, [this](const foundation::Notification&) { fitPage(); });
}

void MeadowView::didMake() {
  // pageHost is added after clip, so the web view is drawn above the poster. clip masks the poster
  // to its bounds.
  clip->addSubview(poster);
  addSubview(clip);
  addSubview(pageHost);
}

MeadowView::~MeadowView() {
  foundation::NotificationCenter::defaultCenter().removeObserver(scaleObserver_);
  if (webView) {
    // A page still loaded when the view is destroyed gets its "meadow" handler unregistered and is
    // closed.
    webView->configuration()->userContentController->removeScriptMessageHandler(webkit::WKContentWorld::page(), "meadow");
    webView->close();
  }
}

// creeper only changes the fragment at night.
std::string MeadowView::fragment() const { return night ? (creeper ? "#night-creeper" : "#night") : "#day"; }

void MeadowView::load() {
  auto page = pagePath();
  if (!page) return;
  if (!webkit::Display::openForPages()) return;  // said once; the scene stays empty
  std::string pageURL = velto::strings::fileURL(*page);
  auto self = std::dynamic_pointer_cast<MeadowView>(shared_from_this());
  auto handler = std::make_shared<MeadowMessages>(self, pageURL);
  // The fragment already carries the current night value, so pageNight starts equal to night and
  // sendNight stays quiet until night changes.
  ready = false;
  pageNight = night;
  poster->setHidden(night);

  auto configuration = std::make_shared<webkit::WKWebViewConfiguration>();
  // The non-persistent store means nothing the page stores survives the load.
  configuration->websiteDataStore = webkit::WKWebsiteDataStore::nonPersistent();
  configuration->userContentController = webkit::WKUserContentController::make();
  configuration->userContentController->addScriptMessageHandler(handler, webkit::WKContentWorld::page(), "meadow");
  configuration->preferences.javaScriptCanOpenWindowsAutomatically = false;
  configuration->preferences.elementFullscreenEnabled = false;
  configuration->mediaTypesRequiringUserActionForPlayback =
      webkit::WKAudiovisualMediaTypes::audio | webkit::WKAudiovisualMediaTypes::video;
  auto view = webkit::WKWebView::make(pageHost->bounds(), configuration);
  // If the web view can't be made, webView stays null and the handler is discarded.
  if (!view) return;
  view->setNavigationDelegate(handler);
  // The page stays invisible until "ready", leaving the poster in view.
  view->setAlphaValue(0);
  pageHost->addSubview(view);
  webView = view;
  fitPage();
  messages = handler;

  live() = self;
  timeline = velto::Value::Object();
  mark("created");
  // The page reads its variant from the fragment; it may read the whole scene folder.
  view->loadRequest({pageURL + fragment()});
  // This call must come after webView is set, because placePoster returns early without a web
  // view.
  placePoster();
}

void MeadowView::tearDown() {
  if (!webView) return;
  webView->configuration()->userContentController->removeScriptMessageHandler(webkit::WKContentWorld::page(), "meadow");
  // Clearing the delegate first stops a late navigation failure from reaching pageSaid during
  // teardown.
  webView->setNavigationDelegate({});
  webView->stopLoading();
  webView->removeFromSuperview();
  webView->close();
  webView.reset();
  messages.reset();
  mark("tornDown");
}

void MeadowView::fitPage() {
  pageHost->setFrame({{0, 0}, bounds().size});
  EffectsHost::current().fitPageHost(pageHost);
  if (!webView) return;
  webView->setFrame({{0, 0}, pageHost->bounds().size});
  double scale = EffectsHost::current().interfaceScale();
  // The zoom is only set when it differs from the interface scale, which avoids redundant
  // relayouts.
  if (webView->pageZoom() != scale) webView->setPageZoom(scale);
}

void MeadowView::placePoster() {
  if (!webView) return;
  // Before "ready" the poster follows the requested night; afterwards it follows what the page was
  // last told.
  bool nightNow = ready ? pageNight : night;
  double W = bounds().size.width, H = bounds().size.height;
  // Zero or NaN bounds and night scenes show no poster.
  if (nightNow || !(W > 0) || !(H > 0)) return;
  // The poster is chosen once per view, at the first usable size; later aspect changes keep that
  // choice.
  if (!posterChoice) {
    auto choice = MeadowPoster::nearest(MeadowPoster::all(), W / H, reduceMotion());
    if (!choice) return;
    posterChoice = choice;
    if (choice->path()) {
      std::weak_ptr<runtime::Object> weak = weak_from_this();
      choice->decode([weak](appkit::CGImageRef image) {
        auto self = std::dynamic_pointer_cast<MeadowView>(weak.lock());
        if (!self || !image) return;
        self->posterImage = image;
        self->poster->layer()->contents = image;
        self->mark("poster");
        // placePoster is called again so the freshly decoded image gets laid out.
        self->placePoster();
      });
    }
  }
  if (!posterImage) return;
  appkit::CATransaction::begin();
  // Implicit layer animations are disabled so the poster jumps straight to its frame.
  appkit::CATransaction::setDisableActions(true);
  double w = posterImage->width(), h = posterImage->height();
  // The image is scaled to fill the view. For a 1000×500 view and an 800×800 image, s = max(1.25,
  // 0.625) = 1.25, giving 1000×1000; with horizon 0.2, top = -500×0.2 = -100, cutting 100 off the
  // top and 400 off the bottom.
  double s = std::max(W / w, H / h);
  double top = (H - s * h) * posterChoice->horizon;  // below the view's top edge
  // In unflipped coordinates the same example gives y = 500 + 100 - 1000 = -400.
  double y = clip->isFlipped() ? top : H - top - s * h;
  poster->setFrame({{(W - s * w) / 2, y}, {s * w, s * h}});
  appkit::CATransaction::commit();
}

void MeadowView::setNight(bool value) {
  if (value == night) return;
  night = value;
  // Once the page is ready the poster is gone, so only the page needs to hear about the change.
  if (!ready) {
    poster->setHidden(night);
    placePoster();
  }
  sendNight();
}

void MeadowView::setCreeper(bool value) {
  if (value == creeper) return;
  creeper = value;
  // The variant is read only from the URL fragment, so a loaded page is reloaded; without a page,
  // the next load picks up the new value.
  if (webView) {
    tearDown();
    load();
  }
}

void MeadowView::pageSaid(const std::string& state, const velto::Value& body) {
  if (state == "ready") {
    // A duplicate "ready", or one arriving after teardown, is ignored.
    if (ready || !webView) return;
    ready = true;
    mark("firstFrame");
    // This catches a night change made while the page was still loading.
    sendNight();
    onReady(velto::Value::object());
    // The page fades in over the poster, which goes once the fade is done.
    std::weak_ptr<runtime::Object> weak = weak_from_this();
    auto hidePoster = [weak] {
      if (auto self = std::dynamic_pointer_cast<MeadowView>(weak.lock())) self->poster->setHidden(true);
    };
    // The model alpha is set to 1 so the page stays visible after the opacity animation ends.
    webView->setAlphaValue(1);
    if (auto layer = webView->layer()) {
      auto fade = std::make_shared<appkit::CABasicAnimation>();
      fade->keyPath = "opacity";
      fade->fromValue = velto::Value(0.0);
      fade->toValue = velto::Value(1.0);
      fade->duration = 0.4;
      fade->timingFunction = std::array<double, 4>{0.37, 0, 0.63, 1};
      // The animation's finished flag is ignored, so the poster hides even when the fade is
      // interrupted.
      fade->didStop = [hidePoster](bool) { hidePoster(); };
      layer->addAnimation(fade, "meadowFadeIn");
    } else {
      // Without a layer, the poster hides after the same 0.4 s the fade would take.
      dispatch::Queue::main().after(std::chrono::milliseconds(400), hidePoster);
    }
  } else if (state == "boom") {
    onBoom(velto::Value::object());
  } else if (state == "tone") {
    if (auto payload = tonePayload(body)) onTone(*payload);
  } else if (state == "failed") {
    mark("failed");
  }
}

std::optional<velto::Value> MeadowView::tonePayload(const velto::Value& body) {
  const velto::Value* tone = body.isObject() ? body.find("tone") : nullptr;
  if (!tone || !tone->isString()) return std::nullopt;
  // Reaching this line means tone was found, so body is an object and find is valid here.
  const velto::Value* halo = body.find("halo");
  return velto::Value::object({{"tone", tone->asString()}, {"halo", halo && halo->isNumber() ? *halo : velto::Value()}});
}

void MeadowView::sendNight() {
  if (!ready || !webView || pageNight == night) return;
  // pageNight is updated before the script runs, and any script error is discarded.
  pageNight = night;
  webView->evaluateJavaScript(std::string("meadowNight(") + (night ? "true" : "false") + ")",
                              webkit::WKContentWorld::page(), [](velto::Value, std::optional<std::string>) {});
}

void MeadowView::mark(const std::string& name) {
  // A repeated milestone name overwrites its earlier time.
  timeline.set(name, (appkit::CACurrentMediaTime() - created) * 1000);
  lastTimeline() = timeline;  // there is no web process identifier to add here
}

void MeadowView::movedToWindow() {
  // The page lives only while the view is in a window; leaving the window tears it down, and
  // re-entering reloads it.
  if (window()) {
    if (!webView) load();
  } else {
    tearDown();
  }
}

void MeadowView::frameSizeChanged() {
  // clip is resized first; the page and the poster are then fitted to the new bounds.
  clip->setFrame({{0, 0}, bounds().size});
  fitPage();
  placePoster();
}

// ---- the module

modules::ModuleDefinition MeadowModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoMeadow");
  // Returns the timeline last written by any view, including one already destroyed.
  d.asyncFunction("debugState", dispatch::Queue::main(), [] { return velto::Value(MeadowView::lastTimeline()); });
  // Running scripts in the scene is for tests: other instances answer nothing.
  d.asyncFunction("debugEval", dispatch::Queue::main(), [](std::string script, modules::Promise promise) {
    auto view = MeadowView::live().lock();
    // Outside a test instance, with no live view, or after teardown, the promise resolves with no
    // value.
    if (!EffectsHost::current().testInstance() || !view || !view->webView) {
      promise.resolve();
      return;
    }
    view->webView->callAsyncJavaScript(script, {}, webkit::WKContentWorld::page(),
                                       [promise](velto::Value result, std::optional<std::string> error) {
                                         // Script errors resolve as {"error": …} rather than
                                         // rejecting the promise.
                                         if (error)
                                           promise.resolve(velto::Value::object({{"error", *error}}));
                                         else
                                           promise.resolve(std::move(result));
                                       });
  });
  using V = MeadowView;
  d.view<V>([](modules::ViewBuilder<V>& v) {
    v.prop("night", [](V& view, bool night) { view.setNight(night); })
        .prop("creeper", [](V& view, bool creeper) { view.setCreeper(creeper); })
        .events({"onTone", "onReady", "onBoom"});
  });
  return d;
}

}  // namespace effects
