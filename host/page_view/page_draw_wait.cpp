// The draw wait asks the page, two animation frames on, for its size in device pixels and whether
// it shows a full-screen element, and compares with the view's size when it asked.
#include "host/page_view/page_draw_wait.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "base/json.h"
#include "host/page_view/page_panes.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"

namespace {

using namespace std::chrono_literals;

// The page posts [width, height, flag] as the evaluation's result. The two nested animation frames
// let a frame at the current size be drawn before the page measures.
constexpr const char* kDrawProbe =
    "requestAnimationFrame(() => requestAnimationFrame(() => post('result', JSON.stringify([innerWidth * "
    "devicePixelRatio, innerHeight * devicePixelRatio, !!document.fullscreenElement]))))";

// One wait's state, shared by the timer and each pending evaluation. A null done marks it
// finished, so the completion runs at most once, whichever comes first.
struct DrawWait : std::enable_shared_from_this<DrawWait> {
  std::weak_ptr<engine::ZozuvIzirTab> tab;
  VeltoPageDrawWait::Test test;
  std::function<void()> done;

  // Null once the tab is gone.
  appkit::ViewRef view() const {
    auto t = tab.lock();
    return t ? appkit::ViewRef(t->view()) : nullptr;
  }

  void finish() {
    // exchange clears done before calling, so a later timer or answer finds nothing to run.
    if (auto d = std::exchange(done, nullptr)) d();
  }

  void ask() {
    auto v = view();
    // Once the wait has finished, no further question is sent, which ends the chain of questions.
    if (!done) return;
    if (!v || !v->window()) return finish();
    // The view's size in window coordinates at asking; an answer counts only if the view still has
    // this size.
    appkit::NSSize asked = v->convertRectToView(v->bounds(), nullptr).size;
    // The capture is weak, so once the timer has fired and released the wait, a late answer is
    // ignored.
    tab.lock()->evaluate(kDrawProbe, [weak = weak_from_this(), asked](std::optional<std::string> text) {
      if (auto wait = weak.lock()) wait->answered(text, asked);
    });
  }

  void answered(const std::optional<std::string>& text, appkit::NSSize asked) {
    if (!done) return;
    auto v = view();
    auto w = v ? v->window() : nullptr;
    // No text, no window or an unreadable answer ends the wait rather than asking again.
    if (!text || !w) return finish();
    auto answer = velto_draw_wait::ReadDrawAnswer(*text);
    if (!answer) return finish();
    appkit::NSSize size = v->convertRectToView(v->bounds(), nullptr).size;
    double scale = w->backingScaleFactor();
    // Expected device-pixel size: 800×600 points at scale 2 gives 1600×1200.
    appkit::NSSize backing{v->bounds().size.width * scale, v->bounds().size.height * scale};
    auto content = w->contentView() ? w->contentView()->bounds().size : appkit::NSSize{};
    // True when the view is within one point of the content view's size in both dimensions.
    bool fills = std::fabs(size.width - content.width) < 1 && std::fabs(size.height - content.height) < 1;
    // Needs the view unchanged since asking, both dimensions within 2 device pixels, and a test
    // that is set and agrees. An answer of 1603 against 1600 fails, so the page is asked again.
    bool drawn = size == asked && std::fabs(answer->width - backing.width) <= 2 &&
                 std::fabs(answer->height - backing.height) <= 2 && test && test(answer->fullScreenElement, fills);
    if (velto_panes::TracingVisibility()) {
      char line[512];
      std::snprintf(line, sizeof line, "full screen: page drew %s, its view %gx%g (fills=%d) -> %d", text->c_str(),
                    backing.width, backing.height, fills, drawn);
      velto_panes::TraceVisibility(line);
    }
    if (drawn) return finish();
    // Not drawn yet, so the page is asked again two frames on, until the timer ends the wait.
    ask();
  }
};

}  // namespace

std::optional<velto_draw_wait::DrawAnswer> velto_draw_wait::ReadDrawAnswer(std::string_view text) {
  auto parsed = velto::parseJSON(text);
  // Anything other than a three-element array fails.
  if (!parsed || !parsed->isArray() || parsed->asArray().size() != 3) return std::nullopt;
  double n[3];
  for (size_t i = 0; i < 3; ++i) {
    const auto& value = parsed->asArray()[i];
    // The page posts the last one as a Boolean.
    if (value.isNumber()) n[i] = value.asDouble();
    else if (value.isBool()) n[i] = value.asBool() ? 1 : 0;
    else return std::nullopt;
  }
  // Any nonzero third value counts as a full-screen element.
  return DrawAnswer{n[0], n[1], n[2] != 0};
}

void VeltoPageDrawWait::tabDraws(const engine::TabRef& tab, Test test, std::function<void()> done) {
  auto v = tab ? appkit::ViewRef(tab->view()) : nullptr;
  // A page out of sight is never asked; done runs synchronously.
  if (!v || !v->window() || v->isHiddenOrHasHiddenAncestor()) {
    if (done) done();
    return;
  }
  auto wait = std::make_shared<DrawWait>();
  wait->tab = tab;
  wait->test = std::move(test);
  wait->done = std::move(done);
  // The timer holds the wait; a pending evaluation only hears it while it lasts.
  dispatch::Queue::main().after(400ms, [wait] {
    if (wait->done) velto_panes::TraceVisibility("full screen: the page didn't draw in time");
    wait->finish();
  });
  // The first question goes out at once, after the timer is set.
  wait->ask();
}
