// One Command key press the menu bar answers (Command-T, New Tab: every menu validated from the
// menu state, the item found and sent to the UI, no UI listening), against the same press through
// a menu bar of the same size made of plain items that no target validates.
#include <benchmark/benchmark.h>

#include "bench/bench_pairs.h"
#include "platform/appkit/application.h"
#include "platform/foundation/dispatch.h"
#include "shell/menus/main_menu.h"

namespace {

using appkit::NSEvent;

size_t countItems(const appkit::MenuRef& menu) {
  size_t n = 0;
  for (const auto& item : menu->items()) n += 1 + (item->submenu() ? countItems(item->submenu()) : 0);
  return n;
}

// A bar of plain items, as many as the real one, in menus of the same sizes, with "t" at the end.
appkit::MenuRef plainLike(const appkit::MenuRef& menu) {
  auto copy = appkit::NSMenu::make(menu->title);
  for (const auto& item : menu->items()) {
    auto plain = appkit::NSMenuItem::make(item->title);
    if (item->submenu()) plain->setSubmenu(plainLike(item->submenu()));
    copy->addItem(plain);
  }
  return copy;
}

void presses(benchmark::State& state, bool real) {
  dispatch::adoptMainThread();
  appkit::MenuRef bar = MainMenu::build();
  if (!real) {
    bar = plainLike(bar);
    bar->itemAtIndex(1)->submenu()->addItem(appkit::NSMenuItem::make("New Tab", "newTab:", "t"));
  }
  state.counters["items"] = static_cast<double>(countItems(bar));
  auto press = NSEvent::keyEvent(appkit::NSEventType::keyDown, {}, appkit::NSEventModifierFlags::command, 1, 0,
                                 {"t", "t", 17, false});
  for (auto _ : state) benchmark::DoNotOptimize(bar->performKeyEquivalent(press));
}

void BM_MenuBarKeyEquivalent(benchmark::State& state) { presses(state, true); }
void BM_PlainMenuKeyEquivalent(benchmark::State& state) { presses(state, false); }
BENCHMARK(BM_MenuBarKeyEquivalent);
BENCHMARK(BM_PlainMenuKeyEquivalent);

VELTO_BENCH_PAIR("one Command key press through the menu bar", "BM_MenuBarKeyEquivalent", "BM_PlainMenuKeyEquivalent");

}  // namespace
