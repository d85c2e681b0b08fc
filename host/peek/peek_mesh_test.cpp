// The layer mesh transform over the AppKit stand-in's mesh class (installed before the one-time
// probe runs, for this whole program), and the peek stage's genie drawn with it.
#include <gtest/gtest.h>

#include <cmath>

#include "host/peek/peek_mesh.h"
#include "host/peek/peek_stage_host.h"
#include "platform/appkit/mesh_transform.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/modules/root_view.h"
#include "platform/modules/ui_manager.h"
#include "platform/modules/ui_runtime.h"
#include "platform/runtime/class.h"
#include "shell/peek/peek_stage.h"

namespace {

using velto::Value;
using namespace std::chrono_literals;

std::shared_ptr<appkit::CAMeshTransform> meshOf(const std::shared_ptr<appkit::CALayer>& layer) {
  auto getter = layer->runtimeClass().instanceMethod("meshTransform")->implementation();
  return std::dynamic_pointer_cast<appkit::CAMeshTransform>((*getter.as<runtime::Id()>())(*layer));
}

// Builds (rows + 1) × (columns + 1) points, row by row. Sources spread evenly over 0…1 and
// destinations sit at half of each. grid(2, 3) gives 12 points; point 5 is row 1, column 1, with
// from (1/3, 1/2) and to (1/6, 1/4).
std::vector<VeltoPeekMesh::Point> grid(unsigned rows, unsigned columns) {
  std::vector<VeltoPeekMesh::Point> points;
  for (unsigned r = 0; r <= rows; ++r)
    for (unsigned c = 0; c <= columns; ++c) {
      // Both counts must be nonzero here, since they divide.
      double x = double(c) / columns, y = double(r) / rows;
      points.push_back({x, y, x * 0.5, y * 0.5});
    }
  return points;
}

class PeekMeshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appkit::testing::provideMeshTransform();
    VeltoPeekMesh::setTestMode(0);
    layer = std::make_shared<appkit::CALayer>();
  }
  // Resets the process-wide mode so that a test which leaves 1 or 2 set can't change the next one.
  void TearDown() override { VeltoPeekMesh::setTestMode(0); }
  std::shared_ptr<appkit::CALayer> layer;
};

TEST_F(PeekMeshTest, AProvedMeshClassBendsTheLayerThroughItsGrid) {
  EXPECT_EQ(VeltoPeekMesh::unavailableReason(), std::nullopt);
  EXPECT_TRUE(VeltoPeekMesh::inspected());
  EXPECT_EQ(VeltoPeekMesh::applyToLayer(layer, grid(2, 3), 2, 3), std::nullopt);
  ASSERT_TRUE(VeltoPeekMesh::layerHasMesh(layer));
  auto mesh = meshOf(layer);
  // 12 = (2 + 1) × (3 + 1) vertices, and 6 = 2 × 3 faces.
  ASSERT_EQ(mesh->vertices.size(), 12u);
  ASSERT_EQ(mesh->faces.size(), 6u);
  EXPECT_EQ(mesh->vertices[5].to.x, grid(2, 3)[5].toX);
  const auto& face = mesh->faces[4];  // row 1, column 1: top-left, top-right, bottom-right, bottom-left
  // With 4 vertices to a row, row 1, column 1 starts at 1 × 4 + 1 = 5. The next row adds 4, giving
  // 10 and 9.
  EXPECT_EQ((std::vector<uint32_t>(face.indices, face.indices + 4)), (std::vector<uint32_t>{5, 6, 10, 9}));
  VeltoPeekMesh::clearLayer(layer);
  EXPECT_FALSE(VeltoPeekMesh::layerHasMesh(layer));
}

// Each case starts from a valid 1 × 1 mesh on the layer. A bad grid shape is refused and leaves
// that mesh in place. A bad point is refused and leaves no mesh. A toX of exactly 5 is still
// accepted.
TEST_F(PeekMeshTest, OutOfRangeGridsAndPointsAnswerInvalid) {
  // Replaces point 3, the last of a 1 × 1 grid's four corners.
  auto with = [](VeltoPeekMesh::Point changed) {
    auto points = grid(1, 1);
    points[3] = changed;
    return points;
  };
  struct Case {
    const char* why;
    std::vector<VeltoPeekMesh::Point> points;
    unsigned rows, columns;
    std::optional<std::string> answer;
    bool keepsEarlierMesh;
  } cases[] = {
      {"65 rows", grid(65, 1), 65, 1, "invalid", true},
      {"no columns", grid(1, 1), 1, 0, "invalid", true},
      {"toX at its bound", with({1, 1, 5, 1}), 1, 1, std::nullopt, false},
      {"toX past its bound", with({1, 1, 5.0001, 1}), 1, 1, "invalid", false},
      {"fromY past its bound", with({1, -1.5, 1, 1}), 1, 1, "invalid", false},
      {"not a number", with({1, 1, NAN, 1}), 1, 1, "invalid", false},
  };
  for (const Case& c : cases) {
    // Re-applies a good mesh each round, so the test can see whether the refused case kept it or
    // removed it.
    ASSERT_EQ(VeltoPeekMesh::applyToLayer(layer, grid(1, 1), 1, 1), std::nullopt);
    EXPECT_EQ(VeltoPeekMesh::applyToLayer(layer, c.points, c.rows, c.columns), c.answer) << c.why;
    EXPECT_EQ(VeltoPeekMesh::layerHasMesh(layer), c.keepsEarlierMesh || !c.answer) << c.why;
  }
}

TEST_F(PeekMeshTest, TestModesAnswerTestOrThrowWithoutLeavingAMesh) {
  ASSERT_EQ(VeltoPeekMesh::applyToLayer(layer, grid(1, 1), 1, 1), std::nullopt);
  // Mode 1 refuses with "test" before touching the layer, so the mesh set above stays. Mode 2
  // makes building fail and leaves the layer bare.
  VeltoPeekMesh::setTestMode(1);
  EXPECT_EQ(VeltoPeekMesh::unavailableReason(), "test");
  EXPECT_EQ(VeltoPeekMesh::applyToLayer(layer, grid(1, 1), 1, 1), "test");
  EXPECT_TRUE(VeltoPeekMesh::layerHasMesh(layer)) << "untouched";
  VeltoPeekMesh::setTestMode(2);
  EXPECT_EQ(VeltoPeekMesh::applyToLayer(layer, grid(1, 1), 1, 1), "exception");
  EXPECT_FALSE(VeltoPeekMesh::layerHasMesh(layer));
}

// The stage's genie takes the mesh path with the stand-in's mesh on its card layer.
class PeekStageMeshTest : public foundation::testing::VirtualTimeTest {
 protected:
  // The mesh class and the host hooks are in place before the runtime starts. The stage is then
  // created with meshAllowed and its page, rest, card and source boxes.
  void SetUp() override {
    VirtualTimeTest::SetUp();
    appkit::testing::reset();
    appkit::testing::provideMeshTransform();
    VeltoPeekMesh::setTestMode(0);
    velto_link_peek::InstallPeekStageHost();
    peek::testing::rereadTestSettings();
    runtime = std::make_unique<modules::UIRuntime>(
        std::vector<modules::ModuleClass>{modules::ModuleClass::of<peek::PeekStageModule>("PeekStageModule")});
    runtime->start();
    window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 400, 300), appkit::NSWindowStyleMask::titled);
    root = modules::RootView::make("main", {}, appkit::NSRect::make(0, 0, 400, 300));
    window->setContentView(root);
    auto& ui = runtime->uiManager();
    int64_t rootTag = ui.registerRootView(root);
    auto box = [](double x, double y, double w, double h) {
      return Value::object({{"x", x}, {"y", y}, {"width", w}, {"height", h}});
    };
    ASSERT_TRUE(ui.createView(2, "VeltoPeekStage", rootTag,
                              {{"meshAllowed", true},
                               {"style", Value::object({{"left", 0.0}, {"top", 0.0}, {"width", 400.0}, {"height", 300.0}})},
                               {"geometry", Value::object({{"width", 400.0}, {"height", 300.0},
                                                           {"page", box(0, 0, 400, 300)}, {"rest", box(60, 50, 280, 210)},
                                                           {"card", box(50, 30, 300, 240)},
                                                           {"source", box(100, 10, 40, 16)}})}}));
    ui.setChildren(rootTag, {2});
    ui.performMounting();
    stage = std::dynamic_pointer_cast<peek::PeekStage>(runtime->view(2));
  }
  // The stage and runtime go before the window closes. Installing an empty host leaves later tests
  // no hooks into this test's state.
  void TearDown() override {
    stage.reset();
    runtime.reset();
    window->close();
    peek::PeekHost::install({});
    VirtualTimeTest::TearDown();
  }
  std::unique_ptr<modules::UIRuntime> runtime;
  appkit::WindowRef window;
  std::shared_ptr<modules::RootView> root;
  std::shared_ptr<peek::PeekStage> stage;
};

TEST_F(PeekStageMeshTest, TheGeniePoursThroughTheCardsMeshAndLetsItGoWhenOpen) {
  ASSERT_TRUE(stage);
  stage->begin(1, true);
  loop().advance(200ms);  // no page paints: the ready time-out starts the genie
  ASSERT_EQ(stage->motion.entrance, peek::PeekMotion::Entrance::genie);
  ASSERT_TRUE(VeltoPeekMesh::layerHasMesh(stage->card->layer()));
  auto mesh = meshOf(stage->card->layer());
  // 185 = 5 × 37 vertices and 144 = 4 × 36 faces, so the genie's grid has 4 cells one way and 36
  // the other.
  EXPECT_EQ(mesh->vertices.size(), 185u);
  EXPECT_EQ(mesh->faces.size(), 144u);
  // Once the entrance has run and the stage is open, the card's mesh has been taken off.
  loop().advance(2s);
  EXPECT_EQ(stage->motion.phase, peek::PeekMotion::Phase::open);
  EXPECT_FALSE(VeltoPeekMesh::layerHasMesh(stage->card->layer()));
}

}  // namespace
