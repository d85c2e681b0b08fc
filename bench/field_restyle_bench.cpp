// A keystroke in the UI's single-line field being edited: a character typed and taken back, each
// followed by the field's restyle of its editor's text storage (`_textDidChange`), beside the
// bare limit: the same two edits in a text view that nobody is told about.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/bench_pairs.h"
#include "platform/appkit/font.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/modules/text_input.h"
#include "uikit-adaptations/adaptations.h"

namespace {

const std::string kText(64, 'x');

struct Editing {
  appkit::WindowRef window;
  std::shared_ptr<modules::UITextField> field;
  appkit::TextViewRef editor;
  appkit::TextViewRef bare;
};

Editing& editing() {
  static Editing* e = [] {
    dispatch::adoptMainThread();
    uikit::InstallAdaptations();
    auto* out = new Editing();
    out->window = appkit::NSWindow::make({{0, 0}, {400, 300}}, appkit::NSWindowStyleMask::titled);
    out->window->makeKeyAndOrderFront(nullptr);
    out->field = modules::UITextField::make();
    out->field->setFrame({{10, 10}, {300, 24}});
    out->window->contentView()->addSubview(out->field);
    out->field->send(modules::sel::setDefaultTextAttributes,
                     modules::TextAttributes{appkit::NSColor{0, 0, 1, 1},
                                             appkit::NSFont::withMetrics("Bench", 13, {12, -3, 9, 5})});
    out->field->setStringValue(kText);
    out->field->selectText(nullptr);
    out->editor = out->field->currentEditor();
    // The history would grow with every step; the restyle is what is measured.
    if (out->editor) {
      out->editor->allowsUndo = false;
      out->editor->setSelectedRange({kText.size(), 0});
    }
    out->bare = appkit::NSTextView::make();
    out->bare->setString(kText);
    return out;
  }();
  return *e;
}

void type(const appkit::TextViewRef& view) {
  view->insertText("a");
  view->send(appkit::sel::doCommandBySelector, std::string("deleteBackward:"));
}

void BM_FieldKeystroke(benchmark::State& state) {
  Editing& e = editing();
  if (!e.editor) {
    state.SkipWithError("the field is not being edited");
    return;
  }
  for (auto _ : state) type(e.editor);
  if (e.editor->string() != kText) state.SkipWithError("the keystrokes changed the field's text");
  benchmark::DoNotOptimize(e.editor->string().size());
}
BENCHMARK(BM_FieldKeystroke);

void BM_BareKeystroke(benchmark::State& state) {
  Editing& e = editing();
  for (auto _ : state) type(e.bare);
  benchmark::DoNotOptimize(e.bare->string().size());
}
BENCHMARK(BM_BareKeystroke);

VELTO_BENCH_PAIR("keystroke in a 64-character field with its restyle", "BM_FieldKeystroke", "BM_BareKeystroke");

}  // namespace
