// What the visual effects need of the launch configuration, filled in by the program's module
// list (host/module_list.cpp); until then every answer is the one of a plain, foreground,
// non-test instance.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace appkit {
class NSView;
}

namespace effects {

struct EffectsHost {
  std::function<bool(std::string_view)> testFlag;      // test values of a test instance
  std::function<bool(std::string_view)> instanceFlag;  // instance settings ("allowAudio")
  std::function<bool()> background;
  std::function<bool()> testInstance;
  // The interface scale (1 until set) and the counter-scaling of a view that hosts a page.
  std::function<double()> interfaceScale;
  std::function<void(const std::shared_ptr<appkit::NSView>&)> fitPageHost;

  static void install(EffectsHost host);
  static const EffectsHost& current();
};

}  // namespace effects
