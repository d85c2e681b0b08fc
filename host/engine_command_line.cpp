/*
 * Builds the page engine's argument vector in two stages. CollectEngineArguments appends argument
 * 0, seven fixed switches, the background extras, the configured engine switches and, for
 * development instances, remote debugging, chromiumSwitches and the program's own switches.
 * MergeFeatureLists then folds every feature argument into at most one enable list and one disable
 * list, placed after the other arguments and before any "--" tail.
 */
#include "host/engine_command_line.h"

#include <cctype>
#include <deque>
#include <set>
#include <string_view>

#include "base/strings.h"

namespace velto_host {
namespace {

using velto::strings::split;
using velto::strings::trim;

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// Switches that would let pages use the camera and microphone without asking; a background
// instance never gets them, whoever asks.
bool grantsCapture(std::string_view argument) {
  // Matched by prefix, so valued forms such as "...=1" are caught too.
  return startsWith(argument, "--use-fake-ui-for-media-stream") ||
         startsWith(argument, "--auto-accept-camera-and-microphone-capture");
}

// A system option followed by its value, such as -NSDocumentRevisionsDebugMode YES.
bool isSystemOption(std::string_view argument) {
  // "-NSOpen" qualifies, while "--x", "-5" and anything starting "-psn_" do not.
  return argument.size() >= 2 && argument[0] == '-' && std::isalpha(static_cast<unsigned char>(argument[1])) &&
         !startsWith(argument, "-psn_");
}

std::string join(const std::deque<std::string>& pieces) { return velto::strings::join(pieces, ","); }

// Drops a leading '*' and cuts at the first '<' or ':', so "*Foo<Trial" and "Foo:p/1" both give
// "Foo". With neither character present, the whole piece is the key.
std::string featureKey(std::string_view piece) {
  if (!piece.empty() && piece[0] == '*') piece.remove_prefix(1);
  size_t cut = piece.find_first_of("<:");
  return std::string(piece.substr(0, cut));
}

}  // namespace

// The first eight entries never vary. The tests slice at index 8, or at 9 after the mock keychain,
// so adding a fixed switch shifts them.
std::vector<std::string> CollectEngineArguments(const EngineCommandLineInputs& in) {
  std::vector<std::string> args;
  args.push_back(in.argument0 ? *in.argument0 : "Velto");
  args.push_back("--user-data-dir=" + in.engineDataFolder);
  args.push_back("--enable-smooth-scrolling");
  args.push_back("--disable-stack-profiler");
  // These are defaults only: the merge keeps a feature's last mention, so any later enable or
  // disable of the same feature wins.
  args.push_back(
      "--disable-features=MacAppCodeSignClone,DevToolsAcceptDebuggingConnections,"
      "AutofillAiWalletPrivatePasses,SettingsGlowupJourneys,AsyncLiveResize");
  args.push_back(
      "--enable-features=WebContentsDiscard,BrowserInitiatedAutomaticPictureInPicture,"
      "MacOcclusionForceShutoff,ImprovedStartupBestEffortDelay:StartupDelayStopOnLoadingTimedOut/true,"
      "CPUMeasurementInFreezingPolicy:freezing_visible_protection_time/0s");
  args.push_back("--profile-directory=Default");
  args.push_back("--js-flags=--no-memory-reducer");
  if (in.developmentInstance) args.push_back("--use-mock-keychain");
  if (in.background) {
    if (!in.allowOcclusion) args.push_back("--disable-backgrounding-occluded-windows");
    if (!in.allowAudio) args.push_back("--mute-audio");
    args.push_back("--use-fake-device-for-media-stream");
    args.push_back("--disable-modal-animations");
  }
  // Passed for every instance and unfiltered, including any --velto- ones.
  args.insert(args.end(), in.engineSwitches.begin(), in.engineSwitches.end());
  if (in.developmentInstance && in.remoteDebuggingPort) {
    args.push_back("--remote-debugging-port=" + std::to_string(*in.remoteDebuggingPort));
    args.push_back("--remote-allow-origins=*");
  }
  if (in.developmentInstance && in.chromiumSwitches) {
    // The leading space lets the first switch match the separator too: "--a --b=1" becomes " --a
    // --b=1", which splits into "", "a" and "b=1". Text before any separator, as in "a --velto-x",
    // also becomes a switch.
    for (const std::string& raw : split(" " + *in.chromiumSwitches, " --")) {
      std::string piece = trim(raw);
      if (piece.empty() || startsWith(piece, "velto-")) continue;
      std::string argument = "--" + piece;
      if (in.background && grantsCapture(argument)) continue;
      args.push_back(std::move(argument));
    }
  }
  if (in.developmentInstance) {
    const auto& own = in.programArguments;
    for (size_t i = 0; i < own.size(); ++i) {
      const std::string& argument = own[i];
      // Links the program was started with go to the UI through the application, which decides
      // where they open; the engine must not open them itself.
      if (argument == "--") break;
      if (argument.empty() || argument[0] != '-') continue;
      // The next argument is taken as the value, whatever it looks like. A system option in last
      // place has no value and is passed on.
      if (isSystemOption(argument) && i + 1 < own.size()) {
        ++i;  // its value goes with it
        continue;
      }
      if (in.background && grantsCapture(argument)) continue;
      if (startsWith(argument, "--velto-")) continue;
      args.push_back(argument);
    }
  }
  return args;
}

std::vector<std::string> MergeFeatureLists(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return arguments;
  struct Piece {
    bool enable;
    std::string text;
  };
  // Argument 0 is copied unread and is never parsed as a feature list.
  std::vector<std::string> kept{arguments[0]};
  std::vector<std::string> tail;
  std::vector<Piece> pieces;
  bool inTail = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (inTail || argument == "--") {
      inTail = true;
      tail.push_back(argument);
      continue;
    }
    bool enable = startsWith(argument, "--enable-features=");
    if (enable || startsWith(argument, "--disable-features=")) {
      std::string_view value(argument);
      value.remove_prefix(value.find('=') + 1);
      for (const std::string& piece : split(value, ","))
        if (!piece.empty()) pieces.push_back({enable, piece});
      continue;
    }
    kept.push_back(argument);
  }
  // From the last mention back: the first meeting of a key is its last occurrence, and wins.
  std::set<std::string> seen;
  std::deque<std::string> enabled, disabled;
  // Example: the pieces E:WebContentsDiscard, E:B, D:WebContentsDiscard are visited in reverse.
  // D:WebContentsDiscard and E:B are kept, the earlier enable is skipped, and push_front restores
  // the original order.
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    // Keys compare without '*' or parameters, but the kept piece keeps its own text, so
    // "*Foo<Trial,Foo:p/1" leaves "Foo:p/1".
    if (!seen.insert(featureKey(it->text)).second) continue;
    (it->enable ? enabled : disabled).push_front(it->text);
  }
  if (!enabled.empty()) kept.push_back("--enable-features=" + join(enabled));
  if (!disabled.empty()) kept.push_back("--disable-features=" + join(disabled));
  kept.insert(kept.end(), tail.begin(), tail.end());
  return kept;
}

std::vector<std::string> EngineCommandLine(const EngineCommandLineInputs& inputs) {
  return MergeFeatureLists(CollectEngineArguments(inputs));
}

}  // namespace velto_host
