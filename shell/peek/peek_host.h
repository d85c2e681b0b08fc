// What the peek stage asks of the host layer, which sits above the shell: the engine page view
// under the stage's page container with its two questions (has it painted, does leaving need
// the user's consent), the layer mesh transform and the test settings of the launch
// configuration. host/module_list.cpp fills it in; until then no page view is found, meshes are
// unavailable ("class") and no test setting is set.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/layer.h"
#include "platform/appkit/view.h"

namespace peek {

// One vertex of a mesh, in fractions of the layer's bounds: where it lies in the layer's content
// (from) and where it is drawn (to).
struct PeekMeshPoint {
  double fromX = 0, fromY = 0, toX = 0, toY = 0;
};

class PeekPageView {
 public:
  virtual ~PeekPageView() = default;
  virtual bool showsPaintedFrame() const = 0;
  virtual bool asksBeforeLeaving() const = 0;
  // Runs the page's leave prompt; the answer (leave) comes once.
  virtual void askBeforeLeaving(std::function<void(bool leave)> answer) = 0;
};

struct PeekHost {
  // The view as an engine page view, or none when it is another view.
  std::function<std::shared_ptr<PeekPageView>(const appkit::ViewRef& view)> pageView;
  std::function<void(int mode)> setMeshTestMode;
  std::function<std::optional<std::string>()> meshUnavailableReason;
  // A failure text, or none when the mesh is on the layer.
  std::function<std::optional<std::string>(const std::shared_ptr<appkit::CALayer>& layer,
                                           const std::vector<PeekMeshPoint>& points, unsigned rows, unsigned columns)>
      applyMesh;
  std::function<void(const std::shared_ptr<appkit::CALayer>& layer)> clearMesh;
  std::function<std::optional<std::string>(const std::string& name)> testValue;
  std::function<bool(const std::string& name)> testFlag;

  static void install(PeekHost host);
  static PeekHost& current();  // main thread
};

}  // namespace peek
