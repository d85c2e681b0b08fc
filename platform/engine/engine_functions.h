// The one table of the engine's vc_* functions: each name with the handler that answers it from
// the profile's state. A function joins by adding its name to VC_ENGINE_FUNCTIONS and a handler
// here; state that a restart must see is kept as JSON in the profile's folder.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "base/value.h"

namespace engine {

struct FunctionCall {
  std::string function;
  std::string profilePath;
  bool offTheRecord;   // the call is for the profile's private session: nothing reaches disk
  velto::Value args;   // always an object
};

// Answers the reply object ({"error": ...} on failure).
using FunctionHandler = std::function<velto::Value(FunctionCall&)>;

const FunctionHandler* findFunction(const std::string& name);

// The state of one concern ("zoom", "site_settings") of one profile: read from
// "<profile>/engine-<concern>.json" on first use, kept in memory, written back by save().
// A private session's state lives in memory only.
velto::Value& profileState(const FunctionCall& call, const std::string& concern);
void saveProfileState(const FunctionCall& call, const std::string& concern);

// Forgets the in-memory state (tests; files stay).
void resetFunctionState();
// Forgets the in-memory state of one profile folder, private session included (a deleted profile).
void forgetProfileState(const std::string& profilePath);

// The handlers of the engine services (passwords, autofill, extensions, downloads, tasks...).
void addServiceFunctions(std::map<std::string, FunctionHandler>& table);
// The handlers about tabs (restore tags, saved history, strips and groups).
void addTabFunctions(std::map<std::string, FunctionHandler>& table);
// The handlers of the page engine modules' forwarded calls (history, bookmarks, local storage...).
void addPageFunctions(std::map<std::string, FunctionHandler>& table);
// Forgets the process-wide state of those handlers (tests).
void resetPageFunctionState();
// The handlers that take imported data (cookies, addresses and cards) and read saved logins.
void addImportFunctions(std::map<std::string, FunctionHandler>& table);
// Forgets the history visits from `since` on (ms since 1970; 0 or less: all of them).
void clearPageHistory(FunctionCall& call, double since);
// Whether the function answers before its call returns; every other answers once, on a later
// turn of the main queue.
bool answersAtOnce(const std::string& name);
// Sends an engine event to the installed sink (nothing without one).
void sendEvent(const std::string& name, const velto::Value& data);

}  // namespace engine
