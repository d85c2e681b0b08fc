// "VeltoTranslate", the UI's one way into on-device translation: language names, the user's
// languages, detection, pair status, readying a pair, block translation with owners, and list
// translation. It keeps no state: sessions and remembered passages outlive its instances.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/modules/module.h"

namespace translation {

// The module's errors, as the UI's rejected promises carry them.
class TranslateError : public std::runtime_error {
 public:
  enum Case { unavailable, noWindow };
  explicit TranslateError(Case c) : std::runtime_error(description(c)), case_(c) {}
  static std::string description(Case c);
  Case which() const { return case_; }
  bool operator==(const TranslateError& other) const { return case_ == other.case_; }

 private:
  Case case_;
};

class TranslateModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;

  // Whether the translation service is on this machine (Apertium's tools).
  static bool available();
  // True when the translation equals its source apart from white space: the service changed nothing.
  static bool isUnchanged(const std::vector<std::string>& translation, const std::vector<std::string>& source);
};

}  // namespace translation
