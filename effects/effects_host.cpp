/*
 * Keeps one process-wide EffectsHost, made on first use with false flags, scale 1 and a no-op page
 * fit; current() returns it and install() merges callbacks into it.
 */
#include "effects/effects_host.h"

namespace effects {
namespace {
EffectsHost& stored() {
  static auto* host = new EffectsHost{[](std::string_view) { return false; }, [](std::string_view) { return false; },
                                      [] { return false; }, [] { return false; },
                                      [] { return 1.0; }, [](const std::shared_ptr<appkit::NSView>&) {}};
  return *host;
}
}  // namespace

// Only the callbacks the given host sets replace the stored ones, so a partial host keeps all the
// others.
void EffectsHost::install(EffectsHost host) {
  EffectsHost& s = stored();
  if (host.testFlag) s.testFlag = std::move(host.testFlag);
  if (host.instanceFlag) s.instanceFlag = std::move(host.instanceFlag);
  if (host.background) s.background = std::move(host.background);
  if (host.testInstance) s.testInstance = std::move(host.testInstance);
  if (host.interfaceScale) s.interfaceScale = std::move(host.interfaceScale);
  if (host.fitPageHost) s.fitPageHost = std::move(host.fitPageHost);
}

const EffectsHost& EffectsHost::current() { return stored(); }

}  // namespace effects
