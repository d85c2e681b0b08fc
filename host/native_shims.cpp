/*
 * Holds the fatal-record path in a fixed static buffer so the reason writer needs no allocation
 * when the JavaScript engine fails, and wraps a callable to turn a thrown standard exception into
 * text. VeltoHermesFatalInstall must run first; until then the buffer is empty and
 * WriteFatalReason returns at once.
 */
#include "host/native_shims.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "platform/jshost/js_host.h"

namespace {

char gFatalRecordPath[1024];

}  // namespace

extern "C" void VeltoHermesFatalInstall(const char* path) {
  if (!path) return;
  size_t length = std::strlen(path);
  // 1023 bytes plus the terminator fill the 1024-byte buffer, and a rejected path keeps any
  // earlier one.
  if (length == 0 || length > 1023) return;
  std::memcpy(gFatalRecordPath, path, length + 1);
  jshost::JSHost::setFatalHandler(velto_host::WriteFatalReason);
}

std::optional<std::string> VeltoTryCatch(const std::function<void()>& block) {
  try {
    block();
    return std::nullopt;
  } catch (const std::exception& exception) {
    const char* reason = exception.what();
    if (reason && *reason) return std::string(reason);
    int status = 0;
    const char* mangled = typeid(exception).name();
    // Given a null buffer, __cxa_demangle allocates the result with malloc, hence free; on failure
    // the mangled name is used.
    char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : mangled;
    std::free(name);
    return out;
  }
}

namespace velto_host {

void WriteFatalReason(const char* reason) {
  if (gFatalRecordPath[0] == '\0') return;
  char kept[200];
  size_t n = 0;
  if (reason) {
    // Stops at 200 bytes, at the terminator or at the first CR or LF; kept is never terminated, so
    // exactly n bytes are written.
    for (; n < sizeof kept && reason[n] != '\0' && reason[n] != '\n' && reason[n] != '\r'; ++n) {
      unsigned char c = static_cast<unsigned char>(reason[n]);
      kept[n] = (c >= 0x20 && c <= 0x7e) ? static_cast<char>(c) : '?';
    }
  }
  int fd = open(gFatalRecordPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t written = 0;
  while (written < n) {
    ssize_t w = write(fd, kept + written, n - written);
    if (w <= 0) break;
    written += static_cast<size_t>(w);
  }
  close(fd);
}

std::string FatalRecordPath() { return gFatalRecordPath; }

}  // namespace velto_host
