// A site's settings on WebKitGTK: the per-navigation preferences become the view's own settings
// just before WebKit is told to go on with a main-frame navigation (its page's scripts as
// "enable-javascript-markup", which leaves user scripts running) and the decision's website
// policies (autoplay); images and clipboard access are the view's settings.
#include "platform/webkit/gtk_internal.h"
#include "platform/webkit/web_view_configuration.h"

namespace webkit {

namespace internal {

void allowWithPreferences(WKWebView& view, WebKitPolicyDecision* decision) {
  WKWebpagePreferences preferences;
  if (view.configuration()) preferences = view.configuration()->defaultWebpagePreferences;
  if (view.impl().nextNavigation) preferences = *view.impl().nextNavigation;
  WebKitSettings* settings = webkit_web_view_get_settings(view.impl().view);
  if (static_cast<bool>(webkit_settings_get_enable_javascript_markup(settings)) != preferences.allowsContentJavaScript)
    webkit_settings_set_enable_javascript_markup(settings, preferences.allowsContentJavaScript);
  if (!preferences.autoplayPolicy) return webkit_policy_decision_use(decision);
  WebKitAutoplayPolicy autoplay = WEBKIT_AUTOPLAY_ALLOW;
  if (*preferences.autoplayPolicy == WKWebsiteAutoplayPolicy::allowWithoutSound) autoplay = WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND;
  if (*preferences.autoplayPolicy == WKWebsiteAutoplayPolicy::deny) autoplay = WEBKIT_AUTOPLAY_DENY;
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", autoplay, nullptr);
  webkit_policy_decision_use_with_policies(decision, policies);
  g_object_unref(policies);
}

}  // namespace internal

void WKWebView::setNavigationPreferences(const WKWebpagePreferences& preferences) {
  impl_->nextNavigation = preferences;
}

void WKWebView::setLoadsImagesAutomatically(bool loads) {
  if (impl_->closed || !impl_->view) return;
  WebKitSettings* settings = webkit_web_view_get_settings(impl_->view);
  if (static_cast<bool>(webkit_settings_get_auto_load_images(settings)) != loads) webkit_settings_set_auto_load_images(settings, loads);
}

void WKWebView::setJavaScriptCanAccessClipboard(bool allowed) {
  if (impl_->closed || !impl_->view) return;
  WebKitSettings* settings = webkit_web_view_get_settings(impl_->view);
  if (static_cast<bool>(webkit_settings_get_javascript_can_access_clipboard(settings)) != allowed)
    webkit_settings_set_javascript_can_access_clipboard(settings, allowed);
}

}  // namespace webkit
