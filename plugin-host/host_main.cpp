#include "plugin-host/host_main.h"

#include <JavaScriptCore/JavaScript.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "plugin-host/host_channel.h"
#include "plugin-host/host_entry.h"
#include "plugin-host/host_globals.h"
#include "plugin-host/host_prelude.h"
#include "plugin-host/host_text.h"

namespace velto::pluginhost {
namespace {

// The process-wide state of the program, in the order start-up fills it in.
struct HostState {
  dispatch::Source terminate;
  int channelFd = 3;
  struct stat channelInfo {};
  std::u16string source;
  bool failedAtStart = false;
  bool evaluatingEntry = false;
  std::shared_ptr<HostGlobals> globals;
  std::shared_ptr<HostChannel> channel;
  JSValueRef install = nullptr;
};

HostState& state() {
  static HostState* s = new HostState();  // lives until the process exits; never destroyed
  return *s;
}

// The file URL of a path, with every byte a path can't hold percent-encoded.
std::string fileURL(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

std::string currentDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// Evaluates a script; an exception goes to the context's exception handler, as it would on a
// platform with a context-wide handler.
JSValueRef evaluate(JSGlobalContextRef context, const std::u16string& source, const std::string& sourceURL) {
  JSStringRef script = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(source.data()), source.size());
  JSStringRef url = JSStringCreateWithUTF8CString(sourceURL.c_str());
  JSValueRef exception = nullptr;
  JSValueRef result = JSEvaluateScript(context, script, nullptr, url, 1, &exception);
  JSStringRelease(script);
  JSStringRelease(url);
  if (exception) {
    state().globals->reportException(exception);
    return nullptr;
  }
  return result;
}

}  // namespace

void hostFail(const std::string& message) {
  HostGlobals::write("[velto] " + message);
  _exit(1);
}

int hostMain(int argc, char** argv) {
  HostState& s = state();
  // The inherited descriptor is looked at before anything of this process opens one of its own
  // (the signal source does), so a closed channel descriptor can't be mistaken for an internal
  // one that took its number. Its failure is still reported in its turn, after the usage.
  s.channelFd = channelDescriptor(std::getenv("VELTO_PLUGIN_FD"));
  const bool channelOpen = ::fstat(s.channelFd, &s.channelInfo) == 0;

  dispatch::adoptMainThread();
  const dispatch::Queue main = dispatch::Queue::main();

  // 1. A SIGTERM ends the process the next time the main queue runs, never inside a script.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  s.terminate = dispatch::Source::signal(SIGTERM, main, [] { _exit(0); });

  // 2. The entry path.
  const auto entry = entryArgument(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (!entry) hostFail("usage: VeltoPluginHost --entry <path inside the plugin's folder>");

  // 3. The channel descriptor: only that it is open is checked.
  if (!channelOpen) {
    hostFail("VELTO_PLUGIN_FD " + std::to_string(s.channelFd) + " isn't open");
  }

  // 4. The entry script.
  auto source = HostEntry::read(*entry);
  if (!source) hostFail(source.error());
  s.source = std::move(*source);

  // 5. The virtual machine and its context.
  JSContextGroupRef group = JSContextGroupCreate();
  JSGlobalContextRef context = group ? JSGlobalContextCreateInGroup(group, nullptr) : nullptr;
  if (context == nullptr) hostFail("JavaScriptCore couldn't start");

  // 6. The context's name, as the developer tools show it.
  const char* pluginName = std::getenv("VELTO_PLUGIN_NAME");
  const std::string name = "Velto plugin " + (pluginName ? std::string(pluginName) : *entry);
  JSStringRef nameString = JSStringCreateWithUTF8CString(name.c_str());
  JSGlobalContextSetName(context, nameString);
  JSStringRelease(nameString);

  // 7 and 8. The globals and the exception report every evaluation and call goes through.
  s.failedAtStart = false;
  s.evaluatingEntry = false;
  s.globals = HostGlobals::make(context, main);
  s.globals->setExceptionHandler([](JSContextRef ctx, JSValueRef exception) {
    HostGlobals::write(HostGlobals::uncaughtText(ctx, exception));
    if (state().evaluatingEntry) state().failedAtStart = true;
  });

  // 9. The channel: its lines go to the plug-in, its end ends the program.
  std::weak_ptr<HostGlobals> weakGlobals = s.globals;
  s.channel = HostChannel::make(
      s.channelFd, main,
      [weakGlobals](std::string_view line) {
        if (auto globals = weakGlobals.lock()) globals->deliver(line);
      },
      [] { _exit(0); });
  s.globals->attach(s.channel);

  // 10 and 11. The prelude.
  s.evaluatingEntry = true;
  s.install = evaluate(context, text::utf16FromUTF8Lenient(HostPrelude), HostPreludeURL);
  if (s.failedAtStart || s.install == nullptr || !JSValueIsObject(context, s.install)) {
    hostFail("the plugin host's prelude didn't load");
  }

  // 12. The prelude installs the globals on the native object.
  JSObjectRef install = JSValueToObject(context, s.install, nullptr);
  if (install == nullptr || !JSObjectIsFunction(context, install)) hostFail("the plugin host's prelude didn't install");
  JSValueRef native = s.globals->native();
  JSValueRef exception = nullptr;
  JSObjectCallAsFunction(context, install, nullptr, 1, &native, &exception);
  if (exception) s.globals->reportException(exception);
  if (s.failedAtStart) hostFail("the plugin host's prelude didn't install");

  // 13. Reading starts only now, so no line reaches a missing handler.
  s.channel->open();

  // 14 and 15. The entry script, as a classic script.
  std::string directory = currentDirectory();
  if (directory.empty() || directory.back() != '/') directory.push_back('/');
  evaluate(context, s.source, fileURL(directory + *entry));
  s.evaluatingEntry = false;
  if (s.failedAtStart) hostFail(*entry + " threw while it loaded, so the plugin stopped");

  // 16. Lines, timers and SIGTERM, for ever; the channel's end or SIGTERM exits.
  for (;;) foundation::RunLoop::main().run();
}

}  // namespace velto::pluginhost
