/*
 * Effect views are drawn by running a registered C++ fragment function once per pixel on the CPU,
 * after the shader source text passes a check. A MetalSurface owns an EffectCanvas subview.
 * didMake points the canvas's draw hook at drawFrame, gets a Pipeline (built once per type name,
 * then reused) and unpauses the canvas so its display link ticks. On each frame the subclass's
 * encode fills FragmentBytes, render fills an RGBA buffer in bands of rows across threads, and the
 * bitmap becomes the canvas layer's contents. Process-wide tables hold the registered fragments,
 * the built pipelines and the live surfaces.
 */
#include "effects/metal_surface.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "base/png.h"
#include "effects/effects_host.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/window.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/dispatch.h"

namespace effects {

// This text is put before every subclass's shader source only so the source check can run over it.
// Its S and oklabToSRGB do the same sums as shading::S and srgb on the CPU side.
const char* const kShaderLibrarySource = R"(#include <metal_stdlib>
using namespace metal;

struct FullscreenOut {
  float4 position [[position]];
  float2 uv;
};

vertex FullscreenOut fullscreenVertex(uint vid [[vertex_id]]) {
  const float2 positions[4] = {float2(-1, -1), float2(1, -1), float2(-1, 1), float2(1, 1)};
  const float2 uvs[4] = {float2(0, 1), float2(1, 1), float2(0, 0), float2(1, 0)};
  FullscreenOut out;
  out.position = float4(positions[vid], 0, 1);
  out.uv = uvs[vid];
  return out;
}

static float S(float x) { return x * x * (3.0 - 2.0 * x); }

static float3 oklabToSRGB(float3 lab) {
  float l = lab.x + 0.3963377774 * lab.y + 0.2158037573 * lab.z;
  float m = lab.x - 0.1055613458 * lab.y - 0.0638541728 * lab.z;
  float s = lab.x - 0.0894841775 * lab.y - 1.2914855480 * lab.z;
  l = l * l * l; m = m * m * m; s = s * s * s;
  float3 rgb = float3(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
                      -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
                      -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s);
  float3 a = abs(rgb);
  return select(sign(rgb) * (1.055 * pow(a, 1.0 / 2.4) - 0.055), rgb * 12.92, a <= 0.0031308);
}
)";

namespace {

// Keyed by the fragment name a source declares. The map is heap-allocated and never deleted, so it
// can still be used while other static objects are destroyed.
std::map<std::string, FragmentFunction>& fragments() {
  static auto* map = new std::map<std::string, FragmentFunction>();
  return *map;
}
// Keyed by typeName, so each subclass is checked only once. A failed check is not cached, and the
// next surface of that type tries again.
std::map<std::string, Pipeline>& pipelines() {
  static auto* map = new std::map<std::string, Pipeline>();
  return *map;
}
// Constructors append and destructors remove, so the order is creation order.
std::vector<MetalSurface*>& live() {
  static auto* list = new std::vector<MetalSurface*>();
  return *list;
}

// A reference dynamic_cast, so it throws std::bad_cast if the object is not a MetalSurface.
MetalSurface& surface(runtime::Object& o) { return dynamic_cast<MetalSurface&>(o); }

// The checks of our stand-in compiler: the source must declare the fragment function by name and
// keep its brackets balanced; the error reads as a compiler's would.
std::optional<std::string> compileError(const std::string& source, const std::string& name) {
  // The counts run in one pass, so a closer that comes before its opener fails at once. For
  // example, ")(" fails on its first character even though the totals balance. Brackets inside
  // comments and strings are counted too.
  int braces = 0, parens = 0;
  for (char c : source) {
    braces += c == '{' ? 1 : c == '}' ? -1 : 0;
    parens += c == '(' ? 1 : c == ')' ? -1 : 0;
    if (braces < 0 || parens < 0) return "program_source: error: extraneous closing bracket";
  }
  if (braces != 0 || parens != 0) return "program_source: error: expected '}' at end of input";
  // The source must contain "fragment " somewhere, and the name with a space before it and "("
  // after it, such as " powerUpFragment(".
  if (source.find("fragment ") == std::string::npos || source.find(" " + name + "(") == std::string::npos)
    return "no function named '" + name + "' in the library";
  // Even when the text matches, a name with no registered CPU function fails with the same
  // message, so a Pipeline never holds a null fragment.
  if (!fragments().count(name)) return "no function named '" + name + "' in the library";
  return std::nullopt;
}

// A drawable must be a finite size within what a texture may have (16,384 pixels a side): a
// view sized from the UI's numbers never makes an endless bitmap or an undefined cast.
bool drawableFits(double w, double h) {
  // Rejects NaN, infinity and anything below one pixel. A width of 0.5 fails even though it is
  // positive.
  return std::isfinite(w) && std::isfinite(h) && w >= 1 && h >= 1 && w <= 16384 && h <= 16384;
}

// A fragment's NaN (a halo too small for its inset divides by zero) is stored as 0, as a GPU does.
uint8_t unorm(float v) { return v > 0 ? static_cast<uint8_t>(std::lround(std::min(v, 1.0f) * 255.0f)) : 0; }

}  // namespace

void FragmentBytes::set(size_t index, const void* bytes, size_t length) {
  // Grows the list so that any index can be set. Skipped indices stay empty, and read turns an
  // empty slot into a zero value.
  if (slots_.size() <= index) slots_.resize(index + 1);
  // Replaces what was in the slot before with a copy of the given bytes.
  slots_[index].assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
}

const std::vector<uint8_t>& FragmentBytes::at(size_t index) const {
  // An index out of range returns a shared empty vector instead of throwing.
  static const std::vector<uint8_t> none;
  return index < slots_.size() ? slots_[index] : none;
}

runtime::Class& EffectCanvas::runtimeClass() {
  static runtime::Class& cls = runtime::Class::define("VeltoEffectCanvas", &appkit::NSView::runtimeClass());
  return cls;
}

// The view is layer-backed so that drawFrame can hand its bitmap to layer()->contents.
EffectCanvas::EffectCanvas() : appkit::NSView(runtimeClass()) { setWantsLayer(true); }

// Pausing invalidates and drops the link. Unpausing makes a link only when none exists, so
// repeated calls never stack links.
void EffectCanvas::setPaused(bool on) {
  paused = on;
  if (on) {
    if (link_) link_->invalidate();
    link_.reset();
    return;
  }
  if (link_) return;
  // The callback holds only a weak pointer, so the link never keeps the canvas alive.
  // shared_from_this needs the canvas to be owned by a shared_ptr, as metalView is.
  std::weak_ptr<EffectCanvas> weak = std::static_pointer_cast<EffectCanvas>(shared_from_this());
  link_ = appkit::CADisplayLink::make(window() ? window()->screen() : appkit::NSScreen::mainScreen(),
                                      [weak](appkit::CADisplayLink&) {
                                        if (auto canvas = weak.lock()) canvas->tick();
                                      });
  // The rate is read only when the link is made. A later change to preferredFramesPerSecond takes
  // effect after a pause and an unpause.
  link_->setPreferredFrameRateRange({0, 0, static_cast<float>(preferredFramesPerSecond)});
  link_->addToMainRunLoop();
}

void EffectCanvas::tick() {
  // paused is checked again, so a tick that arrives after pausing draws nothing.
  if (!paused && draw) draw();
}

void EffectCanvas::setNeedsDisplay() {
  // Requests coalesce. Three calls before the main queue runs give one draw, and the calls are
  // ignored unless enableSetNeedsDisplay is on.
  if (!enableSetNeedsDisplay || pending_) return;
  pending_ = true;
  std::weak_ptr<EffectCanvas> weak = std::static_pointer_cast<EffectCanvas>(shared_from_this());
  dispatch::Queue::main().async([weak] {
    auto canvas = weak.lock();
    if (!canvas) return;
    // The flag is cleared before drawing, so a request made during the draw queues another one.
    canvas->pending_ = false;
    if (canvas->draw) canvas->draw();
  });
}

runtime::Class& MetalSurface::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoMetalSurface", &modules::ReactView::runtimeClass());
    // Returning an empty view from hit testing means the surface never takes mouse events.
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      runtime::callInherited(c, appkit::sel::setFrameSize, o, size);
      MetalSurface& s = surface(o);
      s.metalView->setFrame(s.bounds());
      // The drawable size is in whole pixels. For example, 100.4 × 50 points at scale 2 gives 200
      // × 100.
      if (s.metalView->autoResizeDrawable) s.metalView->drawableSize = s.pixelSize(size);
      // This has effect only in on-demand mode, because setNeedsDisplay returns early otherwise.
      s.metalView->setNeedsDisplay();
    });
    return c;
  }();
  return cls;
}

MetalSurface::MetalSurface(runtime::Class& cls, std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(cls), modules::View(std::move(context)), metalView(std::make_shared<EffectCanvas>()) {
  metalView->autoresizingMask = 2 | 16;
  // This pointer is removed again in the destructor, and instances reads it back only through
  // weak_from_this.
  live().push_back(this);
}

void MetalSurface::didMake() {
  addSubview(metalView);
  // The canvas is this surface's own subview; the destructor clears the hook before it goes.
  metalView->draw = [this] { drawFrame(); };
  // Virtual calls such as typeName and shaderSource reach the subclass here, which they could not
  // do in the constructor.
  pipeline = makePipeline(*this);
  // The canvas is unpaused before surfaceDidLoad, so the subclass gets the final say over the
  // drawing mode.
  metalView->setPaused(false);
  surfaceDidLoad();
}

MetalSurface::~MetalSurface() {
  // The hook is cleared first, so a tick or main-queue draw still pending on the canvas cannot
  // call into a destroyed surface.
  metalView->draw = nullptr;
  metalView->setPaused(true);
  auto& list = live();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::optional<Pipeline> MetalSurface::makePipeline(const MetalSurface& surface) {
  auto cached = pipelines().find(surface.typeName());
  // A cache hit skips the check, so the premultipliedOutput of the first surface of a type is used
  // for all of them.
  if (cached != pipelines().end()) return cached->second;
  std::string source = std::string(kShaderLibrarySource) + surface.shaderSource();
  if (auto error = compileError(source, surface.fragmentName())) {
    velto::log::line("VeltoShaders", std::string("[VeltoShaders] ") + surface.typeName() + " pipeline failed: " + *error);
    return std::nullopt;
  }
  // compileError already confirmed the name is registered, so operator[] finds an existing entry.
  Pipeline made{fragments()[surface.fragmentName()], surface.premultipliedOutput()};
  pipelines()[surface.typeName()] = made;
  return made;
}

float MetalSurface::frameInterval() const {
  double f = metalView->preferredFramesPerSecond;
  // Rates below 2 count as 1 frame a second. For example, 60 gives about 0.0167 s and 0 gives 1 s.
  return static_cast<float>(1 / (f < 2 ? 1 : f));
}

void MetalSurface::pauseAfterThisFrame() {
  std::weak_ptr<runtime::Object> weak = weak_from_this();
  // Deferring the pause to the main queue lets the frame being encoded still be drawn. The weak
  // pointer skips a surface that is gone by then.
  dispatch::Queue::main().async([weak] {
    if (auto self = std::dynamic_pointer_cast<MetalSurface>(weak.lock())) self->metalView->setPaused(true);
  });
}

double MetalSurface::backingScale() const { return window() ? window()->backingScaleFactor() : 2; }

appkit::NSSize MetalSurface::pixelSize(appkit::NSSize points) const {
  double scale = backingScale();
  // Flooring keeps the pixel size whole and never larger than the scaled size.
  return {std::floor(points.width * scale), std::floor(points.height * scale)};
}

// A later registration under the same name replaces the earlier one, but pipelines already built
// keep the old pointer.
void MetalSurface::registerFragment(const std::string& name, FragmentFunction fragment) { fragments()[name] = fragment; }

std::vector<uint8_t> MetalSurface::render(const Pipeline& pipeline, const FragmentBytes& bytes, int width, int height) {
  // Zeroed RGBA, four bytes a pixel, rows from the top down.
  std::vector<uint8_t> out(size_t(width) * height * 4, 0);
  auto rows = [&](int from, int to) {
  for (int y = from; y < to; ++y)
    for (int x = 0; x < width; ++x) {
      // Samples at pixel centres. For example, x = 0 with width 4 gives u = 0.125.
      float u = (x + 0.5f) / width, v = (y + 0.5f) / height;
      Float4 c = pipeline.fragment(u, v, bytes);
      // Only alpha is clamped here. Colour channels are clamped later by unorm.
      float a = std::clamp(c[3], 0.0f, 1.0f);
      // Blending over the clear colour: one or source alpha for colour, one for alpha.
      float k = pipeline.premultipliedOutput ? 1.0f : a;
      uint8_t* p = &out[(size_t(y) * width + x) * 4];
      p[0] = unorm(c[0] * k);
      p[1] = unorm(c[1] * k);
      p[2] = unorm(c[2] * k);
      p[3] = unorm(a);
    }
  };
  // A fragment function is a pure function of its pixel, so bands of rows render side by side,
  // as a GPU's cores would; a small drawable isn't worth the threads.
  unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  // One thread for a single core or for under 16,384 pixels, such as 128 × 128.
  if (cores == 1 || size_t(width) * height < 16384) {
    rows(0, height);
    return out;
  }
  std::vector<std::thread> bands;
  // The band height is rounded up. For example, height 1000 on 8 cores gives step 125: seven
  // threads start at 125, 250 and so on up to 875, and the caller renders rows 0 to 125.
  int step = (height + static_cast<int>(cores) - 1) / static_cast<int>(cores);
  for (int from = step; from < height; from += step) bands.emplace_back(rows, from, std::min(height, from + step));
  rows(0, std::min(height, step));
  // Each band writes its own rows of out, and all bands are joined before out is returned.
  for (auto& band : bands) band.join();
  return out;
}

void MetalSurface::drawFrame() {
  // With no pipeline or an unusable size the previous frame stays on screen.
  if (!pipeline) return;
  appkit::NSSize size = metalView->drawableSize;
  if (!drawableFits(size.width, size.height)) return;
  int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
  FragmentBytes bytes;
  // encode gets the size in points while the bitmap is in pixels. Subclasses may advance their
  // animation here, so each drawFrame is one step.
  encode(bytes, static_cast<float>(bounds().size.width), static_cast<float>(bounds().size.height));
  // drawn_ is kept so that drawable() can return the last frame.
  drawn_ = std::make_shared<appkit::CGImage>(w, h, render(*pipeline, bytes, w, h));
  metalView->layer()->contents = drawn_;
}

// Renders at bounds × backing scale, whatever the drawable's size. It also calls encode, so an
// animated subclass advances one step.
bool MetalSurface::writeSnapshot(const std::string& path) {
  appkit::NSSize size = bounds().size;
  if (!pipeline || size.width <= 0 || size.height <= 0) return false;
  double scale = backingScale();
  if (!drawableFits(size.width * scale, size.height * scale)) return false;
  int w = static_cast<int>(size.width * scale), h = static_cast<int>(size.height * scale);
  FragmentBytes bytes;
  encode(bytes, static_cast<float>(size.width), static_cast<float>(size.height));
  std::vector<uint8_t> pixels = render(*pipeline, bytes, w, h);
  // Undoes premultiplication for the PNG, with rounding. For example, alpha 128 and a stored 64
  // give (16320 + 64) / 128 = 128. Zero alpha gives black.
  for (size_t i = 0; i < pixels.size(); i += 4) {
    unsigned a = pixels[i + 3];
    for (int k = 0; k < 3; ++k)
      pixels[i + k] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (pixels[i + k] * 255u + a / 2) / a));
  }
  auto png = velto::png::encode(pixels.data(), static_cast<uint32_t>(w), static_cast<uint32_t>(h), velto::png::Pixels::rgba);
  if (!png) return false;
  // A link planted where the picture goes is refused rather than written through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A result of 0 means the write and flush succeeded. The descriptor is closed either way.
  int error = velto::files::writeAndFlush(fd, *png);
  ::close(fd);
  return error == 0;
}

std::vector<std::shared_ptr<MetalSurface>> MetalSurface::instances() {
  std::vector<std::shared_ptr<MetalSurface>> out;
  for (MetalSurface* s : live())
    if (auto strong = std::dynamic_pointer_cast<MetalSurface>(s->weak_from_this().lock())) out.push_back(strong);
  return out;
}

WindowActivity::WindowActivity(std::function<void()> onChange)
    : onChange_(std::make_shared<std::function<void()>>(std::move(onChange))) {}

WindowActivity::~WindowActivity() { detach(); }

void WindowActivity::detach() {
  for (uint64_t token : tokens_) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  tokens_.clear();
}

void WindowActivity::attach(const appkit::WindowRef& window) {
  // Returns early when the same window is already attached, or when null is given and nothing is
  // attached. Passing null with observers attached detaches them.
  if (window_.lock() == window && (window || tokens_.empty())) return;
  detach();
  window_ = window;
  if (!window) return;
  auto& center = foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<std::function<void()>> weak = onChange_;
  auto call = [weak](const foundation::Notification&) {
    if (auto f = weak.lock(); f && *f) (*f)();
  };
  // Key and main changes are observed for every window, because another window becoming key
  // changes this window's status too.
  for (const char* name : {appkit::NSWindowDidBecomeKeyNotification, appkit::NSWindowDidResignKeyNotification,
                           appkit::NSWindowDidBecomeMainNotification, appkit::NSWindowDidResignMainNotification})
    tokens_.push_back(center.addObserver(name, nullptr, call));
  // Occlusion is observed only for the attached window.
  tokens_.push_back(center.addObserver(appkit::NSWindowDidChangeOcclusionStateNotification,
                                       static_cast<const runtime::Object*>(window.get()), call));
  tokens_.push_back(center.addObserver(kChanged, nullptr, call));
}

bool WindowActivity::override() {
  // The flag is read once and cached for the life of the process.
  static const bool on = EffectsHost::current().testFlag("shadersKeyWindow");
  return on;
}

bool WindowActivity::isActive() const {
  if (override()) return true;
  // Walks up the parent chain, so a child window counts as active when an ancestor is key or main.
  for (auto w = window_.lock(); w; w = w->parentWindow())
    if (w->isKeyWindow() || w->isMainWindow()) return true;
  return false;
}

}  // namespace effects
