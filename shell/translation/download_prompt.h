// Readies a language pair before it is translated, asking the user for what is missing: an
// invisible 1-by-1-point view is planted in a window of the app for the length of the ask and
// removed when the outcome is known. On this system the missing thing is the pair's Apertium
// package, and the ask says which package to install.
#pragma once

#include <functional>
#include <string>

namespace translation::DownloadPrompt {

// Main thread. `done` is called once: with an empty text on success, else with the error's
// description ("no window to ask in" when no window can host the ask).
void run(const std::string& source, const std::string& target, std::function<void(std::string error)> done);

// The ask for a pair that is not installed.
std::string ask(const std::string& source, const std::string& target);

}  // namespace translation::DownloadPrompt
