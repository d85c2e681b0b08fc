// The base of every effect view (the window backdrop, the halo, the power-up glow). A subclass
// gives its fragment shader as source text, the name of its fragment function and its uniforms
// for each frame. With no GPU API here, "compiling" checks the source and binds the fragment
// function of that name, which runs on the CPU per pixel into a bitmap the size of the drawable:
// the same uniforms as bytes at their buffer indices, the same formula. Frames follow the display
// link (continuous drawing) or come on demand; the bitmap is the inner view's layer contents.
// Every surface is listed, in creation order, and any can be rendered into a PNG file.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "effects/oklab.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/image.h"
#include "platform/appkit/view.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace effects {

// The fragment bytes of one draw, by buffer index.
class FragmentBytes {
 public:
  void set(size_t index, const void* bytes, size_t length);
  template <typename T>
  void set(size_t index, const T& value) { set(index, &value, sizeof(T)); }
  // The bytes at an index read as T (zero when fewer were set).
  template <typename T>
  T read(size_t index) const {
    T value{};
    if (index < slots_.size()) std::memcpy(&value, slots_[index].data(), std::min(sizeof(T), slots_[index].size()));
    return value;
  }
  const std::vector<uint8_t>& at(size_t index) const;

 private:
  std::vector<std::vector<uint8_t>> slots_;
};

// A fragment function: texture coordinate (0, 0 top-left) and the bytes, to a colour.
using FragmentFunction = Float4 (*)(float u, float v, const FragmentBytes& bytes);

// The library every fragment source is compiled after: the vertex stage, a full-screen quad with
// `uv` from (0, 0) at the top-left to (1, 1) at the bottom-right, and the helpers the effects share
// (`S`, the cubic ease, and `oklabToSRGB`).
extern const char* const kShaderLibrarySource;

// The library's helpers for the CPU fragment functions (`oklabToSRGB` is `srgb` of oklab.h).
namespace shading {
inline float S(float x) { return x * x * (3 - 2 * x); }
inline float fract(float x) { return x - std::floor(x); }
inline float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
}  // namespace shading

struct Pipeline {
  FragmentFunction fragment = nullptr;
  bool premultipliedOutput = false;
};

// The "Metal view": the drawable of a surface and its drawing mode.
class EffectCanvas : public appkit::NSView {
 public:
  static runtime::Class& runtimeClass();
  EffectCanvas();
  bool paused = false;
  bool enableSetNeedsDisplay = false;
  bool autoResizeDrawable = true;
  double preferredFramesPerSecond = 60;
  appkit::NSSize drawableSize;  // pixels
  bool presentsWithTransaction = false;
  std::function<void()> draw;  // the surface's frame
  void setPaused(bool on);
  void setNeedsDisplay();
  void tick();  // one display-link frame

 private:
  appkit::DisplayLinkRef link_;
  bool pending_ = false;
};

class MetalSurface : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  MetalSurface(runtime::Class& cls, std::shared_ptr<modules::AppContext> context);
  ~MetalSurface() override;

  std::shared_ptr<EffectCanvas> metalView;
  std::optional<Pipeline> pipeline;

  // What a subclass supplies.
  virtual const char* typeName() const = 0;
  virtual const char* shaderSource() const = 0;
  virtual const char* fragmentName() const = 0;
  virtual bool premultipliedOutput() const { return false; }
  virtual void encode(FragmentBytes&, float /*width*/, float /*height*/) {}

  // Draws one frame into the drawable.
  void drawFrame();
  // Renders off-screen into a PNG file; true when one was written.
  virtual bool writeSnapshot(const std::string& path);
  // The drawable's last frame (premultiplied RGBA), none before the first.
  appkit::CGImageRef drawable() const { return drawn_; }

  // Live surfaces in creation order.
  static std::vector<std::shared_ptr<MetalSurface>> instances();
  // Registers a CPU fragment function under the name its source declares.
  static void registerFragment(const std::string& name, FragmentFunction fragment);
  // Renders `width` × `height` pixels of a pipeline over a clear background (premultiplied RGBA).
  static std::vector<uint8_t> render(const Pipeline& pipeline, const FragmentBytes& bytes, int width, int height);

  // A surface of a subclass, set up once it has a shared owner (as the UI framework's views are).
  template <typename T>
  static std::shared_ptr<T> make(std::shared_ptr<modules::AppContext> context = nullptr) {
    auto view = std::make_shared<T>(std::move(context));
    view->didMake();
    return view;
  }
  // Adds the drawable, builds the pipeline for the subclass and starts drawing, then lets the
  // subclass change the drawing mode.
  void didMake() final;
  virtual void surfaceDidLoad() {}

 protected:
  // One frame at the drawable's rate, in seconds: what an animation's clock advances per frame.
  float frameInterval() const;
  // Pauses the drawable once the frame being encoded has been drawn.
  void pauseAfterThisFrame();
  // Whole pixels of a size in points at the window's backing scale (2 outside a window).
  appkit::NSSize pixelSize(appkit::NSSize points) const;
  double backingScale() const;

 private:
  static std::optional<Pipeline> makePipeline(const MetalSurface& surface);
  appkit::CGImageRef drawn_;
};

// Whether the window a view lives in (or a parent window) is the key or main window, calling
// back whenever that may have changed (key and main changes of any window, the observed window's
// occlusion, the held key look).
class WindowActivity {
 public:
  explicit WindowActivity(std::function<void()> onChange);
  ~WindowActivity();
  WindowActivity(const WindowActivity&) = delete;
  WindowActivity& operator=(const WindowActivity&) = delete;
  void attach(const appkit::WindowRef& window);
  bool isActive() const;
  // The test flag "shadersKeyWindow" of a test instance: every window counts as active.
  static bool override();
  // Posted when the held key look changes.
  static constexpr const char* kChanged = "VeltoShadersWindowActivityChanged";

 private:
  void detach();
  std::weak_ptr<appkit::NSWindow> window_;
  std::vector<uint64_t> tokens_;
  std::shared_ptr<std::function<void()>> onChange_;
};

}  // namespace effects
