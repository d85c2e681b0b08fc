/*
 * Switches or preloads profiles in the engine browser behind an app window. withProfile resolves a
 * name to a profile and reports whether it was already loaded: the default profile for the empty
 * name, a loaded profile with that name, or else one loaded asynchronously. showProfile makes the
 * profile active and reports timings; prepareProfiles prepares each named profile. Callbacks hold
 * the browser weakly, so a window closed during a load is skipped.
 */
#include "shell/views/neighbours/window_profiles.h"

#include <chrono>

#include "platform/engine/engine.h"
#include "platform/engine/window.h"
#include "platform/foundation/clock.h"

namespace views::WindowProfiles {
namespace {

double msSince(foundation::Clock::TimePoint start) {
  return std::chrono::duration<double, std::milli>(foundation::Clock::now() - start).count();
}

void withProfile(const std::string& name, std::function<void(engine::ProfileRef, bool loaded)> done) {
  auto core = engine::ZozuvIzirEngine::sharedEngine();
  // Without the shared engine, done is never called, so no report comes.
  if (!core) return;
  if (name.empty()) {
    done(core->defaultProfile(), true);
    return;
  }
  for (const auto& profile : core->loadedProfiles())
    if (profile->name() == name) {
      done(profile, true);
      return;
    }
  core->loadProfile(name, [done](engine::ProfileRef profile) {
    // A failed load (null profile) never calls done.
    if (profile) done(profile, false);
  });
}

}  // namespace

void showProfile(const std::string& profile, const appkit::WindowRef& window, Report report) {
  auto browser = engine::ZozuvIzirWindow::forNSWindow(window);
  if (!browser) return;
  auto start = foundation::Clock::now();
  std::weak_ptr<engine::ZozuvIzirWindow> weak = browser;
  withProfile(profile, [weak, start, report](engine::ProfileRef p, bool loaded) {
    auto w = weak.lock();
    if (!w || !p) return;
    w->setActiveProfile(p);
    // Both timings count from the request, and swapMs is taken after the tab check, so it is never
    // below activeMs.
    double active = msSince(start);
    if (w->activeTabForProfile(p) && report) report(loaded, false, active, msSince(start));
  });
}

void prepareProfiles(const std::vector<std::string>& profiles, const appkit::WindowRef& window) {
  auto browser = engine::ZozuvIzirWindow::forNSWindow(window);
  if (!browser) return;
  std::weak_ptr<engine::ZozuvIzirWindow> weak = browser;
  for (const std::string& name : profiles)
    withProfile(name, [weak](engine::ProfileRef p, bool) {
      if (auto w = weak.lock(); w && p) w->prepareProfile(p);
    });
}

}  // namespace views::WindowProfiles
