// The tab's side of autofill and saved logins: the logins script's messages, the UI's answers to
// save offers, and closing the suggestion panels when the tab is hidden or gives up its page.
#include "webkit/webkit_autofill.h"
#include "webkit/webkit_logins.h"
#include "webkit/webkit_tab.h"

void WebKitTab::loginMessage(const std::string& kind, const velto::Value& data, const webkit::WKFrameInfo& frameInfo) {
  if (!frameInfo.isMainFrame || !data.isObject()) return;
  if (kind == "loginField") WebKitLogins::shared().fieldPressed(*this, data, frameInfo.securityOrigin);
  else if (kind == "loginSubmit") WebKitLogins::shared().submitted(*this, data, frameInfo.securityOrigin);
}

void WebKitTab::resolvePasswordPrompt(const std::string& action, const std::optional<std::string>& username,
                                      const std::optional<std::string>& password) {
  WebKitLogins::shared().resolveSave(*this, action, username, password);
}

void WebKitTab::resolveAutofillPrompt(int64_t promptId, const std::string& action) {
  WebKitAutofill::shared().resolve(*this, promptId, action);
}

void WebKitTab::autofillHidden() {
  WebKitAutofill::shared().closeDropdown(*this);
  WebKitLogins::shared().close(*this);
}

void WebKitTab::autofillPageGone() {
  WebKitAutofill::shared().closeDropdown(*this);
  WebKitLogins::shared().forget(*this);
}
