// The view the UI mounts for a tab of a WebKit profile: a page tab host whose page is a WebKit tab,
// made with a zero frame, and that tab's delegate, so every page event reaches the UI as
// "onPageEvent" {name, data} for the names the UI listed. The VeltoWebKit module declares it
// (pages/webkit_module.cpp), so a bundle mounts it by that module's name.
#pragma once

#include <memory>

#include "pages/page_tab_host.h"
#include "webkit/webkit_tab.h"

class WebKitTabView : public pages::PageTabHost {
 public:
  explicit WebKitTabView(std::shared_ptr<modules::AppContext> context);
  WebKitTab& tab() const { return *tab_; }

 protected:
  const modules::EventDispatcher& pageEventDispatcher() const override { return onPageEvent_; }

 private:
  struct Forward : WebKitTabDelegate {
    WebKitTabView* host = nullptr;
    void webKitTab(WebKitTab&, const std::string& event, const velto::Value& payload) override {
      if (host) host->send(event, payload);
    }
  };
  WebKitTabView(std::shared_ptr<modules::AppContext> context, std::shared_ptr<WebKitTab> tab);
  std::shared_ptr<WebKitTab> tab_;
  std::shared_ptr<Forward> forward_;
  modules::EventDispatcher onPageEvent_;
};
