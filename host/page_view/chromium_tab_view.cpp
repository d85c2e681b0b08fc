/*
 * Builds the tab host around a new or given engine page view and makes a shared forwarder that
 * view's delegate.
 */
#include "host/page_view/chromium_tab_view.h"

ChromiumTabView::ChromiumTabView(std::shared_ptr<modules::AppContext> context)
    : ChromiumTabView(std::move(context), VeltoWebView::make()) {}

ChromiumTabView::ChromiumTabView(std::shared_ptr<modules::AppContext> context, std::shared_ptr<VeltoWebView> page)
    : pages::PageTabHost(std::move(context), page),
      webView_(std::move(page)),
      forward_(std::make_shared<Forward>()),
      onPageEvent_(this, "onPageEvent") {
  // The host is set before the forwarder becomes the delegate, so no early event is dropped.
  forward_->host = this;
  webView_->setDelegate(forward_);
}
