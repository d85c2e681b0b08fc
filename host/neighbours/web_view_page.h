// What the launch tab holder needs of the engine page view's page-script handling: the answer to
// a page's greeting and the bounded text reader. Until page views exist there is no per-page
// configuration to send, so the greeting goes unanswered by anything but the page view itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"
#include "platform/engine/tab.h"

namespace velto_web_view {

// Answers the page script's greeting of a frame of the tab at once.
void AnswerHello(const engine::TabRef& tab, const std::string& profile, const std::string& frame, bool main,
                 const std::optional<std::string>& origin);

// The member when it is text, cut to at most `limit` characters (UTF-16 units, never splitting a
// character); none when missing or not text.
std::optional<std::string> Text(const velto::Value& dictionary, std::string_view key, size_t limit);

}  // namespace velto_web_view
