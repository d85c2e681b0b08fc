// Safari's exported JSON files: the same bytes read as a profile's history file and as the
// payment cards. The export gives its record, or the one not-an-export error when nothing was
// recognised; a file that doesn't read is a warning. History holds web addresses only, newest
// first, each visited at least once; a card's number is 12 to 19 digits (with spaces or dashes)
// and its month 1 to 12; a malformed card file is an unreadable error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "import/import_result.h"
#include "import/records.h"
#include "import/safari/safari_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> input(data, data + size);
  velto_import::Cancellation cancellation;
  try {
    std::vector<velto_import::SafariExport::File> files;
    files.push_back({"History - Work.json", [&] { return input; }});
    velto_import::SafariExport e = velto_import::SafariExport::parse(std::move(files), cancellation);
    FUZZ_CHECK(e.warnings.size() <= 1 && e.profiles.size() <= 1);
    for (const auto& p : e.profiles) {
      FUZZ_CHECK(p.name == "Work");
      for (size_t i = 0; i < p.history.size(); ++i) {
        FUZZ_CHECK(velto_import::isWebURL(p.history[i].url) && p.history[i].visits >= 1);
        if (i > 0) FUZZ_CHECK(!(p.history[i - 1].lastVisit < p.history[i].lastVisit));
      }
    }
    FUZZ_CHECK(e.cardCount() == int64_t(e.cards().size()));
  } catch (const velto_import::ImportError& error) {
    FUZZ_CHECK(error.description() == "This doesn't look like a Safari export. Choose the .zip file Safari saved.");
  }
  std::vector<uint8_t> bytes = input;
  try {
    for (const auto& card : velto_import::SafariExport::paymentCards(bytes)) {
      FUZZ_CHECK(card.number);
      std::string_view number = card.number->view();
      FUZZ_CHECK(number.find_first_not_of("0123456789 -") == std::string_view::npos);
      auto digits = std::count_if(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
      FUZZ_CHECK(digits >= 12 && digits <= 19);
      if (card.expMonth) FUZZ_CHECK(*card.expMonth >= 1 && *card.expMonth <= 12);
    }
  } catch (const velto_import::ImportError& error) {
    FUZZ_CHECK(error.errorCase() == velto_import::ImportError::Case::unreadable);
  }
  return 0;
}
