// VeltoEngineBridge: the call half. Engine functions are looked up by name at every call, so a
// function the engine doesn't export answers with an error each time it is asked for.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/json.h"
#include "base/utf8.h"
#include "host/engine_bridge.h"
#include "host/profiles.h"
#include "host/secret_reply.h"
#include "host/velto_host_facade.h"
#include "platform/engine/vc_functions.h"
#include "platform/foundation/dispatch.h"

namespace {

using Completion = VeltoEngineBridge::Completion;

// All failure answers are built here, so their exact text, such as {"error":"bad arguments"},
// comes from this one serialisation.
std::string ErrorText(std::string_view message) {
  return velto::JSONText(velto::Value::Object{{"error", std::string(message)}});
}

// `RTLD_DEFAULT` searches every loaded image; the result is null when nothing exports the name,
// and it is not cached.
vc_function Lookup(const std::string& name) {
  return reinterpret_cast<vc_function>(dlsym(RTLD_DEFAULT, name.c_str()));
}

// For example "vc_no_such_function" gives {"error":"the engine has no vc_no_such_function"}.
std::string MissingFunction(const std::string& name) { return ErrorText("the engine has no " + name); }

// The reply callback of the ordinary calls: the context is a heap copy of the completion.
void Replied(void* context, const char* reply) {
  // Takes ownership of the `new Completion` made at the call, so the allocation is freed when this
  // reply returns.
  std::unique_ptr<Completion> completion(static_cast<Completion*>(context));
  std::optional<std::string> text;
  // A null reply becomes an error object, while text that isn't UTF-8 leaves `text` empty and the
  // completion gets none.
  if (!reply) {
    text = ErrorText("bad reply from the engine");
  } else if (velto::utf8::isValid(reply)) {
    text = std::string(reply);
  }
  if (*completion) (*completion)(std::move(text));
}

using SecretReplyRef = std::shared_ptr<VeltoSecretReply>;

// The context is a heap copy of the shared pending reply; deleting it drops only this reference,
// as the time-out timer holds another.
void RepliedSecret(void* context, const char* reply) {
  std::unique_ptr<SecretReplyRef> pending(static_cast<SecretReplyRef*>(context));
  if (!reply) return (*pending)->settle(std::nullopt);
  // The parse reads a private copy, and the copy is zeroed right after parsing; only the parsed
  // object reaches the completion.
  velto::SecretBytes copy(reinterpret_cast<const uint8_t*>(reply), std::strlen(reply));
  auto parsed = velto::parseJSON(copy.view());
  velto::wipe(copy.data(), copy.size());
  // Arrays, bare values and unparsable text all settle with none.
  if (parsed.ok() && parsed->isObject()) {
    (*pending)->settle(std::move(parsed->asObject()));
  } else {
    (*pending)->settle(std::nullopt);
  }
}

// Early failures go through here and run before the public method returns.
void Answer(const Completion& completion, std::string text) {
  if (completion) completion(std::move(text));
}

// Rejects a missing profile, a stopped host, and an off-the-record session even when it is
// registered under a regular name.
bool UsableForCall(const engine::ProfileRef& profile) {
  return profile && VeltoHost::isStarted() && !profile->offTheRecord();
}

}  // namespace

namespace {

// The function and the arguments a call sends; false when the call was answered already (no such
// function, or private arguments that can't be made).
bool Prepare(const std::string& function, std::string_view profile, const std::optional<std::string>& givenArgs,
             const Completion& completion, vc_function& fn, std::optional<std::string>& args) {
  // Looking up first means a missing function is answered before any profile is loaded.
  fn = Lookup(function);
  if (!fn) {
    Answer(completion, MissingFunction(function));
    return false;
  }
  args = givenArgs;
  // Only private profiles have their arguments rewritten; a regular profile's text, even "[]",
  // goes through unchanged.
  if (velto_host::IsPrivateProfile(profile)) {
    args = VeltoEngineBridge::privateArgs(args);
    if (!args) {
      Answer(completion, ErrorText("bad arguments"));
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> VeltoEngineBridge::privateArgs(const std::optional<std::string>& args) {
  // None or empty text counts as "{}", so it yields {"offTheRecord":true}.
  std::string_view text = args && !args->empty() ? std::string_view(*args) : std::string_view("{}");
  auto parsed = velto::parseJSON(text);
  if (!parsed.ok() || !parsed->isObject()) return std::nullopt;
  velto::Value copy = *parsed;
  // Overwrites any existing value, so "offTheRecord": false becomes true.
  copy.asObject().set("offTheRecord", true);
  return velto::JSONText(copy);
}

void VeltoEngineBridge::call(const std::string& function, std::string_view profile,
                             const std::optional<std::string>& givenArgs, Completion completion) {
  vc_function fn = nullptr;
  std::optional<std::string> args;
  if (!Prepare(function, profile, givenArgs, completion, fn, args)) return;
  // The private name is mapped to its regular profile; the callback may run after a load, so the
  // arguments and completion are moved into it.
  velto_host::WithProfile(
      velto_host::OriginalProfileName(profile),
      [fn, args = std::move(args), completion = std::move(completion)](engine::ProfileRef engineProfile) mutable {
        // The host is checked again here, since this callback runs only once the profile is
        // available.
        if (!engineProfile || !VeltoHost::isStarted()) return Answer(completion, ErrorText("profile not loaded"));
        fn(engineProfile->path().c_str(), args ? args->c_str() : nullptr, Replied,
           new Completion(std::move(completion)));
      });
}

void VeltoEngineBridge::callLoaded(const std::string& function, std::string_view profile,
                                   const std::optional<std::string>& givenArgs, Completion completion) {
  vc_function fn = nullptr;
  std::optional<std::string> args;
  if (!Prepare(function, profile, givenArgs, completion, fn, args)) return;
  auto engineProfile = velto_host::LoadedProfile(velto_host::OriginalProfileName(profile));
  if (!UsableForCall(engineProfile)) return Answer(completion, ErrorText("profile not loaded"));
  // The profile must already be loaded; nothing here waits for or starts a load.
  fn(engineProfile->path().c_str(), args ? args->c_str() : nullptr, Replied, new Completion(std::move(completion)));
}

void VeltoEngineBridge::callWithSecret(const std::string& function, std::string_view profile,
                                       std::shared_ptr<velto::SecretBytes> args, Completion completion) {
  // Captures the shared buffer so it stays alive, and zeroes it in place without changing its
  // size.
  auto wipe = [args] {
    if (args) velto::wipe(args->data(), args->size());
  };
  vc_function fn = Lookup(function);
  bool isPrivate = velto_host::IsPrivateProfile(profile);
  // The last byte must be NUL so the raw data can be passed to the engine as a C string.
  bool wellFormed = args && !args->empty() && args->data()[args->size() - 1] == 0;
  if (!fn || isPrivate || !wellFormed) {
    wipe();
    // Error precedence: a missing function, then a private profile, then bad arguments.
    return Answer(completion, !fn ? MissingFunction(function) : ErrorText(isPrivate ? "private profile" : "bad arguments"));
  }
  velto_host::WithProfile(profile, [fn, args, wipe, completion = std::move(completion)](
                                       engine::ProfileRef engineProfile) mutable {
    if (!UsableForCall(engineProfile)) {
      wipe();
      return Answer(completion, ErrorText("profile not loaded"));
    }
    fn(engineProfile->path().c_str(), reinterpret_cast<const char*>(args->data()), Replied,
       new Completion(std::move(completion)));
    // Runs as soon as the engine function returns, whenever its reply comes.
    wipe();
  });
}

void VeltoEngineBridge::callForSecretReply(const std::string& function, std::string_view profile,
                                           double timeoutSeconds, SecretCompletion completion) {
  auto pending = std::make_shared<VeltoSecretReply>(std::move(completion));
  // A time-out longer than the clock can count (or infinite) waits as long as it can: converted
  // unchecked it falls outside the nanosecond count and can land in the past, settling at once.
  constexpr double kLongestTimeoutSeconds = 100.0 * 365 * 24 * 60 * 60;
  // Zero, negative and NaN become 0 and settle on the next main-queue turn; 1e12 or infinity is
  // capped at 3,153,600,000 s, about 3.15e18 ns, below the int64 limit of about 9.22e18.
  double seconds = timeoutSeconds > 0 ? std::min(timeoutSeconds, kLongestTimeoutSeconds) : 0;
  auto delay = std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
  // The timer is set before any failure check, so an immediate failure still leaves a timer that
  // later finds the reply settled.
  dispatch::Queue::main().after(delay, [pending] { pending->settle(std::nullopt); });
  vc_function fn = Lookup(function);
  if (!fn || velto_host::IsPrivateProfile(profile)) return pending->settle(std::nullopt);
  velto_host::WithProfile(profile, [fn, pending](engine::ProfileRef engineProfile) {
    if (!UsableForCall(engineProfile)) return pending->settle(std::nullopt);
    // The engine always gets "{}" as its argument text.
    fn(engineProfile->path().c_str(), "{}", RepliedSecret, new SecretReplyRef(pending));
  });
}
