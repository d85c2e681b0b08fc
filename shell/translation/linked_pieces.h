// A passage of several pieces translated as one text: every piece marked with a link
// ("vc-piece:<i>") before the request, and the translation split back into pieces by those links.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/translation/apertium_stream.h"

namespace translation::LinkedPieces {

translation_service::AttributedText text(const std::vector<std::string>& pieces);
// One string per source piece, absent when the markers and the source don't match.
std::optional<std::vector<std::string>> parts(const translation_service::AttributedText& translated,
                                              const std::vector<std::string>& pieces);

}  // namespace translation::LinkedPieces
