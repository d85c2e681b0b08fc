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

constexpr const char* kDrawProbe =
    "requestAnimationFrame(() => requestAnimationFrame(() => post('result', JSON.stringify([innerWidth * "
    "devicePixelRatio, innerHeight * devicePixelRatio, !!document.fullscreenElement]))))";

struct DrawWait : std::enable_shared_from_this<DrawWait> {
  std::weak_ptr<engine::ZozuvIzirTab> tab;
  VeltoPageDrawWait::Test test;
  std::function<void()> done;

  appkit::ViewRef view() const {
    auto t = tab.lock();
    return t ? appkit::ViewRef(t->view()) : nullptr;
  }

  void finish() {
    if (auto d = std::exchange(done, nullptr)) d();
  }

  void ask() {
    auto v = view();
    if (!done) return;
    if (!v || !v->window()) return finish();
    appkit::NSSize asked = v->convertRectToView(v->bounds(), nullptr).size;
    tab.lock()->evaluate(kDrawProbe, [weak = weak_from_this(), asked](std::optional<std::string> text) {
      if (auto wait = weak.lock()) wait->answered(text, asked);
    });
  }

  void answered(const std::optional<std::string>& text, appkit::NSSize asked) {
    if (!done) return;
    auto v = view();
    auto w = v ? v->window() : nullptr;
    if (!text || !w) return finish();
    auto parsed = velto::parseJSON(*text);
    if (!parsed || !parsed->isArray() || parsed->asArray().size() != 3) return finish();
    // Three numbers, the last one a flag (the page posts it as a Boolean).
    const auto& values = parsed->asArray();
    auto number = [](const velto::Value& n) { return n.isNumber() ? n.asDouble() : n.isBool() && n.asBool() ? 1.0 : 0.0; };
    for (const auto& n : values)
      if (!n.isNumber() && !n.isBool()) return finish();
    appkit::NSSize size = v->convertRectToView(v->bounds(), nullptr).size;
    double scale = w->backingScaleFactor();
    appkit::NSSize backing{v->bounds().size.width * scale, v->bounds().size.height * scale};
    auto content = w->contentView() ? w->contentView()->bounds().size : appkit::NSSize{};
    bool fills = std::fabs(size.width - content.width) < 1 && std::fabs(size.height - content.height) < 1;
    bool fullScreen = number(values[2]) != 0;
    bool drawn = size == asked && std::fabs(number(values[0]) - backing.width) <= 2 &&
                 std::fabs(number(values[1]) - backing.height) <= 2 && test && test(fullScreen, fills);
    if (velto_panes::TracingVisibility()) {
      char line[512];
      std::snprintf(line, sizeof line, "full screen: page drew %s, its view %gx%g (fills=%d) -> %d", text->c_str(),
                    backing.width, backing.height, fills, drawn);
      velto_panes::TraceVisibility(line);
    }
    if (drawn) return finish();
    ask();
  }
};

}  // namespace

void VeltoPageDrawWait::tabDraws(const engine::TabRef& tab, Test test, std::function<void()> done) {
  auto v = tab ? appkit::ViewRef(tab->view()) : nullptr;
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
  wait->ask();
}
