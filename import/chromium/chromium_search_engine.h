// The default search engine of a Chromium-family profile: the engine its preferences choose, from
// the "keywords" table of "Web Data", else the template copy kept in the preferences. An extra:
// anything missing or damaged answers nothing.
#pragma once

#include <optional>
#include <string>

#include "import/records.h"

namespace velto { class Value; }

namespace velto_import::ChromiumSearchEngine {

std::optional<ImportedSearchEngine> read(const std::string& profile);
std::optional<std::string> chosenGuid(const velto::Value& preferences);
// Throws ImportError when "Web Data" can't be copied, opened or queried.
std::optional<ImportedSearchEngine> keyword(const std::string& guid, const std::string& webData);
std::optional<ImportedSearchEngine> selectedTemplate(const velto::Value& preferences);
// Nothing unless the URL is a search template ("{searchTerms}", or "{searchTerms?}").
std::optional<ImportedSearchEngine> engine(const std::optional<std::string>& name, const std::optional<std::string>& keyword,
                                           const std::optional<std::string>& url, std::optional<int64_t> prepopulateId);

}  // namespace velto_import::ChromiumSearchEngine
