/*
 * Keeps one process-wide host, made on first use and never freed, which install overwrites by
 * assignment.
 */
#include "shell/views/views_host.h"

namespace views {

ViewsHost& ViewsHost::current() {
  static ViewsHost* host = new ViewsHost();
  return *host;
}

void ViewsHost::install(ViewsHost host) { current() = std::move(host); }

}  // namespace views
