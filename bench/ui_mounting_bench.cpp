// The mounting pass that ends every batch of UI operations lays out every view of every root. Its
// figure stands beside the bare cost of giving the same number of views their frames directly
// (what the view tree costs without the UI manager's layout).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/bench_pairs.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/root_view.h"
#include "platform/modules/ui_manager.h"
#include "platform/modules/ui_runtime.h"

namespace {

constexpr int kContainers = 20;
constexpr int kPerContainer = 50;

// Bare: the same number of views, each given a changed frame per pass.
void BM_BareFrames(benchmark::State& state) {
  std::vector<appkit::ViewRef> views;
  for (int i = 0; i < kContainers * (kPerContainer + 1); ++i) views.push_back(appkit::NSView::make());
  int pass = 0;
  for (auto _ : state) {
    ++pass;
    for (size_t i = 0; i < views.size(); ++i) {
      views[i]->setFrame(appkit::NSRect::make(static_cast<double>(i % 7), pass % 2, 100 + pass % 3, 20));
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BareFrames);

void BM_MountingPass(benchmark::State& state) {
  dispatch::adoptMainThread();
  modules::UIRuntime runtime{std::vector<modules::ModuleClass>{}};
  runtime.start();
  auto& ui = runtime.uiManager();
  auto root = modules::RootView::make("main", {}, appkit::NSRect::make(0, 0, 1360, 860));
  int64_t rootTag = ui.registerRootView(root);
  int64_t tag = 2;
  std::vector<int64_t> containers;
  for (int c = 0; c < kContainers; ++c) {
    int64_t container = tag++;
    ui.createView(container, modules::UIManager::kViewName, rootTag, {{"top", c * 40}, {"height", 40}});
    std::vector<int64_t> children;
    for (int i = 0; i < kPerContainer; ++i) {
      ui.createView(tag, modules::UIManager::kViewName, rootTag, {{"left", i * 20}, {"width", "2%"}});
      children.push_back(tag++);
    }
    ui.setChildren(container, children);
    containers.push_back(container);
  }
  ui.setChildren(rootTag, containers);
  bool wide = false;
  for (auto _ : state) {
    // Every pass moves the root's size, so every frame changes as in a window resize.
    wide = !wide;
    root->setFrame(appkit::NSRect::make(0, 0, wide ? 1400 : 1360, 860));
    ui.performMounting();
  }
  state.counters["views"] = kContainers * (kPerContainer + 1);
  runtime.stop();
}
BENCHMARK(BM_MountingPass);

}  // namespace

VELTO_BENCH_PAIR("UI mounting pass over 1,020 views", "BM_MountingPass", "BM_BareFrames");
