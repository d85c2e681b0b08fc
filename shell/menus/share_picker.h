// The share sheet the UI asks for: the system's share picker for an address or a text, anchored
// at a rectangle of the UI's root (or near the top centre of the window), and sharing through one
// named service. A background instance shows nothing: it writes one line to its "activation.log"
// (an address without its query and fragment, so tokens in links never reach a log) and finishes.
// `done` is called exactly once per show. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace SharePicker {
void show(const std::string& url, const std::optional<std::string>& title, const std::optional<std::string>& windowId,
          const std::optional<std::vector<double>>& anchor, std::function<void()> done);
void showText(const std::string& text, const std::optional<std::string>& windowId,
              const std::optional<std::vector<double>>& anchor, std::function<void()> done);
void perform(const std::string& service, const std::string& url, const std::optional<std::string>& title,
             const std::optional<std::string>& windowId);
}  // namespace SharePicker
