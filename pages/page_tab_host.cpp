/*
 * Puts a page tab inside a native view. The constructor takes the page and follows the host's
 * frame. The first props update lays out, adds and starts the page, `send` forwards only the event
 * names the UI asked for, and destroying the host closes the page.
 */
#include "pages/page_tab_host.h"

namespace pages {

runtime::Class& PageTabHost::runtimeClass() {
  static runtime::Class& cls = runtime::Class::define("VeltoPageTabHost", &modules::ReactView::runtimeClass());
  return cls;
}

PageTabHost::PageTabHost(std::shared_ptr<modules::AppContext> context, std::shared_ptr<PageTab> page,
                         runtime::Class& cls)
    : modules::ReactView(cls), modules::View(std::move(context)), page_(std::move(page)) {
  setWantsLayer(true);
  // The page follows every resize once it is in place.
  frameObservation_ = observe("frame", [this] {
    if (propsReady_) page_->view()->setFrame(bounds());
  });
}

PageTabHost::~PageTabHost() { page_->closePage(); }

void PageTabHost::propsDidUpdate() {
  // This early return keeps `startPage` to one call, however many props updates follow.
  if (propsReady_) return;
  propsReady_ = true;
  appkit::ViewRef view = page_->view();
  view->setFrame(bounds());
  addSubview(view);
  page_->startPage();
}

void PageTabHost::send(const std::string& name, velto::Value payload) {
  if (!pageEvents_.count(name)) return;
  pageEventDispatcher()(velto::Value(velto::Value::Object{{"name", name}, {"data", std::move(payload)}}));
}

}  // namespace pages
