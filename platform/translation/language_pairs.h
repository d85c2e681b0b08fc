// The language pairs of the translation service: a pair is installed when its Apertium pair's
// mode is on this machine, supported when Debian ships a package with it, and unsupported
// otherwise. Identifiers are the UI's locale language identifiers ("en", "es-ES", "pt_BR"); only
// their language subtag picks the pair.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace translation_service {

enum class Availability { installed, supported, unsupported };

struct PairPackage {
  std::string package;  // Debian's package, "apertium-eng-spa"
  std::string mode;     // the pipeline's mode name, "eng-spa"
};

// Where Apertium's modes are: VELTO_APERTIUM_MODES when set (tests), else Debian's folder.
std::filesystem::path modesFolder();

Availability status(const std::string& source, const std::string& target);
// The package that brings the pair, whether installed or not; absent when Debian has none.
std::optional<PairPackage> packageFor(const std::string& source, const std::string& target);
// The installed mode file of the pair; absent when the pair is not installed.
std::optional<std::filesystem::path> installedMode(const std::string& source, const std::string& target);
// Every language some Debian pair translates from or to, as two-letter identifiers, sorted.
std::vector<std::string> supportedLanguages();

}  // namespace translation_service
