// What site information needs of prompts in popup windows, which aren't built yet: the tab that
// raised a password prompt on a view's behalf. Until popup windows exist no prompt source is
// ever recorded, so the view's own tab answers.
#pragma once

#include "platform/engine/tab.h"

class VeltoWebView;

namespace velto_host {

// The tab to answer the view's password prompt: a recorded source (taken, and none when it has
// closed), else the view's own tab.
engine::TabRef PasswordPromptTab(VeltoWebView& view);

}  // namespace velto_host
