// Handlers that forward a page engine module call to the page engine unchanged (or with
// arguments of their own) and answer from the engine's reply: a reply whose first key is "error"
// rejects "ERR_ENGINE" with its text, any other reply resolves as the engine wrote it, byte for
// byte. EngineReplyError is that classification.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"
#include "pages/call_table.h"

namespace pages {

namespace EngineReplyError {

// The seven bytes of the key, quotes included; no escaped form is recognised.
inline constexpr std::string_view errorKey = "\"error\"";
// Space, tab, line feed and carriage return.
inline constexpr std::string_view jsonWhitespace = " \t\n\r";

// The engine's error message when the reply opens with the key "error" (its text, or the JSON
// text of any other value; "the engine's reply isn't JSON" when the rest doesn't parse); none
// for every other reply, whatever keys follow. Only the opening bytes of a success are read.
std::optional<std::string> message(std::string_view reply);

}  // namespace EngineReplyError

namespace EngineCall {

// Sends the call's profile and its JSON text as they are, loading the profile when needed.
CallTable::Handler passing(std::string function);
// The same for a profile that is already loaded; any other answers "profile not loaded".
CallTable::Handler passingLoaded(std::string function);
// For handlers that build the arguments: an object that can't be written as JSON rejects
// "ERR_BAD_ARGS" with "<function>: the arguments aren't JSON".
void passing(const std::string& function, std::string_view profile, const velto::Value::Object& args,
             const CallReply& reply);

// Answers the reply from the engine's reply text (none: bytes that weren't UTF-8).
void answer(const CallReply& reply, const std::optional<std::string>& engineReply);

}  // namespace EngineCall

}  // namespace pages
