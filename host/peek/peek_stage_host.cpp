/*
 * Connects the peek stage's host interface to this program. InstallPeekStageHost fills one
 * PeekHost with lambdas and then installs it: the lambdas wrap engine page views, route mesh calls
 * to VeltoPeekMesh's class methods and read test settings from the shared launch configuration.
 */
#include "host/peek/peek_stage_host.h"

#include <mutex>

#include "host/launch_config.h"
#include "host/page_view/velto_web_view.h"
#include "host/peek/peek_mesh.h"
#include "shell/peek/peek_host.h"

namespace velto_link_peek {
namespace {

// Adapts an engine page view to the stage's page interface by forwarding each question, and the
// leave prompt's answer callback, to the wrapped view.
class PeekedPage : public peek::PeekPageView {
 public:
  explicit PeekedPage(std::shared_ptr<VeltoWebView> view) : view_(std::move(view)) {}
  bool showsPaintedFrame() const override { return view_->showsPaintedFrame(); }
  bool asksBeforeLeaving() const override { return view_->asksBeforeLeaving(); }
  void askBeforeLeaving(std::function<void(bool)> answer) override { view_->askBeforeLeaving(std::move(answer)); }

 private:
  std::shared_ptr<VeltoWebView> view_;
};

}  // namespace

void InstallPeekStageHost() {
  peek::PeekHost host;
  // Any view that isn't an engine page view gets no page object.
  host.pageView = [](const appkit::ViewRef& view) -> std::shared_ptr<peek::PeekPageView> {
    auto page = std::dynamic_pointer_cast<VeltoWebView>(view);
    return page ? std::make_shared<PeekedPage>(page) : nullptr;
  };
  host.setMeshTestMode = [](int mode) { VeltoPeekMesh::setTestMode(mode); };
  host.meshUnavailableReason = [] { return VeltoPeekMesh::unavailableReason(); };
  host.applyMesh = [](const std::shared_ptr<appkit::CALayer>& layer, const std::vector<peek::PeekMeshPoint>& points,
                      unsigned rows, unsigned columns) { return VeltoPeekMesh::applyToLayer(layer, points, rows, columns); };
  host.clearMesh = [](const std::shared_ptr<appkit::CALayer>& layer) { VeltoPeekMesh::clearLayer(layer); };
  host.testValue = [](const std::string& name) { return VeltoLaunchConfig::shared().testValue(name); };
  host.testFlag = [](const std::string& name) { return VeltoLaunchConfig::shared().testFlag(name); };
  peek::PeekHost::install(std::move(host));
}

}  // namespace velto_link_peek
