// The native view the UI mounts to show one tab: it makes its page-tab object when it is made,
// lays the page out at its own bounds, adds and starts it once the first props update is in,
// passes the page's events up as "onPageEvent" for the names the UI asked for, and closes the
// page when it goes. Each engine's view derives from it with its own page and dispatcher; the
// props and functions come from PageViewDefinition (page_view_definition.h).
#pragma once

#include <memory>
#include <set>
#include <string>

#include "base/value.h"
#include "pages/page_tab.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"
#include "platform/runtime/object.h"

namespace pages {

class PageTabHost : public modules::ReactView, public modules::View {
 public:
  // "VeltoPageTabHost", below "RCTView".
  static runtime::Class& runtimeClass();
  // `page` is the class's own page (its makePage()).
  PageTabHost(std::shared_ptr<modules::AppContext> context, std::shared_ptr<PageTab> page,
              runtime::Class& cls = runtimeClass());
  ~PageTabHost() override;

  PageTab& page() const { return *page_; }
  const std::set<std::string>& pageEvents() const { return pageEvents_; }
  void setPageEvents(std::set<std::string> names) { pageEvents_ = std::move(names); }
  bool propsReady() const { return propsReady_; }

  // The first call lays the page out, adds it and starts it; later calls do nothing.
  void propsDidUpdate();
  // {"name", "data"} through the dispatcher when the UI asked for the name; otherwise dropped.
  void send(const std::string& name, velto::Value payload);

 protected:
  virtual const modules::EventDispatcher& pageEventDispatcher() const = 0;

 private:
  std::shared_ptr<PageTab> page_;
  std::set<std::string> pageEvents_;
  bool propsReady_ = false;
  std::shared_ptr<runtime::Observation> frameObservation_;
};

}  // namespace pages
