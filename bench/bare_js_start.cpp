// The least a JavaScript program's start can be: make a JavaScriptCore context, evaluate one
// script, then either print one line and end, or (with --echo) echo what descriptor 3 brings.
// The start-up benchmarks measure our programs beside this one.
#include <JavaScriptCore/JavaScript.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  const bool echo = argc > 1 && std::string(argv[1]) == "--echo";
  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  JSStringRef script = JSStringCreateWithUTF8CString("'ready'");
  JSEvaluateScript(context, script, nullptr, nullptr, 1, nullptr);
  JSStringRelease(script);
  if (!echo) {
    std::puts("ready");
    std::fflush(stdout);
    JSGlobalContextRelease(context);
    return 0;
  }
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(3, chunk, sizeof chunk);
    if (n <= 0) break;
    if (::write(3, chunk, static_cast<size_t>(n)) != n) break;
  }
  JSGlobalContextRelease(context);
  return 0;
}
