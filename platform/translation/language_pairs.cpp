/*
 * Decides which Apertium pairs are available for two locale identifiers. three reduces an
 * identifier to its language subtag and maps it through kCodes to a three-letter code. packageFor
 * looks that pair up in kShipped in either order. installedMode looks in modesFolder for a mode
 * file under the three-letter name and then the two-letter one, and status ranks installed above
 * supported. supportedLanguages maps every shipped code back to its two-letter form through two.
 */
#include "platform/translation/language_pairs.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>

namespace translation_service {

namespace {

// Two-letter identifiers beside Apertium's three-letter codes, for the languages of the pairs below.
struct Code {
  std::string_view two, three;
};
// three searches both columns, so an identifier may use either form; "ast" and similar entries
// have the same code in both.
constexpr Code kCodes[] = {
    {"af", "afr"}, {"an", "arg"}, {"ast", "ast"}, {"be", "bel"}, {"bg", "bul"}, {"br", "bre"},
    {"ca", "cat"}, {"da", "dan"}, {"en", "eng"}, {"eo", "epo"}, {"es", "spa"}, {"eu", "eus"},
    {"fr", "fra"}, {"frp", "frp"}, {"gl", "glg"}, {"hi", "hin"}, {"hbs", "hbs"}, {"id", "ind"},
    {"is", "isl"}, {"it", "ita"}, {"mk", "mkd"}, {"ms", "zlm"}, {"nb", "nob"}, {"nl", "nld"},
    {"nn", "nno"}, {"no", "nor"}, {"oc", "oci"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"},
    {"ru", "rus"}, {"sc", "srd"}, {"sl", "slv"}, {"sv", "swe"}, {"szl", "szl"}, {"uk", "ukr"},
    {"ur", "urd"},
};

// The pairs Debian ships, as (package, the two languages' Apertium codes); each package
// translates both ways.
struct Shipped {
  std::string_view package, a, b;
};
// The package names mix two- and three-letter codes; only a and b are matched, and the package
// name is only reported.
constexpr Shipped kShipped[] = {
    {"apertium-afr-nld", "afr", "nld"}, {"apertium-arg-cat", "arg", "cat"}, {"apertium-bel-rus", "bel", "rus"},
    {"apertium-br-fr", "bre", "fra"},   {"apertium-cat-ita", "cat", "ita"}, {"apertium-cat-srd", "cat", "srd"},
    {"apertium-dan-nor", "dan", "nor"}, {"apertium-en-gl", "eng", "glg"},   {"apertium-eng-cat", "eng", "cat"},
    {"apertium-eng-spa", "eng", "spa"}, {"apertium-eo-ca", "epo", "cat"},   {"apertium-eo-en", "epo", "eng"},
    {"apertium-eo-es", "epo", "spa"},   {"apertium-eo-fr", "epo", "fra"},   {"apertium-es-gl", "spa", "glg"},
    {"apertium-es-pt", "spa", "por"},   {"apertium-es-ro", "spa", "ron"},   {"apertium-eu-en", "eus", "eng"},
    {"apertium-eu-es", "eus", "spa"},   {"apertium-fr-es", "fra", "spa"},   {"apertium-fra-cat", "fra", "cat"},
    {"apertium-fra-frp", "fra", "frp"}, {"apertium-hbs-eng", "hbs", "eng"}, {"apertium-hbs-mkd", "hbs", "mkd"},
    {"apertium-hbs-slv", "hbs", "slv"}, {"apertium-ind-zlm", "ind", "zlm"}, {"apertium-isl-eng", "isl", "eng"},
    {"apertium-isl-swe", "isl", "swe"}, {"apertium-mkd-bul", "mkd", "bul"}, {"apertium-mkd-eng", "mkd", "eng"},
    {"apertium-nno-nob", "nno", "nob"}, {"apertium-oc-ca", "oci", "cat"},   {"apertium-oc-es", "oci", "spa"},
    {"apertium-oci-fra", "oci", "fra"}, {"apertium-pol-szl", "pol", "szl"}, {"apertium-por-cat", "por", "cat"},
    {"apertium-rus-ukr", "rus", "ukr"}, {"apertium-spa-arg", "spa", "arg"}, {"apertium-spa-ast", "spa", "ast"},
    {"apertium-spa-cat", "spa", "cat"}, {"apertium-spa-ita", "spa", "ita"}, {"apertium-srd-ita", "srd", "ita"},
    {"apertium-swe-dan", "swe", "dan"}, {"apertium-swe-nor", "swe", "nor"}, {"apertium-urd-hin", "urd", "hin"},
};

std::optional<std::string_view> three(const std::string& identifier) {
  // Cuts at the first "-" or "_", so "pt_BR" and "es-ES" become "pt" and "es"; an identifier with
  // neither is taken whole. An empty identifier matches no code.
  std::string language = identifier.substr(0, identifier.find_first_of("-_"));
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  std::transform(language.begin(), language.end(), language.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const Code& code : kCodes)
    if (code.two == language || code.three == language) return code.three;
  return std::nullopt;
}

// A code with no entry comes back unchanged.
std::string_view two(std::string_view three) {
  for (const Code& code : kCodes)
    if (code.three == three) return code.two;
  return three;
}

}  // namespace

std::filesystem::path modesFolder() {
  // An empty variable counts as unset.
  if (const char* folder = std::getenv("VELTO_APERTIUM_MODES"); folder && *folder) return folder;
  return "/usr/share/apertium/modes";
}

std::optional<PairPackage> packageFor(const std::string& source, const std::string& target) {
  auto from = three(source), to = three(target);
  // An unknown language on either side, or the same language on both, has no pair.
  if (!from || !to || *from == *to) return std::nullopt;
  for (const Shipped& s : kShipped) {
    // Matches in either order, but the mode name keeps the requested direction: "es" to "en" finds
    // apertium-eng-spa with the mode "spa-eng".
    if ((s.a == *from && s.b == *to) || (s.a == *to && s.b == *from))
      return PairPackage{std::string(s.package), std::string(*from) + "-" + std::string(*to)};
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> installedMode(const std::string& source, const std::string& target) {
  auto from = three(source), to = three(target);
  if (!from || !to || *from == *to) return std::nullopt;
  // Older packages name their modes with two-letter codes ("en-es").
  for (std::string name : {std::string(*from) + "-" + std::string(*to),
                           std::string(two(*from)) + "-" + std::string(two(*to))}) {
    // The error_code overload answers false for a missing file or unreadable folder instead of
    // throwing.
    std::error_code error;
    // The file name is built from table codes, not from the caller's text, so an identifier such
    // as "../../x" finds no code and no file is looked up.
    std::filesystem::path mode = modesFolder() / (name + ".mode");
    // Only a regular file counts; a directory named like a mode does not.
    if (std::filesystem::is_regular_file(mode, error)) return mode;
  }
  return std::nullopt;
}

Availability status(const std::string& source, const std::string& target) {
  // An installed mode wins whether or not kShipped lists the pair.
  if (installedMode(source, target)) return Availability::installed;
  if (packageFor(source, target)) return Availability::supported;
  return Availability::unsupported;
}

std::vector<std::string> supportedLanguages() {
  // The set removes duplicates and sorts: "cat" occurs in many pairs but "ca" appears once.
  std::set<std::string> languages;
  for (const Shipped& s : kShipped) {
    languages.emplace(two(s.a));
    languages.emplace(two(s.b));
  }
  return {languages.begin(), languages.end()};
}

}  // namespace translation_service
