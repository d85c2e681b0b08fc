/*
 * Holds one process-wide PeekHost, created on first use and never freed; install overwrites it.
 */
#include "shell/peek/peek_host.h"

namespace peek {

namespace {
PeekHost& installed() {
  static auto* host = new PeekHost();
  return *host;
}
}  // namespace

void PeekHost::install(PeekHost host) { installed() = std::move(host); }
PeekHost& PeekHost::current() { return installed(); }

}  // namespace peek
