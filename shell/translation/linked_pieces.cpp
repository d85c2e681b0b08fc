/*
 * Marks each piece of one passage with a link carrying its position, and splits the translated
 * runs back into pieces by those links.
 */
#include "shell/translation/linked_pieces.h"

#include "platform/translation/text_units.h"
#include "shell/translation/markers.h"

namespace translation {

// Empty pieces get no run, so they are never seen in the translation and parts then refuses the
// passage.
translation_service::AttributedText LinkedPieces::text(const std::vector<std::string>& pieces) {
  translation_service::AttributedText out;
  for (size_t i = 0; i < pieces.size(); ++i)
    if (!pieces[i].empty()) out.push_back({pieces[i], std::string(markers::kPiece) + ":" + std::to_string(i)});
  return out;
}

std::optional<std::vector<std::string>> LinkedPieces::parts(const translation_service::AttributedText& translated,
                                                            const std::vector<std::string>& pieces) {
  std::vector<std::string> output(pieces.size());
  std::vector<bool> seen(pieces.size(), false);
  std::string pending;
  std::optional<size_t> current;
  for (const translation_service::Run& run : translated) {
    // Unlinked text joins the piece of the last linked run; before any link it waits in pending
    // and goes to the first linked piece.
    if (run.link.empty()) {
      if (current) {
        output[*current] += run.text;
      } else {
        pending += run.text;
      }
      continue;
    }
    auto scheme = markers::scheme(run.link);
    // A link with any other scheme, or an index outside the pieces, refuses the whole passage.
    if (!scheme || *scheme != markers::kPiece) return std::nullopt;
    auto index = markers::decimal(std::string_view(run.link).substr(markers::kPiece.size() + 1));
    if (!index || *index < 0 || static_cast<size_t>(*index) >= pieces.size()) return std::nullopt;
    size_t i = static_cast<size_t>(*index);
    if (!current) {
      output[i] += pending;
      pending.clear();
    }
    seen[i] = true;
    output[i] += run.text;
    current = i;
  }
  // Every piece must be named by at least one run and end with non-blank text; with pieces a and b
  // and runs linked only to piece 0, nothing is returned.
  for (size_t i = 0; i < pieces.size(); ++i)
    if (!seen[i] || translation_service::isBlank(output[i])) return std::nullopt;
  return output;
}

}  // namespace translation
