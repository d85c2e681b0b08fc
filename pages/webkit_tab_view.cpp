/*
 * Builds the view around a new or given WebKit tab and routes that tab's delegate events through a
 * forwarder into send.
 */
#include "pages/webkit_tab_view.h"

WebKitTabView::WebKitTabView(std::shared_ptr<modules::AppContext> context)
    : WebKitTabView(std::move(context), std::make_shared<WebKitTab>()) {}

WebKitTabView::WebKitTabView(std::shared_ptr<modules::AppContext> context, std::shared_ptr<WebKitTab> tab)
    : pages::PageTabHost(std::move(context), tab),
      tab_(std::move(tab)),
      forward_(std::make_shared<Forward>()),
      onPageEvent_(this, "onPageEvent") {
  forward_->host = this;
  tab_->delegate = forward_;
}
