// The one native channel to the page engine: named engine functions called with the profile
// folder and JSON arguments, answered with JSON replies (every failure an {"error": ...} object),
// two forms that keep secrets out of the UI, and the engine's event sink with its native
// handlers and the batched delivery of some events to the UI. No instances.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret_bytes.h"
#include "base/value.h"

class VeltoEngineBridge {
 public:
  // The reply text; none when the engine's bytes were not UTF-8.
  using Completion = std::function<void(std::optional<std::string> reply)>;
  // The parsed secret reply, or none (failure, time-out, not a dictionary).
  using SecretCompletion = std::function<void(std::optional<velto::Value::Object> reply)>;
  using Handler = std::function<void(const velto::Value& data)>;

  // Calls the function for the profile, loading the profile on demand. A private profile is
  // called through its regular profile with "offTheRecord": true in its arguments.
  static void call(const std::string& function, std::string_view profile, const std::optional<std::string>& args,
                   Completion completion);
  // The same, for a profile that is loaded already; never starts a load.
  static void callLoaded(const std::string& function, std::string_view profile,
                         const std::optional<std::string>& args, Completion completion);
  // `args` holds the JSON argument text followed by one NUL byte. Every byte of it is zero once
  // the engine function has returned, and on every path that doesn't reach the engine before
  // the error is answered. Regular profiles only.
  static void callWithSecret(const std::string& function, std::string_view profile,
                             std::shared_ptr<velto::SecretBytes> args, Completion completion);
  // A call without arguments whose reply holds a secret: the reply is parsed from a private copy
  // that is wiped at once, and only native code sees it. The completion runs once: with the
  // reply, or with none at the time-out (seconds) or on any failure.
  static void callForSecretReply(const std::string& function, std::string_view profile, double timeoutSeconds,
                                 SecretCompletion completion);
  // The argument text with "offTheRecord": true, or none when it isn't a JSON object.
  static std::optional<std::string> privateArgs(const std::optional<std::string>& args);

  // Engine events: forwarding of the batched names to the UI (never turned off), and native
  // handlers for exact event names (never removed).
  static void forwardEngineEvents();
  static void observe(const std::string& name, Handler handler);
};
