/*
 * One VeltoRendererScroll is kept per engine page view, stored on the view under the address of a
 * private key. A single process-wide observer object, whose class is defined here, receives the
 * engine's gesture and overscroll acknowledgements. It forwards each one to the record of the page
 * it concerns, and only if that record already exists; otherwise the acknowledgement is traced and
 * dropped. RendererScrollFor installs the observer, putting it back if another one replaced it,
 * and makes the record on first use.
 */
#include "host/page_view/renderer_scroll.h"

#include <any>

#include "host/page_view/swipe.h"

namespace velto_swipe {

namespace {

// Only this variable's address is used, as the association key; its value never matters.
const int kRecordKey = 0;  // its address keys the record on a page view

using Record = std::shared_ptr<VeltoRendererScroll>;

runtime::Class& observerClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoRendererScrollAcks", &runtime::Object::rootClass());
    c.method(engine::pagesel::ackedScroll, [](runtime::Object&, const std::shared_ptr<engine::ZozuvIzirPageView>& page,
                                              const std::string& kind, bool consumed) {
      // Every kind other than "begin" counts as an update and is passed on as 1, while "begin" is
      // passed as 0, matching acked's kind codes.
      bool update = kind != "begin";
      Trace(velto::Value::Object{{"ack", "gesture"}, {"kind", update ? "update" : "begin"}, {"consumed", consumed}});
      if (auto record = ExistingRendererScroll(page)) record->acked(update ? 1 : 0, consumed);
    });
    c.method(engine::pagesel::overscrolledAllowingHorizontal,
             [](runtime::Object&, const std::shared_ptr<engine::ZozuvIzirPageView>& page, bool allowed) {
               Trace(velto::Value::Object{{"ack", "overscroll"}, {"allowsX", allowed}});
               if (auto record = ExistingRendererScroll(page)) record->overscrolledAllowingHorizontal(allowed);
             });
    return c;
  }();
  return cls;
}

}  // namespace

std::shared_ptr<engine::ZozuvIzirPageView> PageViewOf(const appkit::ViewRef& view) {
  for (appkit::ViewRef v = view; v; v = v->superview())
    if (auto page = std::dynamic_pointer_cast<engine::ZozuvIzirPageView>(v)) return page;
  return nullptr;
}

Record ExistingRendererScroll(const std::shared_ptr<engine::ZozuvIzirPageView>& page) {
  if (!page) return nullptr;
  return page->associatedOr<Record>(&kRecordKey, nullptr);
}

Record RendererScrollFor(const appkit::ViewRef& view) {
  // The observer is made once per process; the following check restores it if another observer has
  // been registered since.
  static runtime::Id observer = [] {
    auto made = std::make_shared<runtime::Object>(observerClass());
    engine::ZozuvIzirPageView::setScrollObserver(made);
    return made;
  }();
  if (engine::ZozuvIzirPageView::scrollObserver() != observer) engine::ZozuvIzirPageView::setScrollObserver(observer);
  auto page = PageViewOf(view);
  // No record is made when the view has no page-view ancestor, or when the engine keeps that
  // page's swipes for itself.
  if (!page || !engine::ZozuvIzirPageView::takeSwipes(page)) return nullptr;
  Record record = ExistingRendererScroll(page);
  if (!record) {
    record = std::make_shared<VeltoRendererScroll>();
    page->setAssociated(&kRecordKey, record);
  }
  return record;
}

}  // namespace velto_swipe
