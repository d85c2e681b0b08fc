// One key press (down and up) delivered through the application while the focus handoff and the
// type-ahead hold watch every key and mouse-down and no gate or hold is open (the common case:
// map look-ups only), against the same press delivered by an application without their monitors.
#include <benchmark/benchmark.h>

#include "bench/bench_pairs.h"
#include "platform/appkit/application.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "shell/focus/focus_handoff.h"
#include "shell/focus/type_ahead_hold.h"

namespace {

using appkit::NSEvent;

void presses(benchmark::State& state, bool watched) {
  dispatch::adoptMainThread();
  FocusHandoff::resetForTesting();
  TypeAheadHold::resetForTesting();
  auto window = appkit::NSWindow::make(appkit::NSRect::make(0, 100, 700, 600), appkit::NSWindowStyleMask::titled);
  auto editor = appkit::NSTextView::make(appkit::NSRect::make(0, 0, 200, 20));
  window->contentView()->addSubview(editor);
  window->makeKeyAndOrderFront(nullptr);
  window->makeFirstResponder(editor);
  if (watched) {
    FocusHandoff::shared().install();
    // A hold once started keeps its monitor for the process; it passes everything when ended.
    TypeAheadHold::shared().hold(window);
    TypeAheadHold::shared().end(true);
  }
  auto down = NSEvent::keyEvent(appkit::NSEventType::keyDown, {}, 0, 1, window->windowNumber(), {"a", "a", 0, false});
  auto up = NSEvent::keyEvent(appkit::NSEventType::keyUp, {}, 0, 1, window->windowNumber(), {"a", "a", 0, false});
  auto& app = appkit::NSApplication::shared();
  for (auto _ : state) {
    app.sendEvent(down);
    app.sendEvent(up);
    if (editor->string().size() > 4096) editor->setString("");
  }
  window->close();
  FocusHandoff::resetForTesting();
  TypeAheadHold::resetForTesting();
}

void BM_KeyPressWatched(benchmark::State& state) { presses(state, true); }
void BM_KeyPressBare(benchmark::State& state) { presses(state, false); }
BENCHMARK(BM_KeyPressWatched);
BENCHMARK(BM_KeyPressBare);

VELTO_BENCH_PAIR("one key press through the focus handoff and type-ahead monitors", "BM_KeyPressWatched",
                 "BM_KeyPressBare");

}  // namespace
