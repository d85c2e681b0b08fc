// The view the UI mounts for a tab of the main page engine: a page tab host whose page is an
// engine page view, and the delegate of that view, so every page event reaches the UI as
// "onPageEvent" {name, data} for the names the UI listed. The VeltoWebView module declares it
// (pages/web_view_module.cpp), so a bundle mounts it by that name.
#pragma once

#include <memory>

#include "host/page_view/velto_web_view.h"
#include "pages/page_tab_host.h"

class ChromiumTabView : public pages::PageTabHost {
 public:
  explicit ChromiumTabView(std::shared_ptr<modules::AppContext> context);
  VeltoWebView& webView() const { return *webView_; }

 protected:
  const modules::EventDispatcher& pageEventDispatcher() const override { return onPageEvent_; }

 private:
  struct Forward : VeltoWebViewDelegate {
    ChromiumTabView* host = nullptr;
    void webViewEvent(VeltoWebView&, const std::string& event, const velto::Value& payload) override {
      if (host) host->send(event, payload);
    }
  };
  ChromiumTabView(std::shared_ptr<modules::AppContext> context, std::shared_ptr<VeltoWebView> page);
  std::shared_ptr<VeltoWebView> webView_;
  std::shared_ptr<Forward> forward_;
  modules::EventDispatcher onPageEvent_;
};
