/*
 * Implements HostGlobals on JavaScriptCore: each native function is an object of one shared class
 * whose private data names a Function and holds the globals weakly, so a script call runs
 * callNative and then HostGlobals::call, and a function kept after the globals are gone answers
 * with fixed values. Received lines pass through deliver, which holds them until onLine installs a
 * handler. Timers live in a PluginTimerQueue served by a single run-loop timer, which arm resets
 * only when the earliest due time changes and fireDueTimers drains. Stored handlers are protected
 * from garbage collection until replaced or destroyed.
 */
#include "plugin-host/host_globals.h"

#include <JavaScriptCore/JavaScript.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/crypto.h"
#include "base/uuid.h"
#include "plugin-host/host_channel.h"
#include "plugin-host/host_text.h"
#include "plugin-host/plugin_base64.h"
#include "plugin-host/plugin_url_parser.h"

namespace velto::pluginhost {
namespace {

// JavaScript strings, owned while in scope.
class JSText {
 public:
  // JavaScriptCore copies the characters, so the view's buffer need not outlive this object.
  explicit JSText(std::u16string_view text)
      : ref_(JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text.data()), text.size())) {}
  explicit JSText(const char* utf8) : ref_(JSStringCreateWithUTF8CString(utf8)) {}
  // Takes over a reference that was already created, such as one returned by JSValueToStringCopy,
  // and releases it on destruction.
  explicit JSText(JSStringRef adopted) : ref_(adopted) {}
  ~JSText() {
    if (ref_) JSStringRelease(ref_);
  }
  JSText(const JSText&) = delete;
  JSText& operator=(const JSText&) = delete;
  JSStringRef get() const { return ref_; }

 private:
  JSStringRef ref_;
};

// Copies the UTF-16 units out; the caller must keep the string reference alive during the copy.
std::u16string unitsOf(JSStringRef string) {
  const JSChar* chars = JSStringGetCharactersPtr(string);
  return std::u16string(reinterpret_cast<const char16_t*>(chars), JSStringGetLength(string));
}

// A missing argument reads as undefined, as it would inside a JavaScript function.
JSValueRef argument(JSContextRef ctx, size_t count, const JSValueRef arguments[], size_t index) {
  return index < count ? arguments[index] : JSValueMakeUndefined(ctx);
}

// The value's text by string conversion; nothing when the conversion threw.
std::optional<std::u16string> textOf(JSContextRef ctx, JSValueRef value, JSValueRef* exception) {
  JSStringRef string = JSValueToStringCopy(ctx, value, exception);
  // A string returned together with a thrown exception is released here, since no JSText owns it
  // yet.
  if (string == nullptr || (exception && *exception)) {
    if (string) JSStringRelease(string);
    return std::nullopt;
  }
  JSText owned(string);
  return unitsOf(string);
}

JSValueRef makeString(JSContextRef ctx, std::u16string_view text) {
  JSText string(text);
  return JSValueMakeString(ctx, string.get());
}

JSValueRef makeString(JSContextRef ctx, const std::string& utf8) {
  return makeString(ctx, text::utf16FromUTF8Lenient(utf8));
}

// A string's UTF-8 text with lone surrogates as U+FFFD, into `out`. JavaScriptCore converts
// straight from its own storage (one-byte strings too, which would otherwise be widened first),
// but stops at a lone surrogate: when the bytes it wrote don't stand for every code unit, the
// units are converted here instead.
void utf8Of(JSStringRef string, std::string& out) {
  const size_t units = JSStringGetLength(string);
  out.resize(JSStringGetMaximumUTF8CStringSize(string));
  const size_t written = JSStringGetUTF8CString(string, out.data(), out.size());
  // The count written includes the terminating NUL, which is dropped; a count of zero leaves the
  // string empty.
  out.resize(written > 0 ? written - 1 : 0);
  // Example: for "a😀" the units are a, a high and a low surrogate (3); the bytes 61 F0 9F 98 80
  // have two lead bytes, plus one more for F0, so covered is also 3.
  size_t covered = 0;  // code units the bytes stand for: one per sequence, two for four bytes
  for (const char c : out) {
    const auto byte = static_cast<unsigned char>(c);
    covered += (byte & 0xC0) != 0x80;
    covered += byte >= 0xF0;
  }
  // The counts agree only when nothing was left out, so the usual string keeps the bytes
  // JavaScriptCore produced.
  if (covered == units) return;
  const JSChar* chars = JSStringGetCharactersPtr(string);
  out = text::utf8FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(chars), units));
}

void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value) {
  JSText key(name);
  // No attributes makes the property writable, enumerable and deletable; a failure to set it is
  // not reported.
  JSObjectSetProperty(ctx, object, key.get(), value, kJSPropertyAttributeNone, nullptr);
}

// One native function: the globals it serves (held weakly) and what it does.
struct NativeFunction {
  std::weak_ptr<HostGlobals> globals;
  HostGlobals::Function function;
};

JSValueRef callNative(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argumentCount,
                      const JSValueRef arguments[], JSValueRef* exception) {
  // A null private pointer falls through to undefined.
  auto* native = static_cast<NativeFunction*>(JSObjectGetPrivate(function));
  if (native != nullptr) {
    if (auto globals = native->globals.lock()) {
      JSValueRef result = globals->call(native->function, argumentCount, arguments, exception);
      // call returns null when it has left an exception in *exception; undefined is returned
      // alongside it then.
      return result ? result : JSValueMakeUndefined(ctx);
    }
    // Without the globals, only send has something to say.
    if (native->function == HostGlobals::Function::send) return makeString(ctx, std::string(HostChannel::text(HostChannel::SendRefusal::closed)));
    if (native->function == HostGlobals::Function::schedule) return JSValueMakeBoolean(ctx, false);
  }
  return JSValueMakeUndefined(ctx);
}

// Runs when the collector frees the function object, so each NativeFunction lives as long as its
// JavaScript function, independently of the globals.
void finalizeNative(JSObjectRef object) { delete static_cast<NativeFunction*>(JSObjectGetPrivate(object)); }

JSClassRef nativeFunctionClass() {
  // Created once on first use and never released; the native functions of every HostGlobals share
  // this class.
  static JSClassRef cls = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "VeltoNativeFunction";
    definition.callAsFunction = callNative;
    definition.finalize = finalizeNative;
    return JSClassCreate(&definition);
  }();
  return cls;
}

std::string randomUUID() {
  auto made = velto::uuid::random(velto::uuid::Letters::lower);
  if (!made) {
    // There is no weaker source to fall back on; a plug-in can't go on without randomness.
    HostGlobals::write("[velto] the system's random generator failed");
    // _exit ends the process without atexit handlers or stdio flushing; the message has already
    // gone straight to the descriptor.
    _exit(1);
  }
  return *made;
}

}  // namespace

std::shared_ptr<HostGlobals> HostGlobals::make(JSGlobalContextRef context, dispatch::Queue queue) {
  // The constructor is private so that every instance is owned by a shared_ptr, which
  // weak_from_this and shared_from_this in native(), arm and fireDueTimers depend on.
  return std::shared_ptr<HostGlobals>(new HostGlobals(context, std::move(queue)));
}

// The context is retained here and released in the destructor, keeping it valid for the handlers
// stored against it.
HostGlobals::HostGlobals(JSGlobalContextRef context, dispatch::Queue queue)
    : context_(JSGlobalContextRetain(context)), queue_(std::move(queue)) {}

HostGlobals::~HostGlobals() {
  // The run-loop timer is invalidated first so no pending fire runs against a half-destroyed
  // object.
  timerSource_.invalidate();
  if (lineHandler_) JSValueUnprotect(context_, lineHandler_);
  if (timerHandler_) JSValueUnprotect(context_, timerHandler_);
  JSGlobalContextRelease(context_);
}

void HostGlobals::attach(std::shared_ptr<HostChannel> channel) { channel_ = std::move(channel); }

void HostGlobals::write(std::string_view text) {
  std::string out(text);
  // An empty text still writes a single line feed.
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
    // An interrupted write is retried; any other error, or a write of nothing, gives up without
    // reporting, since standard error is the only place to report to.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string HostGlobals::uncaughtText(JSContextRef ctx, JSValueRef exception) {
  std::string out = "Uncaught ";
  // Errors while converting or reading the stack are caught in ignored, so building the text never
  // throws back into script.
  JSValueRef ignored = nullptr;
  JSStringRef string = JSValueToStringCopy(ctx, exception, &ignored);
  if (string != nullptr && ignored == nullptr) {
    out += text::utf8FromUTF16(unitsOf(string));
  } else {
    out += "exception";
  }
  if (string) JSStringRelease(string);
  if (JSValueIsObject(ctx, exception)) {
    ignored = nullptr;
    JSText key("stack");
    JSValueRef stack = JSObjectGetProperty(ctx, JSValueToObject(ctx, exception, nullptr), key.get(), &ignored);
    if (ignored == nullptr && stack != nullptr && !JSValueIsUndefined(ctx, stack)) {
      // A stack that converts to empty text adds nothing, not even the line feed.
      if (auto text = textOf(ctx, stack, &ignored); text && !text->empty()) {
        out += "\n" + text::utf8FromUTF16(*text);
      }
    }
  }
  return out;
}

void HostGlobals::reportException(JSValueRef exception) {
  if (exceptionHandler_) {
    exceptionHandler_(context_, exception);
  } else {
    write(uncaughtText(context_, exception));
  }
}

void HostGlobals::deliver(std::string_view line) {
  // Before a handler exists, lines are queued up to maxEarlyLines (256); once full, new lines are
  // dropped and the oldest are kept.
  if (lineHandler_ == nullptr) {
    if (earlyLines_.size() < maxEarlyLines) earlyLines_.emplace_back(line);
    return;
  }
  // Plain ASCII (no NUL, which a C string can't carry) decodes to itself, and JavaScriptCore keeps
  // it as a one-byte string; anything else is decoded here.
  bool plain = true;
  // Unsigned wraparound makes one comparison accept exactly 1 to 0x7F: for 'a' (0x61) it gives
  // 0x60, below 0x7F; NUL wraps to the largest value and fails, and any byte from 0x80 up gives
  // 0x7F or more.
  for (const char c : line) plain = plain && static_cast<unsigned char>(c) - 1u < 0x7Fu;
  std::optional<JSText> string;
  if (plain) {
    // Copied into the reused buffer to get the NUL-terminated C string that
    // JSStringCreateWithUTF8CString needs.
    lineBuffer_.assign(line);
    string.emplace(lineBuffer_.c_str());
  } else {
    string.emplace(text::utf16FromUTF8Lenient(line));
  }
  JSValueRef argument = JSValueMakeString(context_, string->get());
  JSValueRef exception = nullptr;
  // The handler's return value is ignored; only a thrown exception is kept, and it is reported
  // after the text is released.
  JSObjectCallAsFunction(context_, lineHandler_, nullptr, 1, &argument, &exception);
  // Let go of the text only now: the plug-in's answer to the line goes out first.
  string.reset();
  // A buffer grown past 64 KiB by one long line is freed, so a single large line doesn't hold its
  // memory for good.
  if (lineBuffer_.capacity() > 65'536) std::string().swap(lineBuffer_);
  if (exception) reportException(exception);
}

JSObjectRef HostGlobals::native() {
  // Each call makes a fresh object with new function objects, so two calls give two independent
  // sets bound to the same globals.
  JSObjectRef object = JSObjectMake(context_, nullptr, nullptr);
  static constexpr std::pair<const char*, Function> functions[] = {
      {"log", Function::log},           {"onLine", Function::onLine},         {"onTimer", Function::onTimer},
      {"schedule", Function::schedule}, {"cancel", Function::cancel},         {"send", Function::send},
      {"btoa", Function::btoa},         {"atob", Function::atob},             {"randomUUID", Function::randomUUID},
      {"randomBytes", Function::randomBytes}, {"parseURL", Function::parseURL},
  };
  for (const auto& [name, function] : functions) {
    auto* data = new NativeFunction{weak_from_this(), function};
    setProperty(context_, object, name, JSObjectMake(context_, nativeFunctionClass(), data));
  }
  return object;
}

// The previous handler is unprotected first; any value that isn't a function leaves the slot
// empty, so passing null removes the handler.
void HostGlobals::setHandler(JSObjectRef& slot, JSValueRef value) {
  if (slot) JSValueUnprotect(context_, slot);
  slot = nullptr;
  if (JSValueIsObject(context_, value)) {
    JSObjectRef object = JSValueToObject(context_, value, nullptr);
    if (object && JSObjectIsFunction(context_, object)) {
      slot = object;
      JSValueProtect(context_, slot);
    }
  }
}

JSValueRef HostGlobals::call(Function function, size_t count, const JSValueRef arguments[], JSValueRef* exception) {
  JSContextRef ctx = context_;
  auto arg = [&](size_t index) { return argument(ctx, count, arguments, index); };
  switch (function) {
    case Function::log: {
      // Converting an argument to a string can run script code and throw; returning null then
      // hands the exception back through callNative.
      const auto level = textOf(ctx, arg(0), exception);
      if (!level) return nullptr;
      const auto text = textOf(ctx, arg(1), exception);
      if (!text) return nullptr;
      std::string out = text::utf8FromUTF16(*text);
      // Any level other than "log" is shown in brackets: log('warn', 'careful') writes "[warn]
      // careful".
      if (*level != u"log") out = "[" + text::utf8FromUTF16(*level) + "] " + out;
      write(out);
      return JSValueMakeUndefined(ctx);
    }
    case Function::onLine: {
      setHandler(lineHandler_, arg(0));
      if (lineHandler_) {
        // Holding a strong reference keeps this object alive through the loop even if a handler
        // releases every other owner.
        auto self = shared_from_this();  // a handler may drop the last other reference
        std::deque<std::string> held;
        // Swapping empties earlyLines_ first, so each held line goes to the handler through
        // deliver instead of being queued again.
        held.swap(earlyLines_);
        for (const auto& line : held) deliver(line);
      }
      return JSValueMakeUndefined(ctx);
    }
    case Function::onTimer:
      setHandler(timerHandler_, arg(0));
      return JSValueMakeUndefined(ctx);
    case Function::schedule: {
      // Ids and delays go through JavaScript number conversion, so the string '7' is taken as 7.
      const double id = JSValueToNumber(ctx, arg(0), exception);
      if (exception && *exception) return nullptr;
      const double ms = JSValueToNumber(ctx, arg(1), exception);
      if (exception && *exception) return nullptr;
      return JSValueMakeBoolean(ctx, schedule(id, ms));
    }
    case Function::cancel: {
      const double id = JSValueToNumber(ctx, arg(0), exception);
      if (exception && *exception) return nullptr;
      timers_.cancel(id);
      return JSValueMakeUndefined(ctx);
    }
    case Function::send: {
      JSStringRef string = JSValueToStringCopy(ctx, arg(0), exception);
      if (string == nullptr || (exception && *exception)) {
        if (string) JSStringRelease(string);
        return nullptr;
      }
      JSText owned(string);  // released after the line went out
      // sendBuffer_ is reused across calls and filled with the string's UTF-8.
      utf8Of(string, sendBuffer_);
      // With no channel attached, the result is the same closed text that a function outliving its
      // globals returns.
      if (!channel_) return makeString(ctx, std::string(HostChannel::text(HostChannel::SendRefusal::closed)));
      const auto refusal = channel_->send(sendBuffer_);
      if (sendBuffer_.capacity() > 65'536) std::string().swap(sendBuffer_);
      // null means the channel took the line; a refusal comes back as its text.
      if (!refusal) return JSValueMakeNull(ctx);
      return makeString(ctx, std::string(HostChannel::text(*refusal)));
    }
    case Function::btoa:
    case Function::atob: {
      const auto input = textOf(ctx, arg(0), exception);
      if (!input) return nullptr;
      const auto out = function == Function::btoa ? PluginBase64::encode(*input) : PluginBase64::decode(*input);
      // Text btoa can't encode or atob can't decode gives null rather than an exception.
      if (!out) return JSValueMakeNull(ctx);
      return makeString(ctx, std::u16string_view(*out));
    }
    case Function::randomUUID:
      return makeString(ctx, randomUUID());
    case Function::randomBytes: {
      const double wanted = JSValueToNumber(ctx, arg(0), exception);
      if (exception && *exception) return nullptr;
      size_t size = 0;
      // Anything below 1, NaN included since the comparison fails, gives no bytes; fractions
      // truncate (5.9 gives 5) and counts from maxRandomBytes (65,536) up give exactly that many.
      if (wanted >= 1) size = wanted >= static_cast<double>(maxRandomBytes) ? maxRandomBytes : static_cast<size_t>(wanted);
      std::vector<uint8_t> bytes(size);
      if (size > 0 && !crypto::randomBytes(bytes.data(), size)) {
        write("[velto] the system's random generator failed");
        _exit(1);
      }
      std::vector<JSValueRef> values;
      values.reserve(size);
      for (uint8_t b : bytes) values.push_back(JSValueMakeNumber(ctx, b));
      // The bytes come back as a plain array of numbers from 0 to 255, not a typed array.
      return JSObjectMakeArray(ctx, values.size(), values.data(), exception);
    }
    case Function::parseURL: {
      const auto input = textOf(ctx, arg(0), exception);
      if (!input) return nullptr;
      std::optional<std::string> base;
      // Only a value that is already a string counts as a base; a number or object means no base,
      // even though it has a string form.
      if (JSValueIsString(ctx, arg(1))) {
        const auto baseText = textOf(ctx, arg(1), exception);
        if (!baseText) return nullptr;
        base = text::utf8FromUTF16(*baseText);
      }
      const auto url = PluginURLParser::parse(text::utf8FromUTF16(*input),
                                              base ? std::optional<std::string_view>(*base) : std::nullopt);
      if (!url) return JSValueMakeNull(ctx);
      // Every field of the parsed URL is copied onto a plain object, strings as strings and the
      // two flags as booleans.
      JSObjectRef record = JSObjectMake(ctx, nullptr, nullptr);
      setProperty(ctx, record, "protocol", makeString(ctx, url->protocol));
      setProperty(ctx, record, "username", makeString(ctx, url->username));
      setProperty(ctx, record, "password", makeString(ctx, url->password));
      setProperty(ctx, record, "hostname", makeString(ctx, url->hostname));
      setProperty(ctx, record, "port", makeString(ctx, url->port));
      setProperty(ctx, record, "pathname", makeString(ctx, url->pathname));
      setProperty(ctx, record, "search", makeString(ctx, url->search));
      setProperty(ctx, record, "hash", makeString(ctx, url->hash));
      setProperty(ctx, record, "authority", JSValueMakeBoolean(ctx, url->authority));
      setProperty(ctx, record, "special", JSValueMakeBoolean(ctx, url->special));
      return record;
    }
  }
  return JSValueMakeUndefined(ctx);
}

uint64_t HostGlobals::uptimeNow() {
  const auto ns = foundation::Clock::now().time_since_epoch().count();
  // A negative clock count is clamped to zero so the unsigned due-time arithmetic starts from a
  // valid value.
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

bool HostGlobals::schedule(double id, double milliseconds) {
  double delay = 0;
  // Non-finite, zero and negative delays become 0 and large ones are capped at maxTimerMs: 1.9
  // truncates to 1 ms, so due is now plus 1,000,000 ns, and 1e12 becomes 2,147,483,647 ms.
  if (std::isfinite(milliseconds) && milliseconds > 0) delay = milliseconds > maxTimerMs ? maxTimerMs : milliseconds;
  const uint64_t due = uptimeNow() + static_cast<uint64_t>(delay) * 1'000'000ull;
  // A refused timer leaves the run-loop timer untouched.
  const bool accepted = timers_.schedule(id, due);
  if (accepted) arm();
  return accepted;
}

void HostGlobals::arm() {
  const auto next = timers_.nextDue();
  if (!next) return;
  // Already armed for the same earliest time means there is nothing to change.
  if (armedFor_ == next) return;
  // One run-loop timer serves every plug-in timer; it is set again only when the earliest due
  // time changes.
  timerSource_.invalidate();
  armedFor_ = next;
  const uint64_t now = uptimeNow();
  // A due time already passed gives a zero delay rather than a negative one.
  const auto delay = std::chrono::nanoseconds(*next > now ? static_cast<int64_t>(*next - now) : 0);
  std::weak_ptr<HostGlobals> weak = weak_from_this();
  // The callback holds the globals weakly, so a fire after they are gone does nothing.
  timerSource_ = foundation::RunLoop::main().addTimer(delay, [weak] {
    if (auto self = weak.lock()) self->fireDueTimers();
  });
}

void HostGlobals::fireDueTimers() {
  // Cleared first so the closing arm() always sets the run-loop timer anew for whatever is
  // earliest now.
  armedFor_.reset();
  const uint64_t now = uptimeNow();
  auto self = shared_from_this();
  // Each id popDue returns has left the queue; with no timer handler installed it is dropped
  // without a call.
  while (const auto id = timers_.popDue(now)) {
    if (timerHandler_ == nullptr) continue;
    JSValueRef argument = JSValueMakeNumber(context_, *id);
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(context_, timerHandler_, nullptr, 1, &argument, &exception);
    // An exception in one timer is reported and doesn't stop the timers after it.
    if (exception) reportException(exception);
  }
  arm();
}

}  // namespace velto::pluginhost
