// The launch files an earlier run of the program leaves in its data folder for a saved session:
// "session.json", the layout of window w1 bound to the session's content, and, when given, the
// bytes of w1's launch picture.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/json.h"
#include "host/launch_layouts.h"
#include "host/saved_session.h"

namespace velto_tests {

inline void WriteLaunchFiles(const std::filesystem::path& data, const std::string& session,
                             const std::optional<std::string>& pictureBytes) {
  using velto::Value;
  std::ofstream(data / "session.json") << session;
  VeltoSavedSession saved(velto::parseJSON(session)->asObject());
  Value::Object layout{{"page", Value::array({200, 40, 0, 0})}, {"card", Value::array({200, 40, 0, 0})},
                       {"radius", 8},  {"curve", "continuous"}, {"size", Value::array({1000, 700})},
                       {"state", *velto_early_window::StateOf(saved, "w1")},
                       {"content", *velto_early_window::ContentOf(saved, "w1")},
                       {"pictureContent", *velto_early_window::ContentOf(saved, "w1")}};
  std::ofstream(data / "launch-layout.json")
      << velto::JSONText(Value::object({{"version", 5}, {"windows", Value::object({{"w1", Value(layout)}})}}),
                         {.sortedKeys = true});
  if (pictureBytes) std::ofstream(data / "launch-picture-w1.png") << *pictureBytes;
}

}  // namespace velto_tests
